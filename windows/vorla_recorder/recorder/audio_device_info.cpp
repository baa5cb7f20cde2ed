/*
 * Decides which capture devices to offer as microphones and which of them belong to a headset. The
 * listing without arguments asks the platform's sound layer for the default output and the
 * sources, and readDeviceInfo turns each record into an AudioDeviceInfo. The other overload
 * applies the rule to those plain values without asking the system, and writes down the evidence
 * as diagnostic text. The records hold ports and card names, so jack descriptions and container
 * ids are derived from them here.
 */
#include "windows/vorla_recorder/recorder/audio_device_info.h"

#include <cstdio>

#include "platform/audio/endpoints.h"

namespace {

// Kept in lower case because isSystemContainerId lowers its argument first; the first entry is
// kMachineContainerId.
constexpr const char* kSystemContainerIds[] = {"{00000000-0000-0000-ffff-ffffffffffff}",
                                               "{00000000-0000-0000-0000-000000000000}"};
// Searched as substrings of a lowered name, so entries must be lower case; "earbud" also finds
// "earbuds".
constexpr const char* kHeadsetWords[] = {"headset",    "headphone", "earphone",  "earbud",
                                         "hands-free", "handsfree", "bluetooth", "jack"};
constexpr const char* kLoopbackWords[] = {"stereo mix", "wave out mix", "what u hear"};

constexpr int32_t kConnection35mm = 1;
constexpr int32_t kConnectionCombination = 11;
constexpr int32_t kLocationRear = 1;
constexpr int32_t kLocationFront = 2;
constexpr int32_t kLocationRearPanel = 7;

bool isFormFactorHeadphone(int32_t formFactor) {
  return formFactor == kFormFactorHeadphones || formFactor == kFormFactorHeadset;
}

int32_t formFactorOf(const std::string& value) {
  // Whole values are compared, case included; anything else becomes unknown.
  if (value == "headphone") return kFormFactorHeadphones;
  if (value == "headset") return kFormFactorHeadset;
  if (value == "speaker") return kFormFactorSpeakers;
  if (value == "microphone") return kFormFactorMicrophone;
  if (value == "handset") return kFormFactorHandset;
  return kFormFactorUnknown;
}

// A stable GUID-shaped container id for one physical device, from its card or bus path.
std::string containerIdOf(const std::string& key) {
  // Two FNV-1a style hashes run over the same bytes, the second with another start and shifted
  // bytes so that the halves differ. Equal keys give equal ids in every run, which is what lets a
  // microphone be matched to an output.
  uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
  // Unsigned, since a sign-extended byte above 127 would change the hash with the platform's kind
  // of char.
  for (unsigned char c : key) {
    a = (a ^ c) * 0x100000001b3ull;
    b = (b ^ (c + 0x5bu)) * 0x100000001b3ull;
  }
  // Two braces, 32 digits and four hyphens make 38 characters, 39 with the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffull));
  return text;
}

std::vector<JackDescription> jacksOf(const platform::audio::EndpointRecord& device) {
  using platform::audio::PortAvailability;
  using platform::audio::PortType;
  std::vector<JackDescription> jacks;
  for (const auto& port : device.ports) {
    JackDescription jack;
    // Other port types keep connection type 0, which readJackInfo does not count as headphones.
    if (port.type == PortType::Headphones) jack.connectionType = kConnection35mm;
    if (port.type == PortType::Headset) jack.connectionType = kConnectionCombination;
    if (port.name.find("front") != std::string::npos) jack.geoLocation = kLocationFront;
    // Tested second, so a name with both words ends up as rear.
    if (port.name.find("rear") != std::string::npos) jack.geoLocation = kLocationRear;
    // Only the port in use carries the sound; a port known to be empty is not connected.
    jack.connected = port.active && port.available != PortAvailability::No;
    jack.presenceDetection = port.available == PortAvailability::Unknown ? 0 : 1;
    jacks.push_back(jack);
  }
  return jacks;
}

uint32_t stateOf(const platform::audio::EndpointRecord& device) {
  // Without ports nothing says the device is unplugged, so it counts as active. Otherwise one port
  // not known to be empty is enough, and unknown availability passes.
  if (device.ports.empty()) return kDeviceStateActive;
  for (const auto& port : device.ports) {
    if (port.available != platform::audio::PortAvailability::No) return kDeviceStateActive;
  }
  return kDeviceStateUnplugged;
}

bool holdsAny(const std::string& lowerName, const auto& words) {
  for (const char* word : words) {
    if (lowerName.find(word) != std::string::npos) return true;
  }
  return false;
}

const char* bit(bool value) { return value ? "1" : "0"; }

}  // namespace

std::string asciiLower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Written out because std::tolower depends on the locale; the bytes of multi-byte UTF-8
    // characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool isSystemContainerId(const std::string& containerId) {
  const std::string lower = asciiLower(containerId);
  for (const char* id : kSystemContainerIds) {
    if (lower == id) return true;
  }
  return false;
}

bool nameSuggestsHeadset(const std::string& lowerName) { return holdsAny(lowerName, kHeadsetWords); }

bool AudioDeviceInfo::isHeadphoneOutput() const {
  if (!valid) return false;
  return isFormFactorHeadphone(formFactor) || jackIsHeadphone || nameSuggestsHeadset(lowerName);
}

bool AudioDeviceInfo::sharesContainerWith(const AudioDeviceInfo& other) const {
  // Checking one side for an empty id is enough, as the comparison below then requires the other
  // to be filled too. The system ids are ruled out because unrelated built-in devices share them.
  if (!other.valid || other.containerId.empty()) return false;
  return containerId == other.containerId && !isSystemContainerId(containerId);
}

