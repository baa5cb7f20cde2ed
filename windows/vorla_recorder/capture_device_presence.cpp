/*
 * Looks for one microphone id in the list of sources the audio layer returns at the moment of the
 * call. The matching is a separate function over a plain list, so it needs no sound server.
 */
#include "windows/vorla_recorder/capture_device_presence.h"

namespace {

class ServerCaptureDevicePresence : public CaptureDevicePresence {
 public:
  bool isPresent(const std::string& deviceId) override {
    if (deviceId.empty()) return false;
    std::vector<platform::audio::EndpointRecord> sources;
    if (platform::audio::listSources(sources) != platform::audio::kOk) return false;
    return CaptureDeviceListed(sources, deviceId);
  }
};

}  // namespace

std::shared_ptr<CaptureDevicePresence> DefaultCaptureDevicePresence() {
  return std::make_shared<ServerCaptureDevicePresence>();
}

bool CaptureDeviceListed(const std::vector<platform::audio::EndpointRecord>& sources, const std::string& deviceId) {
  if (deviceId.empty()) return false;
  for (const auto& source : sources) {
    // A sink's monitor is a loopback of what is played, never a microphone.
    if (source.isMonitor || source.id != deviceId) continue;
    for (const auto& port : source.ports) {
      // Only an active port can rule the device out; an inactive port, or an availability other
      // than No, leaves it present.
      if (port.active && port.available == platform::audio::PortAvailability::No) return false;
    }
    return true;
  }
  return false;
}
