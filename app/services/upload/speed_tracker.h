#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "app/utils/clock.h"

namespace upload {

// Average upload speed over the last few progress reports.
class SpeedTracker {
 public:
  static constexpr size_t kWindow = 5;

  explicit SpeedTracker(const Clock& clock) : clock_(clock) {}

  // Takes the transferred byte count now; returns the average speed in KB/s (0 until two
  // reports at least a millisecond apart have been seen).
  double update(int64_t bytes);

 private:
  struct Sample {
    int64_t bytes;
    int64_t ms;
  };
  const Clock& clock_;
  std::optional<int64_t> lastBytes_;
  std::optional<std::chrono::milliseconds> lastTime_;
  std::deque<Sample> samples_;
};

}  // namespace upload
