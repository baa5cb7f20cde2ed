/*
 * Feeds recorded and generated sounds to a phrase decoder in microphone-sized blocks and checks
 * that only the expected phrase scores above 0.6. A table pairs each sound with the verdict it
 * must get, and one loop runs them all. The decoder is loaded once for the suite and reused, so
 * each sound is bracketed by start() and finish(), and the score margin is read after finish(). A
 * separate test covers loads that must fail with a message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/speech/speech_recognizer.h"
#include "speech_samples.h"

using namespace testing_support;
using platform::speech::PhraseDecoder;

namespace {

platform::speech::PhraseRecognizerOptions options(const char* phrase, const char* modelDir = nullptr) {
  platform::speech::PhraseRecognizerOptions o;
  o.phrase = phrase;
  if (modelDir) o.modelDir = modelDir;
  return o;
}

std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the microphone test sees: a moment of room before and after the sound.
std::vector<int16_t> inRoom(const std::vector<int16_t>& sound) {
  // The lead-in is 16000 samples and the tail 24000, so a five-second tone of 80000 samples
  // becomes 120000. The three seeds differ so that the noise does not repeat itself.
  return noise(1, 60, 1) + mix(sound, noise(double(sound.size()) / kSpeechRate, 60, 2)) + noise(1.5, 60, 3);
}

// The samples are built by a function, so a sound is read or generated only when the loop reaches
// it.
struct Sample {
  const char* name;
  std::vector<int16_t> (*samples)();
  bool passes;
};

const Sample kSamples[] = {
    {"test phrase", [] { return inRoom(readWav(speechFixture("test_phrase.wav"))); }, true},
    {"test phrase over a tone",
     [] {
       auto s = readWav(speechFixture("test_phrase.wav"));
       return inRoom(mix(s, tone(double(s.size()) / kSpeechRate, 440, 3000)));
     },
     true},
    {"test phrase in a noisy room",
     [] {
       auto s = readWav(speechFixture("test_phrase.wav"));
       return inRoom(mix(s, noise(double(s.size()) / kSpeechRate, 1500, 4)));
     },
     true},
    {"another phrase", [] { return inRoom(readWav(speechFixture("other_phrase.wav"))); }, false},
    {"tone", [] { return inRoom(tone(5)); }, false},
    {"silence", [] { return inRoom(std::vector<int16_t>(5 * kSpeechRate, 0)); }, false},
    {"loud noise", [] { return inRoom(noise(5, 6000, 5)); }, false},
};

class PhraseDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // The static pointer takes ownership here, and TearDownTestSuite deletes it.
    decoder_ = PhraseDecoder::load(options(kTestPhrase), error).release();
    ASSERT_NE(decoder_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete decoder_;
    decoder_ = nullptr;
  }
  static PhraseDecoder* decoder_;
};
PhraseDecoder* PhraseDecoderTest::decoder_ = nullptr;

}  // namespace

// The microphone test passes above 0.6: only the spoken phrase may get there.
TEST_F(PhraseDecoderTest, OnlyTheSpokenPhraseIsConfidentlyRecognised) {
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.name);
    const auto audio = sample.samples();
    ASSERT_FALSE(audio.empty());
    decoder_->start();
    bool heardSpeech = false;
    for (size_t at = 0; at < audio.size(); at += 800) {  // 50 ms blocks, as from the microphone
      // The last block may be shorter: 2000 samples go in as 800, 800 and 400.
      decoder_->process(audio.data() + at, std::min<size_t>(800, audio.size() - at));
      // Latched, because the noise after the phrase may end the speech state before the loop does.
      heardSpeech = heardSpeech || decoder_->inSpeech();
      EXPECT_NO_THROW(decoder_->partialWords());
    }
    const auto result = decoder_->finish();
    ASSERT_TRUE(result.finalResult);
    // No alternative counts as zero confidence, so a rejected sound may yield either nothing or a
    // low score.
    const double confidence = result.alternatives.empty() ? 0.0 : result.alternatives[0].confidence;
    const auto margin = decoder_->lastScoreMargin();
    std::printf("%-30s confidence %.3f margin %s\n", sample.name, confidence,
                margin ? std::to_string(*margin).c_str() : "none");
    if (sample.passes) {
      EXPECT_TRUE(heardSpeech);
      ASSERT_EQ(result.alternatives.size(), 1u);
      EXPECT_EQ(result.alternatives[0].words, "this helps test microphone clarity and audio quality");
      EXPECT_GT(confidence, 0.6);
    } else {
      EXPECT_LE(confidence, 0.6);
    }
  }
}

TEST(PhraseDecoder, UnknownWordsOrMissingModelsAreRefused) {
  std::string error;
  EXPECT_EQ(PhraseDecoder::load(options("this is zzqxvword"), error), nullptr);
  EXPECT_FALSE(error.empty());
  // Cleared so that the first failure's message cannot satisfy the second check.
  error.clear();
  EXPECT_EQ(PhraseDecoder::load(options(kTestPhrase, "/nonexistent/models"), error), nullptr);
  EXPECT_FALSE(error.empty());
}
