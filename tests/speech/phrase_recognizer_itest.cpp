/*
 * Runs the recogniser against the test bed's sound server, from the default microphone to the
 * final result. One helper initialises it, listens, starts the given sound from the listen
 * callback and turns the Qt event loop until a final result arrives. The tests then judge the
 * collected words, confidence and statuses.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "platform/speech/speech_recognizer.h"
#include "speech_samples.h"
#include "testbed_pulse.h"

using namespace platform::speech;
using namespace testing_support;

namespace {

// The optionals tell a callback that never came from one that reported false or an empty error.
// Comparing `started` with an empty string therefore fails if listening was never answered.
struct Heard {
  std::optional<bool> initialised;
  std::optional<std::string> started;
  std::vector<RecognitionResult> results;
  std::vector<std::string> statuses;
  bool finished() const { return !results.empty() && results.back().finalResult; }
};

// Listens to the default microphone of the test bed for `listenFor`, as the microphone test
// does, and gives what the recogniser reported.
Heard listenOnce(std::chrono::milliseconds listenFor, PlayingMicrophone* mic = nullptr) {
  PhraseRecognizerOptions options;
  options.phrase = kTestPhrase;
  auto recognizer = createPhraseRecognizer(options);
  Heard heard;
  recognizer->initialize([](const std::string&) {}, [&](const std::string& s) { heard.statuses.push_back(s); },
                         [&](bool ok) { heard.initialised = ok; });
  // Waiting this way keeps the event loop running, which the callbacks need in order to arrive.
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.initialised.has_value(); }, 20000));
  EXPECT_TRUE(heard.initialised.value_or(false));
  ListenOptions listen;
  listen.listenFor = listenFor;
  listen.localeId = "en_US";
  recognizer->listen(
      listen, [&](const RecognitionResult& r) { heard.results.push_back(r); },
      [&](const std::string& error) {
        heard.started = error;
        // Playing only from this callback keeps the start of the phrase from being spoken before
        // listening was answered.
        if (mic) mic->play();
      });
  // The margin is added to the listening time: six seconds of listening may take up to 16000 ms.
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.finished(); }, int(listenFor.count()) + 10000));
  return heard;
}

// Gives 0 when there is no final result or it has no alternative. An upper-bound check alone would
// accept a missing result, but the wait in listenOnce has already failed the test then.
double finalConfidence(const Heard& heard) {
  if (!heard.finished() || heard.results.back().alternatives.empty()) return 0;
  return heard.results.back().alternatives[0].confidence;
}

}  // namespace

TEST(PhraseRecognizerOnTestbed, TheSpokenPhraseOnTheMicrophoneIsRecognised) {
  if (!onTestbedPulse()) GTEST_SKIP() << "needs the test bed's sound server";
  PlayingMicrophone mic({"-i", QString::fromStdString(speechFixture("test_phrase.wav"))});
  ASSERT_TRUE(mic.ok());
  const Heard heard = listenOnce(std::chrono::seconds(6), &mic);
  EXPECT_EQ(heard.started, std::string());
  ASSERT_TRUE(heard.finished());
  EXPECT_EQ(heard.results.back().alternatives.at(0).words, "this helps test microphone clarity and audio quality");
  EXPECT_GT(finalConfidence(heard), 0.6);
  // Words showed up while the tester was still speaking.
  EXPECT_GE(heard.results.size(), 3u);
  // listenOnce returns once the final result is in, so "done" has to be reported by that time.
  EXPECT_EQ(heard.statuses.front(), "listening");
  EXPECT_EQ(heard.statuses.back(), "done");
}

TEST(PhraseRecognizerOnTestbed, ToneOrSilenceIsNotRecognised) {
  if (!onTestbedPulse()) GTEST_SKIP() << "needs the test bed's sound server";
  {
    SCOPED_TRACE("the test bed's own microphone: a 440 Hz tone");
    // With no microphone passed, nothing is played and the default source is heard as it is.
    const Heard heard = listenOnce(std::chrono::seconds(3));
    EXPECT_EQ(heard.started, std::string());
    EXPECT_LE(finalConfidence(heard), 0.6);
  }
  {
    SCOPED_TRACE("a silent microphone");
    PlayingMicrophone mic({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono"});
    ASSERT_TRUE(mic.ok());
    const Heard heard = listenOnce(std::chrono::seconds(3), &mic);
    EXPECT_EQ(heard.started, std::string());
    EXPECT_LE(finalConfidence(heard), 0.6);
  }
}
