#pragma once

// The speech recogniser as the practice wizard uses it. One per process; it outlives every
// wizard.

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/speech/speech_recognizer.h"

using SpeechRecognitionResult = platform::speech::RecognitionResult;

// Listening could not start.
class SpeechListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SpeechToText {
 public:
  using ErrorCallback = std::function<void(const std::string&)>;
  using StatusCallback = std::function<void(const std::string&)>;
  using ResultCallback = std::function<void(const SpeechRecognitionResult&)>;

  virtual ~SpeechToText() = default;
  // Whether recognition is usable. The callbacks replace those of an earlier call.
  virtual QCoro::Task<bool> initialize(ErrorCallback onError, StatusCallback onStatus) = 0;
  virtual std::optional<std::string> systemLocale() = 0;
  // Completes once listening runs; throws SpeechListenError when it cannot start.
  virtual QCoro::Task<> listen(std::chrono::milliseconds listenFor, std::chrono::milliseconds pauseFor,
                               std::string localeId, ResultCallback onResult) = 0;
  // Completes once listening has ended (its final result delivered).
  virtual QCoro::Task<> stop() = 0;
};

// The sentence the tester reads aloud in the microphone test.
inline constexpr const char* kMicTestPhrase = "This helps test microphone clarity and audio quality";

// The recogniser of the platform layer (pocketsphinx listening for the test phrase).
std::unique_ptr<SpeechToText> createPlatformSpeechToText();
