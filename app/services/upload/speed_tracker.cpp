/*
 * Averages the upload speed over the byte and time differences of the last kWindow reports.
 */
#include "app/services/upload/speed_tracker.h"

namespace upload {

double SpeedTracker::update(int64_t bytes) {
  const auto now = clock_.now();
  if (!lastTime_) {
    lastBytes_ = bytes;
    lastTime_ = now;
    return 0;
  }
  const int64_t elapsed = (now - *lastTime_).count();
  // Reports within the same millisecond leave lastBytes_ alone, so their bytes count in the next
  // sample.
  if (elapsed >= 1) {
    samples_.push_back({bytes - *lastBytes_, elapsed});
    lastBytes_ = bytes;
    lastTime_ = now;
    while (samples_.size() > kWindow) samples_.pop_front();
  }
  int64_t sumBytes = 0, sumMs = 0;
  for (const auto& s : samples_) {
    sumBytes += s.bytes;
    sumMs += s.ms;
  }
  if (samples_.empty() || sumMs == 0) return 0;
  // One sample of 102400 bytes in 500 ms gives 102400 * 1000 / (500 * 1024) = 200 KB/s.
  return static_cast<double>(sumBytes) * 1000.0 / (static_cast<double>(sumMs) * 1024.0);
}

}  // namespace upload
