// The recogniser's worker: one thread that loads the models and runs every listen, taking
// commands from the GUI thread through a queue and posting callbacks back to it.

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/modules/module_loader.h"
#include "platform/speech/speech_audio_source.h"
#include "platform/speech/speech_recognizer.h"

namespace platform::speech {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// done receives whether a decoder is loaded, including one left from an earlier initialize().
struct InitCommand {
  std::function<void(bool)> done;
};
// started gets an empty string once audio is open, or an error code; after an error onResult is
// never called.
struct ListenCommand {
  ListenOptions options;
  SpeechRecognizer::ResultCallback onResult;
  std::function<void(const std::string&)> started;
};
// done runs after the final result of the listen it ended, because the worker posts that result
// first.
struct StopCommand {
  std::function<void()> done;
};
// Ends the worker thread; pushed only by the destructor.
struct QuitCommand {};
using Command = std::variant<InitCommand, ListenCommand, StopCommand, QuitCommand>;

// Public calls only queue a command and return. The worker handles commands one at a time and
// posts answers to the thread of context_, which needs a running Qt event loop to deliver them.
class PhraseRecognizer final : public SpeechRecognizer {
 public:
  explicit PhraseRecognizer(PhraseRecognizerOptions options)
      : options_(std::move(options)), context_(new QObject), worker_([this] { run(); }) {}

  // The join comes before the delete because the worker posts through context_ until it ends.
  // Deleting context_ then discards callbacks not yet delivered, which would otherwise use a
  // destroyed object.
  ~PhraseRecognizer() override {
    push(QuitCommand{});
    worker_.join();
    delete context_;
  }

  // The two callbacks are stored without a lock because the worker never touches them; they are
  // read only inside posted functions.
  void initialize(ErrorCallback onError, StatusCallback onStatus, std::function<void(bool)> done) override {
    onError_ = std::move(onError);
    onStatus_ = std::move(onStatus);
    push(InitCommand{std::move(done)});
  }

  std::optional<std::string> systemLocale() const override { return "en_US"; }

  // A listen requested while another runs ends the first one, whose final result still goes out
  // before the new one starts.
  void listen(ListenOptions options, ResultCallback onResult,
              std::function<void(const std::string&)> started) override {
    push(ListenCommand{std::move(options), std::move(onResult), std::move(started)});
  }

  void stop(std::function<void()> done) override { push(StopCommand{std::move(done)}); }

 private:
  // Runs `fn` on the creating thread, unless the recogniser is gone by then.
  void post(std::function<void()> fn) { QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection); }
  void postError(const std::string& error) {
    post([this, error] {
      if (onError_) onError_(error);
    });
  }
  void postStatus(const std::string& status) {
    post([this, status] {
      if (onStatus_) onStatus_(status);
    });
  }

