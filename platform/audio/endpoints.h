#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_result.h"

// What the sound server tells about its devices, as plain records.
namespace platform::audio {

enum class PortType { Unknown, Headphones, Headset, Microphone, Speaker, Other };
enum class PortAvailability { Unknown, No, Yes };

struct PortRecord {
  std::string name;
  PortType type = PortType::Unknown;
  PortAvailability available = PortAvailability::Unknown;
  bool active = false;
};

struct EndpointRecord {
  std::string id;  // the server's device name; what a capture stream opens
  std::optional<std::string> description;
  std::string formFactor;  // "device.form_factor": "headset", "headphone", "internal", ...
  std::string bus;         // "device.bus": "usb", "bluetooth", "pci", ...
  std::string busPath;     // "device.bus_path"
  std::string cardName;    // the card the device belongs to, "" when none
  bool isMonitor = false;  // a sink's monitor: a loopback of what is played
  std::vector<PortRecord> ports;
};

// Every input device of the server, monitors included, in the server's order. A failure to
// reach the server is returned as a Result.
Result listSources(std::vector<EndpointRecord>& out);

// The default output device, or nothing when there is none or no server.
std::optional<EndpointRecord> defaultSink();

}  // namespace platform::audio
