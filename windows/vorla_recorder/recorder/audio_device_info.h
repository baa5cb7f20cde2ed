#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::audio {
struct EndpointRecord;
}

// One jack of an audio endpoint. Connection types and locations use the usual jack
// enumerations: connection 1 = 3.5 mm, 11 = combination; location 1 = rear, 2 = front,
// 7 = rear panel.
struct JackDescription {
  int32_t connectionType = 0;
  int32_t geoLocation = 0;
  bool connected = false;
  // 1 or 0: the jack can tell whether something is plugged in; -1: unknown.
  int32_t presenceDetection = -1;
};

inline constexpr int32_t kFormFactorSpeakers = 1;
inline constexpr int32_t kFormFactorHeadphones = 3;
inline constexpr int32_t kFormFactorMicrophone = 4;
inline constexpr int32_t kFormFactorHeadset = 5;
inline constexpr int32_t kFormFactorHandset = 6;
inline constexpr int32_t kFormFactorUnknown = 10;

inline constexpr uint32_t kDeviceStateActive = 1;
inline constexpr uint32_t kDeviceStateDisabled = 2;
inline constexpr uint32_t kDeviceStateNotPresent = 4;
inline constexpr uint32_t kDeviceStateUnplugged = 8;

// The container every device built into the machine shares.
inline constexpr const char* kMachineContainerId = "{00000000-0000-0000-FFFF-FFFFFFFFFFFF}";

// What the recording engine reads about one audio endpoint, to tell headsets apart.
struct AudioDeviceInfo {
  bool valid = false;
  std::string id;
  std::string name;
  std::string lowerName;
  std::string containerId;  // braced upper-case GUID, "" when unknown
  std::string lowerAdapterName;
  int32_t formFactor = kFormFactorUnknown;
  bool jackIsHeadphone = false;
  std::string jackText;

  // For an output: headphones by form factor, by a front headphone jack, or by name.
  bool isHeadphoneOutput() const;
  // For a microphone, given the default output: belongs to a headset.
  bool isHeadphoneMic(const AudioDeviceInfo& output) const;
  bool sharesContainerWith(const AudioDeviceInfo& other) const;
};

// The record of a device; a missing device gives the default (invalid) record.
AudioDeviceInfo readDeviceInfo(const platform::audio::EndpointRecord* device);
// Fills jackText and jackIsHeadphone; without a jack list (nullptr) they stay empty / false.
void readJackInfo(const std::vector<JackDescription>* jacks, AudioDeviceInfo& info);
// The default output's record, or the default record when there is none.
AudioDeviceInfo getDefaultOutputInfo();

bool isSystemContainerId(const std::string& containerId);
bool nameSuggestsHeadset(const std::string& lowerName);
// Letters A to Z lowered byte by byte; other bytes unchanged.
std::string asciiLower(const std::string& text);

struct CaptureDevice {
  std::string id;
  std::string name;
  bool isHeadphone = false;
};
struct CaptureDeviceList {
  std::vector<CaptureDevice> devices;
  std::string diagnostics;
};
// One capture endpoint as the listing rule sees it.
struct CaptureEndpoint {
  uint32_t state = kDeviceStateActive;
  AudioDeviceInfo info;
};

// The microphones to offer, with the headset decision and a diagnostic text, from the
// machine's devices. Nothing is cached: every call asks the sound server.
CaptureDeviceList listCaptureDevices();
// The listing rule itself over given endpoints and default output.
CaptureDeviceList listCaptureDevices(const AudioDeviceInfo& output, const std::vector<CaptureEndpoint>& endpoints);