  void push(Command c) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(c));
    }
    // Notified after the mutex is released, so the woken worker does not block on it straight
    // away.
    wake_.notify_one();
  }
  // Blocks until a command comes; for the idle worker.
  Command take() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !queue_.empty(); });
    Command c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }
  // Returns at once, so that runListen() can look for commands between audio reads.
  std::optional<Command> poll() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Command c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }

  void run() {
    // The command that interrupted a listen. It was already taken off the queue, so it has to be
    // handled before the next take() or it would be lost.
    std::optional<Command> next;
    for (;;) {
      Command c = next ? std::move(*next) : take();
      next.reset();
      if (std::holds_alternative<QuitCommand>(c)) return;
      if (auto* init = std::get_if<InitCommand>(&c)) {
        // Models load once; after a failure decoder_ stays null and the next initialize() tries
        // again.
        bool ok = decoder_ != nullptr;
        if (!ok) {
          std::string error;
          decoder_ = PhraseDecoder::load(options_, error);
          ok = decoder_ != nullptr;
          if (!ok) postError("error_models: " + error);
        }
        post([done = std::move(init->done), ok] { done(ok); });
      } else if (auto* stop = std::get_if<StopCommand>(&c)) {
        post(std::move(stop->done));  // nothing is listening
      } else if (auto* listen = std::get_if<ListenCommand>(&c)) {
        next = runListen(std::move(*listen));
        if (next && std::holds_alternative<QuitCommand>(*next)) return;
      }
    }
  }

  // Listens until the time is up, the speech has paused long enough or a command arrives;
  // returns that command for the loop to carry out after the final result went out.
  std::optional<Command> runListen(ListenCommand c) {
    if (!decoder_) {
      post([started = std::move(c.started)] { started("error_not_initialized"); });
      return std::nullopt;
    }
    auto source = createSpeechAudioSource();
    std::string error;
    if (!source->open(options_.sourceId, error)) {
      post([started = std::move(c.started), error] { started(error); });
      return std::nullopt;
    }
    decoder_->start();
    // Posted callbacks run in the order they were posted, so the caller sees started before any
    // status or result of this listen.
    post([started = std::move(c.started)] { started(std::string()); });
    postStatus("listening");

    const auto begin = Clock::now();
    Clock::time_point silentSince{};
    bool heardSpeech = false;
    bool paused = false;  // speech was heard and has stopped since silentSince
    std::string lastWords;
    std::vector<int16_t> samples;
    std::optional<Command> interruption;
    for (;;) {
      // Any command ends the listen, not just a stop. As read() waits at most 50 ms, one is
      // noticed within about that time plus the decoding.
      if ((interruption = poll())) break;
      samples.clear();
      const auto read = source->read(samples, 50ms);
      if (read == SpeechAudioSource::Read::failed) {
        // Leaves the loop rather than the function, so the caller still gets a final result and
        // "done" after the error.
        postError("error_audio");
        break;
      }
      // When nothing has arrived samples is empty and the decoder ignores the call, but the time
      // limits below are still checked.
      decoder_->process(samples.data(), samples.size());
      const auto now = Clock::now();
      if (decoder_->inSpeech()) {
        heardSpeech = true;
        // Renewed speech cancels the pause. With pauseFor at 2 s, silence from 3.0 s ends the
        // listen at 5.0 s, but speech at 4.0 s makes the count start over at the next silence.
        paused = false;
      } else if (heardSpeech && !paused) {
        paused = true;
        silentSince = now;
      }
      // Posted only when the words change, not on each read. The 0.0 is a placeholder, since
      // confidence is worked out only in finish().
      if (std::string words = decoder_->partialWords(); words != lastWords) {
        lastWords = words;
        RecognitionResult partial;
        if (!words.empty()) partial.alternatives.push_back({words, 0.0});
        post([onResult = c.onResult, partial] { onResult(partial); });
      }
      if (now - begin >= c.options.listenFor) break;
      // Silence before the first speech never counts as a pause; only listenFor limits it.
      if (paused && now - silentSince >= c.options.pauseFor) break;
    }
    // Closes the microphone before the last decoding step, so recording has ended when
    // "notListening" is posted.
    source.reset();
    postStatus("notListening");
    RecognitionResult final = decoder_->finish();
    post([onResult = c.onResult, final] { onResult(final); });
    postStatus("done");
    return interruption;
  }

  PhraseRecognizerOptions options_;
  QObject* context_;  // lives on the creating thread; posted callbacks die with it
  ErrorCallback onError_;
  StatusCallback onStatus_;
  std::unique_ptr<PhraseDecoder> decoder_;  // worker thread only

  // Guards queue_, which the calling thread fills and the worker empties.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> queue_;
  std::thread worker_;  // last: it starts running at once
};

}  // namespace

// The worker thread starts here but loads no models until initialize() is called.
std::unique_ptr<SpeechRecognizer> createPhraseRecognizer(PhraseRecognizerOptions options) {
  return std::make_unique<PhraseRecognizer>(std::move(options));
}

}  // namespace platform::speech

namespace platform::speech {

// The cast is unchecked, so Load has to match the signature of vorla_speech_load_decoder exactly.
// That function gives up ownership of a raw pointer, which the unique_ptr takes over; null means
// failure.
std::unique_ptr<PhraseDecoder> PhraseDecoder::load(const PhraseRecognizerOptions& options, std::string& error) {
  using Load = PhraseDecoder* (*)(const PhraseRecognizerOptions&, std::string&);
  auto load = reinterpret_cast<Load>(modules::entryPoint("speech", "vorla_speech_load_decoder", &error));
  return load ? std::unique_ptr<PhraseDecoder>(load(options, error)) : nullptr;
}

}  // namespace platform::speech
