#include <gtest/gtest.h>

#include <QTest>

#include "app/practice/pages/playtest_practice_model.h"
#include "app/practice/pages/playtest_practice_page.h"
#include "app/practice/practice_pages.h"
#include "app/practice/widgets/connect_headphones_dialog.h"
#include "app/practice/widgets/practice_widgets.h"
#include "app/common/form_controls.h"
#include "app_local/support/scratch_store.h"
#include "support/practice_fakes.h"

using namespace std::chrono_literals;
using testing_support::PracticeFakes;

TEST(PracticeModel, StepButtonAndStatusFollowTheState) {
  struct Case {
    int step;
    bool headphones, quiet;
    ListeningState listening;
    const char* label;
    bool enabled;
  };
  const Case cases[] = {
      {0, false, false, ListeningState::idle, "Next Step", false},
      {0, true, false, ListeningState::idle, "Next Step", false},
      {0, false, true, ListeningState::idle, "Next Step", false},
      {0, true, true, ListeningState::idle, "Next Step", true},
      {1, true, true, ListeningState::idle, "Next Step", false},
      {1, true, true, ListeningState::listening, "Next Step", false},
      {1, true, true, ListeningState::completed, "Next Step", true},
      {2, false, false, ListeningState::idle, "Start Playtesting", true},
  };
  for (const Case& c : cases) {
    PlaytestPracticeState s;
    s.currentStep = c.step;
    s.headphonesConnected = c.headphones;
    s.quietSpaceFound = c.quiet;
    s.listeningState = c.listening;
    const auto button = practice_view::floatingButton(s);
    EXPECT_EQ(button.label, c.label) << c.step;
    EXPECT_EQ(button.enabled, c.enabled) << c.step << c.headphones << c.quiet << int(c.listening);
  }

  EXPECT_EQ(getRecordingStatusInfo(ListeningState::idle).label, "Ready to Record");
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::idle).colour, QColor::fromRgba(0xFF5A5A5A));
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::listening).label, "Recording");
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::listening).colour, QColor::fromRgba(0xFFD16862));
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::completed).label, "Complete");
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::completed).colour, QColor::fromRgba(0xFF4BAD4F));

  EXPECT_EQ(practice_view::clockText(0s), "00:00");
  EXPECT_EQ(practice_view::clockText(5s), "00:05");
  EXPECT_EQ(practice_view::clockText(75s), "01:15");

  PlaytestPracticeState s;
  EXPECT_EQ(practice_view::testButtonLabel(s), "Start Recording");
  EXPECT_EQ(practice_view::testTextBox(s).text, "This helps test microphone clarity and audio quality");
  s.listeningState = ListeningState::listening;
  EXPECT_EQ(practice_view::testButtonLabel(s), "Reset");
  EXPECT_EQ(practice_view::testTextBox(s).text, "This helps test microphone clarity and audio quality");
  s.isAvailable = true;
  EXPECT_EQ(practice_view::testTextBox(s).text, "Speak now...");
  s.recognizedWords = "this helps";
  EXPECT_EQ(practice_view::testTextBox(s).text, "this helps");
  EXPECT_TRUE(practice_view::testTextBox(s).active);
}

namespace {

// The wizard opened through the navigator, as the splash page opens it, over fake services and
// a real store.
class PracticePage : public testing_support::ScratchStore {
 protected:
  void SetUp() override {
    ScratchStore::SetUp();
    host_.resize(1280, 800);
    navigator().attach(&host_);
    registerPracticePages(navigator(), fakes_.services());
  }
  Navigator& navigator() { return graph_->services().navigator(); }
  PlaytestPracticePage& open(bool isFromEditProfile = false) {
    navigator().pushNamedAndRemoveAll("PlaytestPracticePage", QVariantMap{{"isFromEditProfile", isFromEditProfile}});
    host_.show();
    QCoreApplication::processEvents();
    return *qobject_cast<PlaytestPracticePage*>(navigator().currentPage());
  }
  SttStatus storedStatus() { return testing_support::await(prefs().getSttStatus()); }
  ConnectHeadphonesDialog* dialog(PlaytestPracticePage& page) { return page.view().headphonesDialog(); }
  int openDialogs() { return host_.findChildren<ConnectHeadphonesDialog*>().size(); }

