/*
 * Turns the platform recogniser's callbacks into awaitable calls: a method passes on a
 * Completion's resolver and then awaits that Completion. initialize must come first because it
 * creates the recogniser; before that, listen throws, stop returns at once and systemLocale gives
 * nothing.
 */
#include "app/practice/speech_to_text.h"

#include "app/practice/completion.h"

namespace {

class PlatformSpeechToText final : public SpeechToText {
 public:
  QCoro::Task<bool> initialize(ErrorCallback onError, StatusCallback onStatus) override {
    // Created once and kept, so a later wizard initialises the same recogniser with its own
    // callbacks.
    if (!recognizer_) {
      platform::speech::PhraseRecognizerOptions options;
      options.phrase = kMicTestPhrase;
      recognizer_ = platform::speech::createPhraseRecognizer(std::move(options));
    }
    Completion<bool> done;
    recognizer_->initialize(std::move(onError), std::move(onStatus), done.resolver());
    co_return co_await done;
  }

  std::optional<std::string> systemLocale() override {
    return recognizer_ ? recognizer_->systemLocale() : std::nullopt;
  }

  QCoro::Task<> listen(std::chrono::milliseconds listenFor, std::chrono::milliseconds pauseFor, std::string localeId,
                       ResultCallback onResult) override {
    if (!recognizer_) throw SpeechListenError("speech recognition is not initialised");
    Completion<std::string> started;
    recognizer_->listen({listenFor, pauseFor, std::move(localeId)}, std::move(onResult), started.resolver());
    // An empty text means that listening has started; any other text is the error.
    const std::string error = co_await started;
    if (!error.empty()) throw SpeechListenError(error);
  }

  QCoro::Task<> stop() override {
    if (!recognizer_) co_return;
    Completion<bool> done;
    // The recogniser's callback carries no value; true merely ends the wait.
    recognizer_->stop([resolve = done.resolver()] { resolve(true); });
    co_await done;
  }

 private:
  std::unique_ptr<platform::speech::SpeechRecognizer> recognizer_;
};

}  // namespace

std::unique_ptr<SpeechToText> createPlatformSpeechToText() { return std::make_unique<PlatformSpeechToText>(); }
