// The phrase decoder: two pocketsphinx decoders hear the same audio. One knows only the test
// phrase, the other any sequence of common words (the phrase's own among them). The phrase's
// confidence is its posterior against that free alternative: the score margin per frame,
// through a logistic curve calibrated on recorded samples.

#include <pocketsphinx.h>

#include <cctype>
#include <cmath>
#include <set>
#include <sstream>

#include "platform/speech/speech_recognizer.h"

namespace platform::speech {
namespace {

// The margin (score units per 10 ms frame) at which the phrase counts as even odds, and how
// fast the odds grow with it. Spoken phrases measured 20-30 per frame (clean, accented voice,
// fast, slow, muffled, noisy); audio that does not hold the phrase gives no phrase path at all.
constexpr double kEvenMargin = 10.0;
constexpr double kMarginScale = 4.0;

// Words the free alternative may use besides the phrase's own.
constexpr const char* kCommonWords[] = {
    "the",  "a",     "i",     "to",    "and",   "of",    "you", "it",     "is",   "in",  "that", "what", "we",
    "this", "oh",    "hello", "game",  "play",  "yes",   "no",  "ready",  "now",  "can", "do",   "go",   "like",
    "good", "fun",   "here",  "maybe", "not",   "sure",  "so",  "right",  "see",  "how", "one",  "two",  "three",
    "my",   "sound", "hear",  "well",  "think", "there", "was", "really", "with", "for", "on",   "at",   "be",
    "have", "just",  "get",   "out",   "up",    "me",    "all", "but",    "test", "if",  "are",  "they", "some"};

std::vector<std::string> wordsOf(const std::string& phrase) {
  std::vector<std::string> words;
  std::string word;
  for (char c : phrase) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) || c == '\'') {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string join(const std::vector<std::string>& words, const char* separator) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : separator) + w;
  return out;
}

struct DecoderDeleter {
  void operator()(ps_decoder_t* d) const { ps_free(d); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

Decoder makeDecoder(const PhraseRecognizerOptions& o, const std::string& grammar, std::string& error) {
  const std::string hmm = o.modelDir + "/en-us";
  const std::string dict = o.modelDir + "/cmudict-en-us.dict";
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
  if (!config) {
    error = "the speech models in " + o.modelDir + " cannot be read";
    return nullptr;
  }
  Decoder decoder(ps_init(config));
  cmd_ln_free_r(config);  // the decoder holds its own reference
  if (!decoder) {
    error = "the speech models in " + o.modelDir + " cannot be loaded";
    return nullptr;
  }
  if (ps_set_jsgf_string(decoder.get(), "utterance", grammar.c_str()) < 0 ||
      ps_set_search(decoder.get(), "utterance") < 0) {
    error = "the speech grammar was refused";
    return nullptr;
  }
  return decoder;
}

class PocketsphinxPhraseDecoder final : public PhraseDecoder {
 public:
  PocketsphinxPhraseDecoder(Decoder phrase, Decoder free) : phrase_(std::move(phrase)), free_(std::move(free)) {}

  void start() override {
    ps_start_utt(phrase_.get());
    ps_start_utt(free_.get());
    running_ = true;
  }

  void process(const int16_t* samples, size_t count) override {
    if (!running_ || count == 0) return;
    ps_process_raw(phrase_.get(), samples, count, FALSE, FALSE);
    ps_process_raw(free_.get(), samples, count, FALSE, FALSE);
  }

  bool inSpeech() const override { return running_ && ps_get_in_speech(phrase_.get()) != 0; }

  std::string partialWords() const override {
    if (!running_) return {};
    int32 score = 0;
    const char* hyp = ps_get_hyp(phrase_.get(), &score);
    return hyp ? hyp : "";
  }

  RecognitionResult finish() override {
    RecognitionResult result;
    result.finalResult = true;
    lastMargin_.reset();
    if (!running_) return result;
    running_ = false;
    ps_end_utt(phrase_.get());
    ps_end_utt(free_.get());
    int32 phraseScore = 0;
    int32 freeScore = 0;
    const char* phrase = ps_get_hyp(phrase_.get(), &phraseScore);
    const char* free = ps_get_hyp(free_.get(), &freeScore);
    const int frames = ps_get_n_frames(phrase_.get());
    if (!phrase || !*phrase || frames <= 0) return result;
    // Without any free path the phrase is the only reading of the audio.
    const double margin = (free && *free) ? double(phraseScore - freeScore) / frames : kEvenMargin + 10 * kMarginScale;
    lastMargin_ = margin;
    const double confidence = 1.0 / (1.0 + std::exp(-(margin - kEvenMargin) / kMarginScale));
    result.alternatives.push_back({phrase, confidence});
    return result;
  }

  std::optional<double> lastScoreMargin() const override { return lastMargin_; }

 private:
  Decoder phrase_;
  Decoder free_;
  bool running_ = false;
  std::optional<double> lastMargin_;
};

std::unique_ptr<PhraseDecoder> loadPocketsphinx(const PhraseRecognizerOptions& options, std::string& error) {
  const auto words = wordsOf(options.phrase);
  if (words.empty()) {
    error = "there is no phrase to listen for";
    return nullptr;
  }
  std::set<std::string> vocabulary(std::begin(kCommonWords), std::end(kCommonWords));
  vocabulary.insert(words.begin(), words.end());
  const std::string phraseGrammar = "#JSGF V1.0;\ngrammar phrase;\npublic <utterance> = " + join(words, " ") + ";\n";
  const std::string freeGrammar = "#JSGF V1.0;\ngrammar free;\npublic <utterance> = <word>+;\n<word> = " +
                                  join({vocabulary.begin(), vocabulary.end()}, " | ") + ";\n";
  auto phrase = makeDecoder(options, phraseGrammar, error);
  if (!phrase) return nullptr;
  auto free = makeDecoder(options, freeGrammar, error);
  if (!free) return nullptr;
  return std::make_unique<PocketsphinxPhraseDecoder>(std::move(phrase), std::move(free));
}

}  // namespace
}  // namespace platform::speech

extern "C" __attribute__((visibility("default"))) platform::speech::PhraseDecoder* vorla_speech_load_decoder(
    const platform::speech::PhraseRecognizerOptions& options, std::string& error) {
  return platform::speech::loadPocketsphinx(options, error).release();
}
