/*
 * Tests the logic of the practice wizard with no widgets, by adding events to the bloc and reading
 * its state after each. Time, speech, headset and analytics come from the fakes: the clock moves
 * when a test advances it, and the fake recogniser delivers the words a test makes it say. A
 * microphone test starts with `StartListening`, takes results while it runs and is judged six
 * seconds later, when the bloc stops the recogniser. `runTest` plays that whole course, so the
 * bloc must have been opened before it.
 */
#include <gtest/gtest.h>

#include "support/practice_fakes.h"

using namespace std::chrono_literals;
using testing_support::PracticeFakes;

namespace {

class PracticeBloc : public ::testing::Test {
 protected:
  // A wizard whose recogniser is ready.
  PlaytestPracticeBloc& open() {
    // `emplace` destroys an earlier bloc first, so a test may open again in a loop; references to
    // the old one are then dead.
    bloc_.emplace(fakes_.services());
    bloc_->add(PracticeInitEvent{});
    return *bloc_;
  }
  const PlaytestPracticeState& state() { return bloc_->state(); }
  void tick(int seconds = 1) {
    // Goes second by second, so that a test can look at the state between two ticks.
    for (int i = 0; i < seconds; ++i) fakes_.clock.advance(1s);
  }
  // A test that ends after six seconds with `confidence` as its last result.
  void runTest(std::optional<double> confidence) {
    bloc_->add(StartListening{});
    // 2 + 4 seconds make the six after which the test is judged; the result falls in the middle,
    // while the bloc still listens.
    tick(2);
    if (confidence) fakes_.speech.say("this helps test", *confidence);
    tick(4);
  }

  PracticeFakes fakes_;
  std::optional<PlaytestPracticeBloc> bloc_;
};

}  // namespace

TEST_F(PracticeBloc, OpeningTracksTheViewReadsTheHeadsetAndReadiesSpeech) {
  fakes_.headset.current = HeadsetState::connected;
  open();
  EXPECT_TRUE(fakes_.analytics.has("practice:Viewed Playtest Practice"));
  EXPECT_EQ(state().headsetState, HeadsetState::connected);
  EXPECT_TRUE(state().isAvailable);
  fakes_.headset.report(HeadsetState::disconnected);
  EXPECT_EQ(state().headsetState, HeadsetState::disconnected);
  fakes_.headset.report(HeadsetState::next);
  EXPECT_EQ(state().headsetState, HeadsetState::next);
}

TEST_F(PracticeBloc, AFailingHeadsetQueryStillListensForChanges) {
  // An empty `current` makes the fake's query fail. The state then stays at disconnected, but the
  // listener must be set all the same, or a headset plugged in later would go unseen.
  fakes_.headset.current.reset();
  open();
  EXPECT_EQ(state().headsetState, HeadsetState::disconnected);
  ASSERT_TRUE(fakes_.headset.listener);
  fakes_.headset.report(HeadsetState::connected);
  EXPECT_EQ(state().headsetState, HeadsetState::connected);
}

TEST_F(PracticeBloc, TheTestIsJudgedOnItsLastResultAtSixSeconds) {
  struct Case {
    std::optional<double> confidence;
    bool passes;
  };
  // The confidence must be above 0.6: 0.6 itself fails and 0.61 passes. No result at all counts as
  // a failure, like 0.0.
  for (const Case c :
       {Case{0.6, false}, Case{0.61, true}, Case{std::nullopt, false}, Case{0.0, false}, Case{1.0, true}}) {
    SCOPED_TRACE(c.confidence ? std::to_string(*c.confidence) : "no result");
    // The fakes outlive each bloc, so a success tracked for 0.61 would still be there when the
    // next case expects none.
    fakes_.analytics.events.clear();
    open();
    runTest(c.confidence);
    if (c.passes) {
      EXPECT_EQ(state().listeningState, ListeningState::completed);
      // The display ends at five although the test took six seconds: the sixth tick stops the test
      // and is not shown.
      EXPECT_EQ(state().elapsed, 5s);
      EXPECT_EQ(state().recognizedWords, "this helps test");
      EXPECT_EQ(state().audioErrorMsg, "");
      EXPECT_TRUE(fakes_.analytics.has("practice:Playtest practice mic test successful"));
    } else {
      EXPECT_EQ(state().listeningState, ListeningState::idle);
      EXPECT_EQ(state().elapsed, 0s);
      EXPECT_EQ(state().recognizedWords, "");
      EXPECT_EQ(state().audioErrorMsg, "Audio unclear. Please try again!");
      EXPECT_FALSE(fakes_.analytics.has("practice:Playtest practice mic test successful"));
    }
    EXPECT_EQ(fakes_.clock.pendingTimers(), 0u);
  }
}

