#pragma once

// 16 kHz mono audio from a microphone of the sound server, read in bounded waits so that the
// reader can stop even when the device delivers nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::speech {

class SpeechAudioSource {
 public:
  enum class Read { samples, nothingYet, failed };

  virtual ~SpeechAudioSource() = default;
  // Connects and starts recording from `sourceId` ("" = the default microphone); false with
  // `error` set when that fails.
  virtual bool open(const std::string& sourceId, std::string& error) = 0;
  // Appends what arrived within `wait` to `out`.
  virtual Read read(std::vector<int16_t>& out, std::chrono::milliseconds wait) = 0;
};

std::unique_ptr<SpeechAudioSource> createSpeechAudioSource();

}  // namespace platform::speech