  PracticeFakes fakes_;
  QWidget host_;
};

}  // namespace

TEST_F(PracticePage, OpeningStoresInProgressAndTheLastStepLeavesForTheShell) {
  for (bool fromEditProfile : {false, true}) {
    fakes_.headset.current = HeadsetState::connected;
    auto& page = open(fromEditProfile);
    EXPECT_EQ(storedStatus(), SttStatus::inProgress);
    EXPECT_EQ(dialog(page), nullptr);
    auto& bloc = page.bloc();
    bloc.add(NextStepPressed{});
    bloc.add(NextStepPressed{});
    ASSERT_EQ(page.view().floatingButton()->text(), "Start Playtesting");
    QTest::mouseClick(page.view().floatingButton(), Qt::LeftButton);
    EXPECT_EQ(storedStatus(), SttStatus::completed);
    EXPECT_EQ(navigator().pages(), std::vector<std::string>{"BottomNavPage"});
    const QVariantMap args = navigator().currentRoute()->arguments();
    EXPECT_EQ(args.value("routeFrom").toString(), fromEditProfile ? "Update profile" : "Create profile");
    EXPECT_EQ(args.value("requestId").toInt(), 0);
  }
}

TEST_F(PracticePage, StepButtonTracksAndAdvancesOnlyWhenEnabled) {
  fakes_.headset.current = HeadsetState::connected;
  auto& page = open();
  auto* next = page.view().floatingButton();
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(page.bloc().state().currentStep, 0);
  auto* headphones = page.view().headphonesOption();
  headphones->setFocus();
  QTest::keyClick(headphones, Qt::Key_Space);
  EXPECT_TRUE(page.bloc().state().headphonesConnected);
  EXPECT_TRUE(headphones->value());
  QTest::keyClick(headphones, Qt::Key_Tab);  // reading order: on to the next row
  EXPECT_TRUE(QApplication::focusWidget() != headphones);
  page.bloc().add(ToggleQuietSpaceFound{true});
  fakes_.analytics.events.clear();
  next->setFocus();
  QTest::keyClick(next, Qt::Key_Return);
  EXPECT_EQ(page.bloc().state().currentStep, 1);
  EXPECT_EQ(fakes_.analytics.events,
            (std::vector<std::string>{"cta:Playtest practice/Next/Mic testing screen",
                                      "practice:Viewed mic testing screen"}));

  // The test button starts and resets the microphone test.
  fakes_.analytics.events.clear();
  QTest::mouseClick(page.view().testButton(), Qt::LeftButton);
  EXPECT_EQ(page.bloc().state().listeningState, ListeningState::listening);
  EXPECT_EQ(page.view().testButton()->text(), "Reset");
  QTest::mouseClick(page.view().testButton(), Qt::LeftButton);
  EXPECT_EQ(page.bloc().state().listeningState, ListeningState::idle);
  EXPECT_EQ(fakes_.analytics.events,
            (std::vector<std::string>{"cta:Playtest practice/Start recording/Mic testing record",
                                      "cta:Playtest practice/Reset/Mic testing record"}));
}

