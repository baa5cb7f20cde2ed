#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/endpoints.h"

// Answers whether the capture device with an endpoint id is plugged in. May block on the sound
// server; called off the GUI thread.
class CaptureDevicePresence {
 public:
  virtual ~CaptureDevicePresence() = default;
  virtual bool isPresent(const std::string& deviceId) = 0;
};

// The sound server's input devices, asked anew on every call; any failure counts as absent.
std::shared_ptr<CaptureDevicePresence> DefaultCaptureDevicePresence();

// Whether `sources` hold a microphone with exactly this id (case-sensitive) that is not
// unplugged. A device whose active port reports no jack is unplugged; a device without port
// information counts as present.
bool CaptureDeviceListed(const std::vector<platform::audio::EndpointRecord>& sources, const std::string& deviceId);
