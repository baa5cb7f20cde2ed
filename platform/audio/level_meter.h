#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_result.h"
#include "platform/audio/capture_stream.h"

namespace platform::audio {

// The loudness of one microphone for a level display. It reads a stream of its own, so it never
// disturbs a recording of the same microphone.
class LevelMeter {
 public:
  LevelMeter();
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  // Opens and starts the microphone with that id ("" = the default microphone).
  Result open(const std::string& sourceId);
  // The peak of what was captured since the last call, 0.0 to 1.0; 0.0 when nothing came in
  // or the meter is not open.
  double readPeak();

 private:
  std::unique_ptr<CaptureStream> stream_;
};

}  // namespace platform::audio
