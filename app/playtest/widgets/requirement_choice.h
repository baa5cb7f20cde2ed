#pragma once

// What the recording requirement dialog holds and decides apart from its widgets: the screens
// and microphones the recorder lists, the tester's choice among them, whether that choice may
// start the recording, and how full the level bar is for a peak level.

#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace requirement {

struct Device {
  std::string id, name;
  bool flag = false;  // isPrimary of a screen, isHeadphone of a microphone
};

// The recorder's list of maps as devices, `flagKey` naming the flag; none for a null answer.
// Throws when the answer is not a list of maps.
std::vector<Device> devicesOf(const engine::EncodableValue& answer, const char* flagKey);

// Where `chosen` is in `devices` (its last entry), -1 when it is not listed.
int indexOf(const std::vector<Device>& devices, const std::optional<std::string>& chosen);

// The fill of the level bar for a peak level: its square root, within 0..1.
double levelFill(double level);

// The tester's choice of screen and microphone. Where headphones are required the microphone
// must be a headset.
class Choice {
 public:
  explicit Choice(bool headphonesRequired) : headphonesRequired_(headphonesRequired) {}

  const std::vector<Device>& sources() const { return sources_; }
  const std::vector<Device>& mics() const { return mics_; }
  const std::optional<std::string>& sourceId() const { return sourceId_; }
  const std::optional<std::string>& micId() const { return micId_; }
  // The chosen microphone's name, "" when none is chosen.
  std::string micName() const;

  bool canContinue() const;
  bool headsetWarningShown() const;

  // The lists as first loaded.
  void setDevices(std::vector<Device> sources, std::vector<Device> mics);
  // A newer list of microphones. False when the chosen microphone has gone from it: the choice
  // of microphone is then cleared.
  bool refreshMics(std::vector<Device> mics);
  void selectSource(std::string id);
  void selectMic(std::string id);

 private:
  bool headphonesRequired_;
  std::vector<Device> sources_, mics_;
  std::optional<std::string> sourceId_, micId_;
  bool micIsHeadphone_ = false;
};

}  // namespace requirement