// While the test listens the waves beside the microphone move; before and after they hold the
// resting shape.
TEST_F(PracticePage, WavesMoveOnlyWhileListening) {
  fakes_.headset.current = HeadsetState::connected;
  auto& page = open();
  page.bloc().add(ToggleHeadphonesConnected{true});
  page.bloc().add(ToggleQuietSpaceFound{true});
  page.bloc().add(NextStepPressed{});
  ASSERT_EQ(page.bloc().state().currentStep, 1);
  WaveformView* wave = page.view().waveforms()[0];
  ASSERT_TRUE(QTest::qWaitForWindowExposed(wave->window()));
  ASSERT_TRUE(wave->isVisible());
  const QImage still = wave->grab().toImage();
  EXPECT_FALSE(wave->isAnimated());

  QTest::mouseClick(page.view().testButton(), Qt::LeftButton);
  ASSERT_EQ(page.bloc().state().listeningState, ListeningState::listening);
  for (WaveformView* w : page.view().waveforms()) EXPECT_TRUE(w->isAnimated());
  // Two moments of the wave a quarter cycle apart are two different pictures, and neither is
  // the still one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return wave->phase() > 0.1 && wave->phase() < 0.3; }, 3000));
  const QImage first = wave->grab().toImage();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wave->phase() > 0.5 && wave->phase() < 0.7; }, 3000));
  const QImage later = wave->grab().toImage();
  EXPECT_NE(first, later);
  EXPECT_NE(first, still);

  QTest::mouseClick(page.view().testButton(), Qt::LeftButton);  // Reset
  ASSERT_EQ(page.bloc().state().listeningState, ListeningState::idle);
  for (WaveformView* w : page.view().waveforms()) EXPECT_FALSE(w->isAnimated());
  EXPECT_EQ(wave->grab().toImage(), still);
}

TEST_F(PracticePage, NoHeadsetOpensOneDialogThatNextClosesOnceConnected) {
  auto& page = open();
  ASSERT_NE(dialog(page), nullptr);
  EXPECT_TRUE(fakes_.analytics.has("popup:Connect headphones/Playtest practice"));
  auto* d = dialog(page);
  EXPECT_FALSE(d->nextButton()->isEnabled());
  QTest::keyClick(d, Qt::Key_Escape);  // refused
  EXPECT_TRUE(d->isVisible());

  fakes_.headset.report(HeadsetState::connected);
  EXPECT_TRUE(d->nextButton()->isEnabled());
  fakes_.headset.report(HeadsetState::disconnected);
  fakes_.headset.report(HeadsetState::connected);
  EXPECT_EQ(openDialogs(), 1);
  QTest::mouseClick(d->nextButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog(page), nullptr);
  EXPECT_EQ(page.bloc().state().headsetState, HeadsetState::connected);
  EXPECT_TRUE(fakes_.analytics.has("cta:Playtest practice/Next/"));

  // Unplugged later: asked again.
  fakes_.headset.report(HeadsetState::disconnected);
  ASSERT_NE(dialog(page), nullptr);
  EXPECT_FALSE(dialog(page)->nextButton()->isEnabled());

  // The wizard replaced by another page takes its dialog along.
  navigator().pushNamedAndRemoveAll("LoginPage");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(openDialogs(), 0);
}

TEST_F(PracticePage, SkipStoresCompletedAndLeavesTheWizardForGood) {
  auto& page = open();
  QPointer<PlaytestPracticePage> wizard(&page);
  auto* d = dialog(page);
  ASSERT_NE(d, nullptr);
  QTest::mouseClick(d->skipButton(), Qt::LeftButton);
  // The shell opens once the store has taken the status.
  ASSERT_TRUE(QTest::qWaitFor([&] { return navigator().pages() != std::vector<std::string>{"PlaytestPracticePage"}; }));
  EXPECT_EQ(storedStatus(), SttStatus::completed);
  EXPECT_TRUE(fakes_.analytics.has("cta:Playtest practice/Skip/"));
  EXPECT_EQ(navigator().pages(), std::vector<std::string>{"BottomNavPage"});
  const QVariantMap args = navigator().currentRoute()->arguments();
  EXPECT_EQ(args.value("routeFrom").toString(), "");
  EXPECT_EQ(args.value("requestId").toInt(), 0);
  EXPECT_EQ(args.value("initialTabIndex").toInt(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(wizard.isNull());
  // The headset source may still report; nothing of the wizard shows over the shell.
  fakes_.headset.report(HeadsetState::disconnected);
  EXPECT_EQ(openDialogs(), 0);
}