bool AudioDeviceInfo::isHeadphoneMic(const AudioDeviceInfo& output) const {
  // A microphone built into the machine never counts, whatever its name or form factor.
  if (isSystemContainerId(containerId)) return false;
  if (isFormFactorHeadphone(formFactor)) return true;
  if (nameSuggestsHeadset(lowerName)) return true;
  // With headphones on, any microphone outside the machine's own container counts.
  if (output.isHeadphoneOutput()) return true;
  // Reached when neither side looks like a headset: an external microphone then counts only if the
  // output is on the same device.
  return sharesContainerWith(output);
}

void readJackInfo(const std::vector<JackDescription>* jacks, AudioDeviceInfo& info) {
  if (!jacks) return;
  std::string text;
  bool headphone = false;
  for (size_t i = 0; i < jacks->size(); ++i) {
    const JackDescription& jack = (*jacks)[i];
    if (i > 0) text += ";";
    // One 3.5 mm front jack in use reads "ct=1,geo=2,conn=1,pd=1"; further jacks follow after a
    // semicolon.
    text += "ct=" + std::to_string(jack.connectionType) + ",geo=" + std::to_string(jack.geoLocation) +
            ",conn=" + bit(jack.connected) + ",pd=" + std::to_string(jack.presenceDetection);
    // A single matching jack decides for the whole device. Location 0, meaning no place was
    // recognised, passes; only the two rear values are refused.
    if (jack.connected && (jack.connectionType == kConnection35mm || jack.connectionType == kConnectionCombination) &&
        jack.geoLocation != kLocationRear && jack.geoLocation != kLocationRearPanel) {
      headphone = true;
    }
  }
  info.jackText = text;
  info.jackIsHeadphone = headphone;
}

AudioDeviceInfo readDeviceInfo(const platform::audio::EndpointRecord* device) {
  AudioDeviceInfo info;
  if (!device) return info;
  info.id = device->id;
  // Without ports the jack fields keep their defaults, and form factor and name decide alone.
  if (!device->ports.empty()) {
    const std::vector<JackDescription> jacks = jacksOf(*device);
    readJackInfo(&jacks, info);
  }
  info.name = device->description ? *device->description : "Unknown Device";
  info.formFactor = formFactorOf(device->formFactor);
  const bool builtIn = device->bus == "pci" || device->bus == "platform" || device->formFactor == "internal";
  // The bus path stands in for a missing card name. If both are empty the container id stays
  // empty, which sharesContainerWith never matches.
  const std::string& key = device->cardName.empty() ? device->busPath : device->cardName;
  if (builtIn)
    info.containerId = kMachineContainerId;
  else if (!key.empty())
    info.containerId = containerIdOf(key);
  info.lowerAdapterName = asciiLower(device->bus);
  info.lowerName = asciiLower(info.name);
  info.valid = true;
  return info;
}

AudioDeviceInfo getDefaultOutputInfo() {
  const std::optional<platform::audio::EndpointRecord> sink = platform::audio::defaultSink();
  return sink ? readDeviceInfo(&*sink) : AudioDeviceInfo{};
}

CaptureDeviceList listCaptureDevices(const AudioDeviceInfo& output, const std::vector<CaptureEndpoint>& endpoints) {
  CaptureDeviceList list;
  std::string& text = list.diagnostics;
  // The text starts with the output and gains one section for each microphone offered; skipped
  // endpoints leave no trace in it.
  text = "output=\"" + output.name + "\" ff=" + std::to_string(output.formFactor) + " bus=" + output.lowerAdapterName +
         " jack=[" + output.jackText + "]" + " jackIsHp=" + bit(output.jackIsHeadphone) +
         " outIsHp=" + bit(output.isHeadphoneOutput());
  for (const CaptureEndpoint& endpoint : endpoints) {
    if (endpoint.state == kDeviceStateNotPresent || endpoint.state == kDeviceStateUnplugged) {
      continue;
    }
    const AudioDeviceInfo& mic = endpoint.info;
    // Loopback inputs record what the machine plays, so they are not offered as microphones.
    if (!mic.valid || holdsAny(mic.lowerName, kLoopbackWords)) continue;
    const bool isHeadphone = mic.isHeadphoneMic(output);
    // Plain equality, for the diagnostics only: two built-in devices give sameContainer=1 but
    // sharesDev=0.
    const bool sameContainer = !mic.containerId.empty() && mic.containerId == output.containerId;
    text += " | mic=\"" + mic.name + "\" ff=" + std::to_string(mic.formFactor) + " bus=" + mic.lowerAdapterName +
            " jack=[" + mic.jackText + "]" + " sameContainer=" + bit(sameContainer) +
            " sysContainer=" + bit(isSystemContainerId(mic.containerId)) +
            " sharesDev=" + bit(mic.sharesContainerWith(output)) + " isHp=" + bit(isHeadphone);
    list.devices.push_back({mic.id, mic.name, isHeadphone});
  }
  return list;
}

CaptureDeviceList listCaptureDevices() {
  const AudioDeviceInfo output = getDefaultOutputInfo();
  std::vector<platform::audio::EndpointRecord> sources;
  std::vector<CaptureEndpoint> endpoints;
  // If the listing fails, the result has no devices but its diagnostics still describe the output.
  if (platform::audio::listSources(sources) == platform::audio::kOk) {
    for (const auto& source : sources) {
      // A sink's monitor hears what is played, not a microphone.
      if (source.isMonitor) continue;
      endpoints.push_back({stateOf(source), readDeviceInfo(&source)});
    }
  }
  return listCaptureDevices(output, endpoints);
}
