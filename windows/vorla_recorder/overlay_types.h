#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The overlay's request to the recorder.
enum class OverlayAction : std::int32_t { Pause = 0, Resume = 1, Stop = 2 };

// One task of the playtest as the application sent it.
struct OverlayTask {
  std::int32_t id = 0;
  std::u16string title;
  bool isCompleted = false;
  friend bool operator==(const OverlayTask&, const OverlayTask&) = default;
};

using OverlayActionCallback = std::function<void(OverlayAction)>;
// (task id, seconds since 1970 UTC at which the tester ticked it)
using OverlayTaskCompleteCallback = std::function<void(std::int32_t, std::int64_t)>;
// (analytics event name, its properties)
using OverlaySegmentCallback = std::function<void(const std::string&, const std::map<std::string, std::string>&)>;
