#include <gtest/gtest.h>

#include "platform/audio/headset_events.h"

using namespace platform::audio;

namespace {

PortRecord port(const char* name, PortType type, PortAvailability available, bool active = true) {
  return PortRecord{name, type, available, active};
}

}  // namespace

TEST(HeadsetEvents, HeadsetOutputsAreTold) {
  struct Case {
    const char* what;
    EndpointRecord sink;
    bool headset;
  };
  auto sink = [](std::vector<PortRecord> ports, std::string form = "", std::string bus = "", std::string id = "x") {
    EndpointRecord r;
    r.id = std::move(id);
    r.ports = std::move(ports);
    r.formFactor = std::move(form);
    r.bus = std::move(bus);
    return r;
  };
  const Case cases[] = {
      {"headphone port active", sink({port("analog-output-headphones", PortType::Headphones, PortAvailability::Yes)}),
       true},
      {"headset port, availability unknown",
       sink({port("analog-output-headset", PortType::Headset, PortAvailability::Unknown)}), true},
      {"port named headphones on an old server",
       sink({port("analog-output-headphones", PortType::Unknown, PortAvailability::Unknown)}), true},
      {"headphone port unplugged", sink({port("analog-output-headphones", PortType::Headphones, PortAvailability::No)}),
       false},
      {"headphone port not active",
       sink({port("analog-output-speaker", PortType::Speaker, PortAvailability::Yes),
             port("analog-output-headphones", PortType::Headphones, PortAvailability::Yes, false)}),
       false},
      {"speakers", sink({port("analog-output-speaker", PortType::Speaker, PortAvailability::Yes)}), false},
      {"output marked as headphones", sink({}, "headphone"), true},
      {"USB headset", sink({}, "headset", "usb"), true},
      {"Bluetooth headset profile", sink({}, "", "bluetooth", "bluez_sink.00_11.headset_head_unit"), true},
      {"Bluetooth A2DP", sink({}, "", "bluetooth", "bluez_sink.00_11.a2dp_sink"), true},
      {"Bluetooth speaker marked as such", sink({}, "speaker", "bluetooth", "bluez_sink.00_11.a2dp_sink"), true},
      {"HDMI", sink({port("hdmi-output-0", PortType::Other, PortAvailability::Yes)}, "internal", "pci"), false},
      {"null sink", sink({}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isHeadsetOutput(c.sink), c.headset) << c.what;
}
