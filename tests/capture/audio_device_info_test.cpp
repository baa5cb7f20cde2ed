/*
 * Checks the rules that decide which endpoints are listed as microphones and which count as
 * headsets, with hand-made endpoints and no sound server. The helpers build an AudioDeviceInfo,
 * with jacks where a case needs them, and the tests pass it to isHeadphoneMic or
 * listCaptureDevices. The last test starts one step earlier: readDeviceInfo turns EndpointRecord
 * values into AudioDeviceInfo, so form factor, container and jack state are derived there rather
 * than set by hand.
 */
#include <gtest/gtest.h>

#include "platform/audio/endpoints.h"
#include "windows/vorla_recorder/recorder/audio_device_info.h"

namespace {

// Builds a valid endpoint whose id follows from its name, so "Yeti" gets "id:Yeti". lowerName is
// kept in step with name, as readDeviceInfo does for server records.
AudioDeviceInfo device(const std::string& name, const std::string& container = "",
                       int32_t formFactor = kFormFactorUnknown) {
  AudioDeviceInfo d;
  d.valid = true;
  d.id = "id:" + name;
  d.name = name;
  d.lowerName = asciiLower(name);
  d.containerId = container;
  d.formFactor = formFactor;
  return d;
}

// Works on its own copy of the device. Each JackDescription gives ct, geo, conn and pd in the
// order in which the diagnostics print them.
AudioDeviceInfo withJacks(AudioDeviceInfo d, const std::vector<JackDescription>& jacks) {
  readJackInfo(&jacks, d);
  return d;
}

const std::string kMachine = kMachineContainerId;
// Two containers other than the machine's own: one for a separate microphone, one that a
// microphone and an output share.
const std::string kUsbMic = "{11111111-2222-3333-4444-555555555555}";
const std::string kHeadsetBox = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

}  // namespace