TEST_F(PracticeBloc, TheFinalResultDeliveredWhileStoppingCounts) {
  open();
  bloc_->add(StartListening{});
  SpeechRecognitionResult final;
  final.finalResult = true;
  final.alternatives.push_back({"this helps test microphone clarity and audio quality", 0.9});
  // The fake hands this over when the bloc calls stop, and nothing was said before. A bloc that
  // judged before stopping would see no result and fail the test.
  fakes_.speech.finalOnStop = final;
  tick(6);
  EXPECT_EQ(state().listeningState, ListeningState::completed);
  EXPECT_EQ(state().recognizedWords, "this helps test microphone clarity and audio quality");
}

TEST_F(PracticeBloc, TheTickerCountsToFiveThenStops) {
  open();
  bloc_->add(StartListening{});
  EXPECT_EQ(state().listeningState, ListeningState::listening);
  EXPECT_EQ(fakes_.speech.lastLocale, "en_US");
  std::vector<std::chrono::milliseconds> shown;
  // Records the time at each state change, so a brief six between two ticks would be caught as
  // well.
  QObject::connect(&*bloc_, &BlocSignals::stateChanged, [&] { shown.push_back(state().elapsed); });
  for (int s = 1; s <= 5; ++s) {
    tick();
    EXPECT_EQ(state().elapsed, std::chrono::seconds(s));
    EXPECT_EQ(fakes_.speech.stopCalls, 0);
  }
  tick();
  EXPECT_EQ(fakes_.speech.stopCalls, 1);
  EXPECT_LE(*std::max_element(shown.begin(), shown.end()), 5s);
  // Three more seconds pass to show that the ticker has ended and does not stop the recogniser
  // again.
  tick(3);
  EXPECT_EQ(fakes_.speech.stopCalls, 1);
}

TEST_F(PracticeBloc, StartingAgainMidTestRestartsTheClock) {
  fakes_.speech.locale = "en_GB";
  open();
  bloc_->add(StartListening{});
  tick(3);
  // Three seconds in, the count starts over. Had the first ticker lived on, it would reach its
  // sixth second three ticks later and stop the recogniser within the five ticks below.
  bloc_->add(StartListening{});
  EXPECT_EQ(fakes_.speech.listenCalls, 2);
  EXPECT_EQ(fakes_.speech.lastLocale, "en_GB");
  tick(5);
  EXPECT_EQ(state().elapsed, 5s);
  EXPECT_EQ(fakes_.speech.stopCalls, 0);
  tick();
  EXPECT_EQ(fakes_.speech.stopCalls, 1);
}

TEST_F(PracticeBloc, ResetEndsTheTestWithoutAMessageAndNoStopFollows) {
  open();
  bloc_->add(StartListening{});
  tick(2);
  bloc_->add(ResetListening{});
  EXPECT_EQ(state().listeningState, ListeningState::idle);
  EXPECT_EQ(state().elapsed, 0s);
  EXPECT_EQ(state().audioErrorMsg, "");
  // This one stop comes from the reset itself; the ten seconds after it run well past the sixth,
  // where a forgotten ticker would add a second.
  EXPECT_EQ(fakes_.speech.stopCalls, 1);
  tick(10);
  EXPECT_EQ(fakes_.speech.stopCalls, 1);
  EXPECT_EQ(state().audioErrorMsg, "");
}

TEST_F(PracticeBloc, APassedTestThatIsResetDoesNotPassTheNextOne) {
  open();
  runTest(0.9);
  ASSERT_EQ(state().listeningState, ListeningState::completed);
  bloc_->add(ResetListening{});
  EXPECT_EQ(state().listeningState, ListeningState::idle);

  // No speech at all in the next test.
  runTest(std::nullopt);
  EXPECT_EQ(state().listeningState, ListeningState::idle);
  EXPECT_EQ(state().audioErrorMsg, "Audio unclear. Please try again!");

  // Listening cannot start: the test fails at once.
  runTest(0.9);
  bloc_->add(ResetListening{});
  fakes_.speech.failListen = true;
  bloc_->add(StartListening{});
  EXPECT_EQ(state().listeningState, ListeningState::idle);
  EXPECT_EQ(state().audioErrorMsg, "Audio unclear. Please try again!");
  EXPECT_EQ(state().confidence, 0.0);
  EXPECT_EQ(fakes_.clock.pendingTimers(), 0u);
}

