#pragma once

// Speech recognition for the microphone test: the tester reads a known phrase aloud and the
// recogniser says what it heard and how sure it is. Only platform/speech includes the
// recogniser's and the sound server's headers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::speech {

struct Alternative {
  std::string words;
  double confidence = 0;  // 0..1; 0 while the utterance is still running
};

struct RecognitionResult {
  std::vector<Alternative> alternatives;  // best first; empty when nothing was recognised
  bool finalResult = false;
};

struct ListenOptions {
  std::chrono::milliseconds listenFor{30000};  // listening ends after this at the latest
  std::chrono::milliseconds pauseFor{5000};    // ...or this long after the speech stopped
  std::string localeId;
};

// One recogniser per process. Every callback runs on the thread that created the recogniser,
// always later than the call that set it up (never inside it); none runs once the recogniser
// is destroyed.
class SpeechRecognizer {
 public:
  using ErrorCallback = std::function<void(const std::string& error)>;
  using StatusCallback = std::function<void(const std::string& status)>;
  using ResultCallback = std::function<void(const RecognitionResult&)>;

  virtual ~SpeechRecognizer() = default;

  // Loads the models off the calling thread; `done` gets whether recognition is usable.
  // `onError` hears of failures while listening ("error_audio", "error_no_source", ...);
  // `onStatus` of "listening", "notListening" and "done".
  virtual void initialize(ErrorCallback onError, StatusCallback onStatus, std::function<void(bool)> done) = 0;
  // The locale the recogniser understands.
  virtual std::optional<std::string> systemLocale() const = 0;
  // Starts listening to the default microphone, ending any earlier listen first. `started`
  // gets an empty text once audio flows, or what went wrong. Partial results come while the
  // tester speaks; a final one with the confidence comes when listening ends.
  virtual void listen(ListenOptions options, ResultCallback onResult,
                      std::function<void(const std::string& error)> started) = 0;
  // Ends the running listen (its final result comes first), then calls `done`.
  virtual void stop(std::function<void()> done) = 0;
};

struct PhraseRecognizerOptions {
  // What the tester is asked to say; words the dictionary does not know make initialisation fail.
  std::string phrase;
  std::string modelDir = "/usr/share/pocketsphinx/model/en-us";
  std::string sourceId;  // "" = the default microphone
};

// Pocketsphinx on 16 kHz mono audio from the sound server.
std::unique_ptr<SpeechRecognizer> createPhraseRecognizer(PhraseRecognizerOptions options);

// The decoding half on its own, fed with samples by the caller (the recogniser's worker, tools
// and tests that read recorded audio).
class PhraseDecoder {
 public:
  static constexpr int kSampleRate = 16000;

  // Null (with `error` set) when the models cannot be loaded or a word of the phrase is unknown.
  static std::unique_ptr<PhraseDecoder> load(const PhraseRecognizerOptions& options, std::string& error);
  virtual ~PhraseDecoder() = default;

  virtual void start() = 0;
  virtual void process(const int16_t* samples, size_t count) = 0;
  // Whether the voice detector hears speech in what was fed so far.
  virtual bool inSpeech() const = 0;
  // The words of the phrase matched so far.
  virtual std::string partialWords() const = 0;
  // Ends the utterance: the phrase with its confidence, or no alternative when the audio did not
  // hold it.
  virtual RecognitionResult finish() = 0;
  // The last finished utterance's evidence for the phrase: its score over the best free
  // sequence of words, per 10 ms frame (nothing when the phrase was not found).
  virtual std::optional<double> lastScoreMargin() const = 0;
};

}  // namespace platform::speech
