/*
 * Reduces the 16-bit samples waiting in a capture stream to one peak per call. readPeak drains the
 * stream, so each call covers only new sound, and open must have succeeded first.
 */
#include "platform/audio/level_meter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::audio {

LevelMeter::LevelMeter() = default;
LevelMeter::~LevelMeter() = default;

Result LevelMeter::open(const std::string& sourceId) {
  stream_ = createCaptureStream();
  Result result = stream_->open(sourceId);
  if (result == kOk) result = stream_->start();
  if (result != kOk) stream_.reset();
  return result;
}

double LevelMeter::readPeak() {
  if (!stream_) return 0.0;
  int peak = 0;
  std::vector<uint8_t> data;
  while (stream_->nextPacketSize() > 0) {
    uint32_t frames = 0;
    bool silent = false;
    if (stream_->takePacket(data, frames, silent) != kOk || frames == 0) break;
    // Stops before an odd last byte.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      int16_t sample;
      std::memcpy(&sample, &data[i], 2);
      // Widened first because -32768 has no positive 16-bit counterpart; it gives 1.0, and 16384
      // gives 0.5.
      peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
  }
  return std::min(1.0, peak / 32768.0);
}

}  // namespace platform::audio