TEST(AudioDeviceInfo, HeadsetMicrophoneRules) {
  const AudioDeviceInfo speakers = device("Speakers", kMachine);
  struct Case {
    const char* what;
    AudioDeviceInfo mic;
    AudioDeviceInfo output;
    bool expected;
  };
  // The machine's own container rules out a headset even against name, form factor and a headphone
  // output. In another container a headset name or form factor is enough, and so is an output that
  // is headphones or shares the container. A jack makes the output headphones in the rows with ct
  // 1 or 11, geo 2 and conn true; with geo 1 or 7, or conn false, the answer turns to false.
  const Case cases[] = {
      {"built-in mic named headset", device("Headset Microphone", kMachine), speakers, false},
      {"built-in mic with headset form factor", device("Mic", kMachine, kFormFactorHeadset),
       device("Headphones", kMachine, kFormFactorHeadphones), false},
      {"system container in lower case", device("Headset", "{00000000-0000-0000-0000-000000000000}"), speakers, false},
      {"headset form factor", device("USB Audio", kUsbMic, kFormFactorHeadset), speakers, true},
      {"headphones form factor", device("USB Audio", kUsbMic, kFormFactorHeadphones), speakers, true},
      {"headset word in any case", device("Logi EarBuds", kUsbMic), speakers, true},
      {"usb mic, output headphones by form factor", device("Yeti", kUsbMic),
       device("Out", kMachine, kFormFactorHeadphones), true},
      {"usb mic, output headphones by name", device("Yeti", kUsbMic), device("Realtek Headphones", kMachine), true},
      {"usb mic, front 3.5 mm jack connected", device("Yeti", kUsbMic),
       withJacks(device("Line Out", kMachine), {{1, 2, true, 1}}), true},
      {"usb mic, front combination jack connected", device("Yeti", kUsbMic),
       withJacks(device("Line Out", kMachine), {{11, 2, true, 1}}), true},
      {"usb mic, rear-panel jack", device("Yeti", kUsbMic), withJacks(device("Line Out", kMachine), {{1, 7, true, 1}}),
       false},
      {"usb mic, rear jack", device("Yeti", kUsbMic), withJacks(device("Line Out", kMachine), {{1, 1, true, 1}}),
       false},
      {"usb mic, front jack not connected", device("Yeti", kUsbMic),
       withJacks(device("Line Out", kMachine), {{1, 2, false, 1}}), false},
      {"usb mic, speakers", device("Yeti", kUsbMic), speakers, false},
      {"shared non-system container", device("USB Mic", kHeadsetBox), device("USB Speakers", kHeadsetBox), true},
      {"no output device", device("Yeti", kUsbMic), AudioDeviceInfo{}, false},
      {"no container, no output", device("Yeti"), AudioDeviceInfo{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mic.isHeadphoneMic(c.output), c.expected) << c.what;
  }
  EXPECT_FALSE(AudioDeviceInfo{}.isHeadphoneOutput());
  // Name and form factor both say headphones, so the false result comes from valid alone.
  AudioDeviceInfo invalidHeadphones = device("Headphones", "", kFormFactorHeadphones);
  invalidHeadphones.valid = false;
  EXPECT_FALSE(invalidHeadphones.isHeadphoneOutput());
  // Built-in parts have the machine's container in common and an empty id tells nothing, so equal
  // values of either kind do not count as sharing.
  EXPECT_FALSE(device("Mic", kMachine).sharesContainerWith(device("Out", kMachine)));
  EXPECT_FALSE(device("Mic").sharesContainerWith(device("Out")));
}

TEST(AudioDeviceInfo, ListsMicrophonesWithExactDiagnostics) {
  // The second jack, connected with ct 11 and geo 2, makes this output headphones, and through it
  // the Yeti below becomes a headset.
  const AudioDeviceInfo output =
      withJacks(device("Realtek Output", kMachine, 1), {{1, 7, false, 1}, {11, 2, true, -1}});
  AudioDeviceInfo usb = device("Yeti", kUsbMic, 4);
  usb.lowerAdapterName = "usb";
  AudioDeviceInfo unreadable = device("Broken");
  unreadable.valid = false;
  // Eight endpoints go in and two come out: three loopback names, one device not present, one
  // unplugged and one invalid are dropped.
  const std::vector<CaptureEndpoint> endpoints = {
      {kDeviceStateActive, device("Microphone Array", kMachine)},
      {kDeviceStateActive, device("STEREO MIX (Realtek)", kMachine)},
      {kDeviceStateActive, device("Wave Out Mix")},
      {kDeviceStateActive, device("What U Hear")},
      {kDeviceStateNotPresent, device("Old Mic")},
      {kDeviceStateUnplugged, device("Unplugged Mic")},
      {kDeviceStateActive, unreadable},
      {kDeviceStateDisabled, usb},
  };
  const CaptureDeviceList list = listCaptureDevices(output, endpoints);
  ASSERT_EQ(list.devices.size(), 2u);
  EXPECT_EQ(list.devices[0].id, "id:Microphone Array");
  EXPECT_FALSE(list.devices[0].isHeadphone);
  EXPECT_EQ(list.devices[1].name, "Yeti");
  EXPECT_TRUE(list.devices[1].isHeadphone) << "disabled devices stay in";
  // Dropped endpoints leave no trace in the text. The Yeti has sharesDev=0 and still isHp=1, which
  // comes from the output's jack.
  EXPECT_EQ(list.diagnostics,
            "output=\"Realtek Output\" ff=1 bus= jack=[ct=1,geo=7,conn=0,pd=1;ct=11,geo=2,conn=1,"
            "pd=-1] jackIsHp=1 outIsHp=1"
            " | mic=\"Microphone Array\" ff=10 bus= jack=[] sameContainer=1 sysContainer=1 "
            "sharesDev=0 isHp=0"
            " | mic=\"Yeti\" ff=4 bus=usb jack=[] sameContainer=0 sysContainer=0 sharesDev=0 "
            "isHp=1");

  EXPECT_EQ(listCaptureDevices(AudioDeviceInfo{}, {}).diagnostics,
            "output=\"\" ff=10 bus= jack=[] jackIsHp=0 outIsHp=0");
}

TEST(AudioDeviceInfo, ReadsServerRecords) {
  using platform::audio::EndpointRecord;
  using platform::audio::PortAvailability;
  using platform::audio::PortType;
  EXPECT_FALSE(readDeviceInfo(nullptr).valid);

  EndpointRecord onboard;
  onboard.id = "alsa_output.pci-0000_00_1f.3.analog-stereo";
  onboard.description = "Built-in Audio Analog Stereo";
  onboard.bus = "pci";
  onboard.cardName = "alsa_card.pci-0000_00_1f.3";
  onboard.ports = {{"analog-output-speaker", PortType::Speaker, PortAvailability::Unknown, false},
                   {"analog-output-headphones", PortType::Headphones, PortAvailability::Yes, true}};
  const AudioDeviceInfo out = readDeviceInfo(&onboard);
  EXPECT_TRUE(out.valid);
  EXPECT_EQ(out.id, onboard.id);
  EXPECT_EQ(out.lowerName, "built-in audio analog stereo");
  EXPECT_TRUE(isSystemContainerId(out.containerId)) << "onboard cards are the machine's own";
  EXPECT_EQ(out.jackText, "ct=0,geo=0,conn=0,pd=0;ct=1,geo=0,conn=1,pd=1");
  EXPECT_TRUE(out.jackIsHeadphone);
  EXPECT_TRUE(out.isHeadphoneOutput());

  // The port's last field stays true, so that field is not enough by itself to make the output
  // headphones.
  onboard.ports[1].available = PortAvailability::No;  // headphones pulled out
  EXPECT_FALSE(readDeviceInfo(&onboard).isHeadphoneOutput());
  onboard.ports[1] = {"analog-output-rear-headphones", PortType::Headphones, PortAvailability::Yes, true};
  EXPECT_FALSE(readDeviceInfo(&onboard).jackIsHeadphone) << "rear jack";

  EndpointRecord usbHeadset;
  usbHeadset.id = "alsa_input.usb-Headset";
  usbHeadset.formFactor = "headset";
  usbHeadset.bus = "USB";
  usbHeadset.cardName = "alsa_card.usb-Headset";
  const AudioDeviceInfo mic = readDeviceInfo(&usbHeadset);
  EXPECT_EQ(mic.name, "Unknown Device");
  EXPECT_EQ(mic.formFactor, kFormFactorHeadset);
  EXPECT_EQ(mic.lowerAdapterName, "usb");
  // The length of an id written like kUsbMic: 32 digits, 4 hyphens and 2 braces.
  EXPECT_EQ(mic.containerId.size(), 38u);
  EXPECT_FALSE(isSystemContainerId(mic.containerId));
  EXPECT_EQ(mic.jackText, "");

  // The copy keeps bus and card name while the id and form factor change, so the container must
  // not depend on the latter two.
  EndpointRecord usbSpeaker = usbHeadset;
  usbSpeaker.id = "alsa_output.usb-Headset";
  usbSpeaker.formFactor = "";
  usbSpeaker.description = "";
  const AudioDeviceInfo speaker = readDeviceInfo(&usbSpeaker);
  EXPECT_EQ(speaker.name, "") << "an empty description stays empty";
  EXPECT_TRUE(mic.sharesContainerWith(speaker)) << "one card, one container";

  struct FormFactor {
    const char* value;
    int32_t expected;
  };
  // The diagnostics print these numbers as ff=, so changing one changes that text too. "internal"
  // and an empty value both end as 10, the unknown form factor.
  for (const FormFactor f : {FormFactor{"headphone", 3},
                             {"headset", 5},
                             {"speaker", 1},
                             {"microphone", 4},
                             {"handset", 6},
                             {"internal", 10},
                             {"", 10}}) {
    EndpointRecord r;
    r.formFactor = f.value;
    EXPECT_EQ(readDeviceInfo(&r).formFactor, f.expected) << f.value;
  }
}
