/*
 * Decides whether a sink plays into headphones or a headset. Usable ports are tried first, then
 * the form factor, then a Bluetooth sink's id, and the first match wins.
 */
#include <algorithm>
#include <cctype>

#include "platform/audio/headset_events.h"

namespace platform::audio {
namespace {

// Lower-cases its own copy of the text, so `word` must already be lower case to match.
bool contains(std::string text, const char* word) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(word) != std::string::npos;
}

}  // namespace

bool isHeadsetOutput(const EndpointRecord& sink) {
  for (const PortRecord& port : sink.ports) {
    // Unknown availability still counts; only a definite No rules an active port out.
    if (!port.active || port.available == PortAvailability::No) continue;
    if (port.type == PortType::Headphones || port.type == PortType::Headset) return true;
    if (contains(port.name, "headphone") || contains(port.name, "headset")) return true;
  }
  const std::string& form = sink.formFactor;
  if (form == "headphone" || form == "headset" || form == "hands-free") return true;
  // Bluetooth outputs name their profile in the device name (".a2dp_sink", ".headset_head_unit").
  return sink.bus == "bluetooth" &&
         (contains(sink.id, "headset") || contains(sink.id, "handsfree") || contains(sink.id, "a2dp"));
}

}  // namespace platform::audio