TEST_F(PracticeBloc, ResultsOfAnEndedTestAreIgnored) {
  open();
  runTest(0.9);
  ASSERT_EQ(state().listeningState, ListeningState::completed);
  // A copy of the first test's callback, kept so that it can still be called after the bloc has
  // moved on.
  auto lateResult = fakes_.speech.onResult;
  SpeechRecognitionResult late;
  late.alternatives.push_back({"quality", 0.1});
  lateResult(late);
  EXPECT_EQ(state().listeningState, ListeningState::completed);
  EXPECT_EQ(state().recognizedWords, "this helps test");

  // A result of the previous test arriving during the next one.
  bloc_->add(ResetListening{});
  bloc_->add(StartListening{});
  // The bloc is listening again here, so its state alone cannot tell the old result from a new
  // one; it has to know which test the callback belongs to.
  lateResult(late);
  EXPECT_EQ(state().recognizedWords, "");
  EXPECT_EQ(state().confidence, 0.0);
}

TEST_F(PracticeBloc, StepsChecklistAndAvailability) {
  fakes_.speech.available = false;
  open();
  EXPECT_FALSE(state().isAvailable);
  bloc_->add(StartListening{});
  EXPECT_EQ(fakes_.speech.listenCalls, 0);
  EXPECT_EQ(state().listeningState, ListeningState::idle);
  EXPECT_EQ(fakes_.clock.pendingTimers(), 0u);

  // The steps count from 0, and a press on the last one, 2, stays there.
  for (int expected : {1, 2, 2}) {
    bloc_->add(NextStepPressed{});
    EXPECT_EQ(state().currentStep, expected);
  }

  fakes_.analytics.events.clear();
  bloc_->add(ToggleHeadphonesConnected{true});
  bloc_->add(ToggleQuietSpaceFound{true});
  EXPECT_TRUE(state().headphonesConnected && state().quietSpaceFound);
  bloc_->add(ToggleHeadphonesConnected{false});
  bloc_->add(ToggleQuietSpaceFound{false});
  EXPECT_FALSE(state().headphonesConnected || state().quietSpaceFound);
  // Four toggles give two events: ticking a box is tracked, clearing it is not.
  EXPECT_EQ(fakes_.analytics.events, (std::vector<std::string>{"practice:Playtest practice headphone validated",
                                                               "practice:Playtest practice quiet space validated"}));
}

TEST_F(PracticeBloc, InitialisationErrorsResetTheTestOnlyWhileInitialising) {
  // Holds the recogniser's answer open, so that the error arrives while initialising is still
  // under way.
  fakes_.speech.holdInitialize = true;
  open();
  fakes_.speech.onError("error_audio");
  EXPECT_EQ(state().audioErrorMsg, "Audio unclear. Please try again!");
  EXPECT_FALSE(state().isAvailable);
  fakes_.speech.initAnswer.resolve(true);
  EXPECT_TRUE(state().isAvailable);

  bloc_->add(StartListening{});
  fakes_.speech.onError("error_audio");  // only logged now
  EXPECT_EQ(state().listeningState, ListeningState::listening);
  EXPECT_EQ(state().audioErrorMsg, "");
  EXPECT_TRUE(state().isAvailable);
}

TEST_F(PracticeBloc, ClosingMidTestStopsTheTickerAndTheRecogniser) {
  open();
  bloc_->add(StartListening{});
  tick(2);
  // Kept because it is called again after the bloc is destroyed; the callback must then notice
  // that its bloc is gone instead of touching it.
  auto onResult = fakes_.speech.onResult;
  bloc_->close();
  EXPECT_EQ(fakes_.clock.pendingTimers(), 0u);
  EXPECT_EQ(fakes_.speech.stopCalls, 1);
  fakes_.speech.say("late", 0.9);
  bloc_.reset();
  onResult(SpeechRecognitionResult{});  // the wizard is gone: nothing happens
  fakes_.headset.report(HeadsetState::connected);
}
