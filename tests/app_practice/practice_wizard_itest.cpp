/*
 * Drives the practice wizard's bloc against the platform's speech recogniser and headset source
 * and checks the state it ends in after speech, a tone, silence and a change of output device. A
 * test calls open() first, which builds the bloc and waits until it is available, and then
 * runTest(), which uses that same bloc. Waiting goes through QTest::qWaitFor because the bloc's
 * events and signals need the Qt event loop to run meanwhile.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/practice/playtest_practice_bloc.h"
#include "speech_samples.h"
#include "support/practice_fakes.h"
#include "testbed_pulse.h"

using namespace testing_support;

namespace {

// The wizard on the real recogniser and headset source of the test bed, in real time.
class PracticeWizardOnTestbed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onTestbedPulse()) GTEST_SKIP() << "needs the test bed's sound server";
  }
  // Must come before runTest(), which dereferences bloc_. The 20 seconds leave room for the real
  // recogniser to become available.
  PlaytestPracticeBloc& open() {
    bloc_.emplace(PracticeServices{*speech_, *headset_, permissions_, analytics_, Clock::system()});
    bloc_->add(PracticeInitEvent{});
    EXPECT_TRUE(QTest::qWaitFor([&] { return bloc_->state().isAvailable; }, 20000));
    return *bloc_;
  }
  // Runs one microphone test; `mic` starts playing once listening runs, as a tester speaks
  // after pressing the button.
  void runTest(PlayingMicrophone* mic) {
    QMetaObject::Connection playing;
    if (mic)
      playing = QObject::connect(&*bloc_, &BlocSignals::stateChanged, [&] {
        // Connected before StartListening is added, so the change to listening cannot be missed
        // and the start of the phrase is not lost.
        if (bloc_->state().listeningState == ListeningState::listening) mic->play();
      });
    bloc_->add(StartListening{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bloc_->state().listeningState == ListeningState::listening; }, 5000));
    // The test ends on its own after six seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bloc_->state().listeningState != ListeningState::listening; }, 15000));
    // The lambda refers to this call's `mic` parameter, so it must not outlive the call.
    QObject::disconnect(playing);
  }

  std::unique_ptr<SpeechToText> speech_ = createPlatformSpeechToText();
  std::unique_ptr<HeadsetEventSource> headset_ = createPlatformHeadsetEventSource();
  DesktopPermissionService permissions_;
  RecordingAnalytics analytics_;
  // Declared last and so destroyed first, while the services it was built from still exist.
  std::optional<PlaytestPracticeBloc> bloc_;
};

}  // namespace

TEST_F(PracticeWizardOnTestbed, TheSpokenPhrasePassesTheMicrophoneTest) {
  PlayingMicrophone mic({"-i", QString::fromStdString(speechFixture("test_phrase.wav"))});
  ASSERT_TRUE(mic.ok());
  auto& bloc = open();
  runTest(&mic);
  EXPECT_EQ(bloc.state().listeningState, ListeningState::completed);
  EXPECT_EQ(bloc.state().recognizedWords, "this helps test microphone clarity and audio quality");
  EXPECT_GT(bloc.state().confidence, 0.6);
  // A passed test keeps its elapsed time at five seconds, whereas a failed one goes back to zero.
  EXPECT_EQ(bloc.state().elapsed, std::chrono::seconds(5));
  EXPECT_TRUE(analytics_.has("practice:Playtest practice mic test successful"));
}

TEST_F(PracticeWizardOnTestbed, AToneOrSilenceFailsAsUnclearAudio) {
  auto& bloc = open();
  {
    SCOPED_TRACE("the test bed's microphone tone");
    // No player is passed, so the recogniser hears what the test bed's microphone gives by itself.
    runTest(nullptr);
    EXPECT_EQ(bloc.state().listeningState, ListeningState::idle);
    EXPECT_EQ(bloc.state().audioErrorMsg, "Audio unclear. Please try again!");
    EXPECT_EQ(bloc.state().elapsed, std::chrono::seconds(0));
  }
  {
    SCOPED_TRACE("a silent microphone");
    PlayingMicrophone mic({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono"});
    ASSERT_TRUE(mic.ok());
    runTest(&mic);
    EXPECT_EQ(bloc.state().listeningState, ListeningState::idle);
    EXPECT_EQ(bloc.state().audioErrorMsg, "Audio unclear. Please try again!");
  }
}

TEST_F(PracticeWizardOnTestbed, TheHeadsetStateFollowsHeadphonesOnTheTestbed) {
  auto& bloc = open();
  // open() waits only for availability; the analytics event may follow a little later.
  ASSERT_TRUE(QTest::qWaitFor([&] { return analytics_.has("practice:Viewed Playtest Practice"); }, 1000));
  DefaultDeviceScope sinkScope("sink");
  PulseModule headphones({"module-remap-sink", "sink_name=vorla_test_headphones", "master=testbed_speakers",
                          "sink_properties='device.description=Test_Headphones device.form_factor=headphone'"});
  ASSERT_TRUE(headphones.ok());
  ASSERT_TRUE(sinkScope.set("vorla_test_headphones"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bloc.state().headsetState == HeadsetState::connected; }, 10000));
  // Unloading removes the default sink itself, which the wizard must notice as headphones being
  // taken away.
  headphones.unload();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bloc.state().headsetState == HeadsetState::disconnected; }, 10000));
}
