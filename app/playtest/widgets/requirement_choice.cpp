/*
 * Reads the recorder's answers into devices and keeps the tester's choice among them. devicesOf
 * turns an answer into a list, setDevices or refreshMics stores it, and the select methods record
 * the ids that canContinue checks. micIsHeadphone_ is a copy of the chosen microphone's flag,
 * taken by selectMic and renewed by refreshMics.
 */
#include "app/playtest/widgets/requirement_choice.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace requirement {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

std::vector<Device> devicesOf(const EncodableValue& answer, const char* flagKey) {
  std::vector<Device> out;
  if (answer.isNull()) return out;
  const auto* list = answer.getIf<EncodableList>();
  if (!list) throw std::runtime_error("not a list");
  for (const auto& item : *list) {
    const auto* map = item.getIf<EncodableMap>();
    if (!map) throw std::runtime_error("not a list of maps");
    Device d;
    // A missing or mistyped field keeps its default rather than failing the whole list.
    if (auto it = map->find("id"); it != map->end() && it->second.is<std::string>())
      d.id = it->second.as<std::string>();
    if (auto it = map->find("name"); it != map->end() && it->second.is<std::string>())
      d.name = it->second.as<std::string>();
    if (auto it = map->find(flagKey); it != map->end() && it->second.is<bool>()) d.flag = it->second.as<bool>();
    out.push_back(std::move(d));
  }
  return out;
}

int indexOf(const std::vector<Device>& devices, const std::optional<std::string>& chosen) {
  int index = -1;
  for (size_t i = 0; chosen && i < devices.size(); ++i) {
    if (devices[i].id == *chosen) index = static_cast<int>(i);
  }
  return index;
}

double levelFill(double level) {
  // Written this way round, the test catches NaN too. The root lifts quiet levels: 0.04 fills 0.2
  // of the bar.
  if (!(level > 0)) return 0;
  return std::clamp(std::sqrt(level), 0.0, 1.0);
}

std::string Choice::micName() const {
  const int i = indexOf(mics_, micId_);
  return i < 0 ? "" : mics_[i].name;
}

bool Choice::canContinue() const { return sourceId_ && micId_ && (!headphonesRequired_ || micIsHeadphone_); }

// With no microphone chosen there is no warning, though canContinue is false.
bool Choice::headsetWarningShown() const { return headphonesRequired_ && micId_ && !micIsHeadphone_; }

void Choice::setDevices(std::vector<Device> sources, std::vector<Device> mics) {
  sources_ = std::move(sources);
  mics_ = std::move(mics);
}

bool Choice::refreshMics(std::vector<Device> mics) {
  mics_ = std::move(mics);
  if (!micId_) return true;
  const int i = indexOf(mics_, micId_);
  if (i < 0) {
    micId_.reset();
    micIsHeadphone_ = false;
    return false;
  }
  // A microphone that is still listed may come with another flag than before.
  micIsHeadphone_ = mics_[i].flag;
  return true;
}

void Choice::selectSource(std::string id) { sourceId_ = std::move(id); }

void Choice::selectMic(std::string id) {
  // Looked up before id is moved away below. An unlisted id is kept but counts as no headset.
  const int i = indexOf(mics_, id);
  micIsHeadphone_ = i >= 0 && mics_[i].flag;
  micId_ = std::move(id);
}

}  // namespace requirement
