/*
 * Tests the practice wizard as the user sees it: the functions that turn its state into labels and
 * buttons, then the real page opened through the navigator over fake services and a real store.
 * Tests press the page's controls or add events straight to its bloc, and read the outcome from
 * the bloc's state, the widgets, the stored status, the tracked events and the names on the
 * navigator's stack. Adding events directly passes over the button's own conditions, a short way
 * to a later step. The painting tests compare what the window really holds with a fresh rendering,
 * so leftovers of an earlier page or layout show up.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QBackingStore>
#include <array>

#include "app/practice/pages/playtest_practice_model.h"
#include "app/practice/pages/playtest_practice_page.h"
#include "app/practice/practice_pages.h"
#include "app/practice/widgets/connect_headphones_dialog.h"
#include "app/practice/widgets/practice_widgets.h"
#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"
#include "app/theme/practice_theme.h"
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
  // Step 0 needs both boxes ticked and step 1 a completed microphone test. Step 2 asks for
  // nothing, which is why its row has both boxes clear and is still enabled.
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

  // The colours are written alpha first, 0xAARRGGBB, the order `QColor::fromRgba` takes.
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::idle).label, "Ready to Record");
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::idle).colour, QColor::fromRgba(0xFF5A5A5A));
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::listening).label, "Recording");
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::listening).colour, QColor::fromRgba(0xFFD16862));
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::completed).label, "Complete");
  EXPECT_EQ(getRecordingStatusInfo(ListeningState::completed).colour, QColor::fromRgba(0xFF4BAD4F));

  EXPECT_EQ(practice_view::clockText(0s), "00:00");
  EXPECT_EQ(practice_view::clockText(5s), "00:05");
  // 75 seconds carry over into minutes: 1 × 60 + 15.
  EXPECT_EQ(practice_view::clockText(75s), "01:15");

  PlaytestPracticeState s;
  EXPECT_EQ(practice_view::testButtonLabel(s), "Start Recording");
  EXPECT_EQ(practice_view::testTextBox(s).text, "This helps test microphone clarity and audio quality");
  // Listening alone is not enough for "Speak now...": while the recogniser is not available the
  // box keeps the sentence to read. Once it is, the prompt shows until the first words replace it.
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
    PracticeServices services = fakes_.services();
    services.prefs = &prefs();
    services.navigator = &navigator();
    // The services are captured by copy, since the navigator calls this later, after the local
    // variable is gone.
    registerPracticePages(navigator(), [services] { return services; });
    // The shell the wizard leaves for stands in for itself: its tabs would ask a service.
    navigator().registerPage("BottomNavPage", [](const QVariantMap&) { return new QWidget; });
  }
  Navigator& navigator() { return graph_->services().navigator(); }
  // Clears the stack, so the wizard is the one page on it. The reference returned is good as long
  // as the wizard stays there; leaving it deletes the page.
  PlaytestPracticePage& open(bool isFromEditProfile = false) {
    navigator().pushNamedAndRemoveAll("PlaytestPracticePage", QVariantMap{{"isFromEditProfile", isFromEditProfile}});
    host_.show();
    QCoreApplication::processEvents();
    return *qobject_cast<PlaytestPracticePage*>(navigator().currentPage());
  }
  SttStatus storedStatus() { return testing_support::await(prefs().getSttStatus()); }
  // Null while the page has no dialog open.
  ConnectHeadphonesDialog* dialog(PlaytestPracticePage& page) { return page.view().headphonesDialog(); }
  // Counts the dialogs under the window rather than asking the page, so one the page has lost
  // track of is counted too.
  int openDialogs() { return host_.findChildren<ConnectHeadphonesDialog*>().size(); }

  PracticeFakes fakes_;
  QWidget host_;
};

}  // namespace

TEST_F(PracticePage, OpeningStoresInProgressAndTheLastStepLeavesForTheShell) {
  // The second pass starts with "completed" in the store from the first, so it also shows that
  // opening the wizard again sets the status back to in progress.
  for (bool fromEditProfile : {false, true}) {
    fakes_.headset.current = HeadsetState::connected;
    auto& page = open(fromEditProfile);
    EXPECT_EQ(storedStatus(), SttStatus::inProgress);
    EXPECT_EQ(dialog(page), nullptr);
    auto& bloc = page.bloc();
    // The bloc moves on without a ticked checklist or a microphone test; those conditions belong
    // to the button. Two events lead from step 0 to step 2.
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
  // Neither box is ticked yet, so the click must leave the wizard on step 0.
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(page.bloc().state().currentStep, 0);
  auto* headphones = page.view().headphonesOption();
  // Works the row by keyboard: it needs the focus first, and Space then ticks it as a click would.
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
  // The whole list is compared, so a missing, extra or swapped event fails: the press is tracked
  // before the view of the screen it opens.
  EXPECT_EQ(fakes_.analytics.events, (std::vector<std::string>{"cta:Playtest practice/Next/Mic testing screen",
                                                               "practice:Viewed mic testing screen"}));

  // The test button starts and resets the microphone test.
  fakes_.analytics.events.clear();
  // The same button does both jobs: the first press starts the test, the second finds it listening
  // and resets it.
  QTest::mouseClick(page.view().testButton(), Qt::LeftButton);
  EXPECT_EQ(page.bloc().state().listeningState, ListeningState::listening);
  EXPECT_EQ(page.view().testButton()->text(), "Reset");
  QTest::mouseClick(page.view().testButton(), Qt::LeftButton);
  EXPECT_EQ(page.bloc().state().listeningState, ListeningState::idle);
  EXPECT_EQ(fakes_.analytics.events,
            (std::vector<std::string>{"cta:Playtest practice/Start recording/Mic testing record",
                                      "cta:Playtest practice/Reset/Mic testing record"}));
}

// Each control shows the icon of what it does: the microphone by "Find Quiet Space" and on the
// purple "Start Recording", the refresh arrow on the grey "Reset".
TEST_F(PracticePage, ControlsShowTheIconsOfWhatTheyDo) {
  fakes_.headset.current = HeadsetState::connected;
  auto& page = open();
  auto iconOf = [](QWidget* option) { return option->findChild<AssetPicture*>("OptionIcon")->asset(); };
  EXPECT_EQ(iconOf(page.view().headphonesOption()), "assets/images/ic_headphones.svg");
  EXPECT_EQ(iconOf(page.view().quietOption()), "assets/images/ic_microphone.svg");

  // Leads to the second step, where the test button is.
  page.bloc().add(ToggleHeadphonesConnected{true});
  page.bloc().add(ToggleQuietSpaceFound{true});
  page.bloc().add(NextStepPressed{});
  struct Shown {
    QString label, icon;
    QColor fill;
  };
  // Reads the button afresh on each call, so the values from before the press can be set beside
  // those after it.
  auto shown = [&] {
    CustomButton* b = page.view().testButton();
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(b->icon().isNull());
    return Shown{b->text(), b->property("iconAsset").toString(), b->decoration().fill};
  };
  Shown start = shown();
  EXPECT_EQ(start.label, "Start Recording");
  EXPECT_EQ(start.icon, "assets/images/ic_microphone.svg");
  EXPECT_EQ(start.fill, kit::colour::purple());
  QTest::mouseClick(page.view().testButton(), Qt::LeftButton);
  Shown reset = shown();
  EXPECT_EQ(reset.label, "Reset");
  EXPECT_EQ(reset.icon, "assets/images/ic_refresh.svg");
  EXPECT_EQ(reset.fill, practice_theme::resetButton());
  // Saturation runs from 0 to 255 in Qt, and a pure grey has 0; below 20 the eye sees no colour.
  EXPECT_LT(reset.fill.saturation(), 20);  // grey, not a hue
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
  // The wave has to be on the screen before its resting picture is taken, as the later pictures
  // are compared with that one pixel by pixel.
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
  // Exactly the picture from before the test: the wave must return to its resting shape and not
  // freeze at the phase it had reached.
  EXPECT_EQ(wave->grab().toImage(), still);
}

TEST_F(PracticePage, NoHeadsetOpensOneDialogThatNextClosesOnceConnected) {
  // No headset is reported as connected beforehand, unlike in most tests here, and that makes the
  // page open its dialog.
  auto& page = open();
  ASSERT_NE(dialog(page), nullptr);
  EXPECT_TRUE(fakes_.analytics.has("popup:Connect headphones/Playtest practice"));
  auto* d = dialog(page);
  EXPECT_FALSE(d->nextButton()->isEnabled());
  QTest::keyClick(d, Qt::Key_Escape);  // refused
  EXPECT_TRUE(d->isVisible());

  fakes_.headset.report(HeadsetState::connected);
  EXPECT_TRUE(d->nextButton()->isEnabled());
  // A headset that drops out and returns while the dialog is open must reuse that dialog, not
  // stack a second one on it.
  fakes_.headset.report(HeadsetState::disconnected);
  fakes_.headset.report(HeadsetState::connected);
  EXPECT_EQ(openDialogs(), 1);
  QTest::mouseClick(d->nextButton(), Qt::LeftButton);
  // Lets the closing finish before the page is asked whether it still has a dialog.
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog(page), nullptr);
  EXPECT_EQ(page.bloc().state().headsetState, HeadsetState::connected);
  EXPECT_TRUE(fakes_.analytics.has("cta:Playtest practice/Next/"));

  // Unplugged later: asked again.
  fakes_.headset.report(HeadsetState::disconnected);
  // `d` is not used from here on: this is a new dialog, and its Next is disabled again because the
  // headset has gone.
  ASSERT_NE(dialog(page), nullptr);
  EXPECT_FALSE(dialog(page)->nextButton()->isEnabled());

  // The wizard replaced by another page takes its dialog along.
  navigator().pushNamedAndRemoveAll("LoginPage");
  // `processEvents()` does not deliver deferred deletions, so they are sent by hand. The second
  // call takes those that the first may have caused, when an object being destroyed posts the
  // deletion of another.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(openDialogs(), 0);
}

TEST_F(PracticePage, SkipStoresCompletedAndLeavesTheWizardForGood) {
  auto& page = open();
  // Turns null when the page is deleted, which the plain reference `page` could not show; `page`
  // must not be used once the wizard has gone.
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
  // Empty here, where finishing the last step gives "Create profile" or "Update profile".
  EXPECT_EQ(args.value("routeFrom").toString(), "");
  EXPECT_EQ(args.value("requestId").toInt(), 0);
  EXPECT_EQ(args.value("initialTabIndex").toInt(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(wizard.isNull());
  // The headset source may still report; nothing of the wizard shows over the shell.
  fakes_.headset.report(HeadsetState::disconnected);
  EXPECT_EQ(openDialogs(), 0);
}

namespace {

// A page under the wizard that is easy to spot: a bright disc on black, as the splash page
// leaves its icon in the window.
class Backdrop : public QWidget {
 public:
  // Pure magenta, far from the greys, purple and black of the wizard, so a single pixel of it
  // betrays the page underneath.
  static QColor colour() { return QColor(0xFF, 0x00, 0xFF); }

 protected:
  // The disc is drawn without antialiasing, so its pixels have exactly `colour()` and can be
  // searched for by equality.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(Qt::NoPen);
    p.setBrush(colour());
    p.drawEllipse(rect().center(), width() / 3, height() / 3);
  }
};

// What the window shows: the picture its backing store holds after the pending updates, as
// they were painted one after another (not a fresh rendering of the widgets).
QImage painted(QWidget& window) {
  // The first round may lay out widgets and post new paint events; the second lets those be
  // painted.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // The backing store is a `QImage` where Qt paints in software. Elsewhere the result is a null
  // image, which `stalePixels` reports as -1.
  auto* image = dynamic_cast<QImage*>(window.backingStore()->paintDevice());
  if (!image) return {};
  // The copy is needed because the window goes on painting into the same buffer. The size is in
  // device pixels: at a ratio of 2, a 1280-wide window has 2560 columns. RGB32 drops the alpha
  // channel, so that pixels compare by colour alone.
  return image->copy(QRect(QPoint(0, 0), window.size() * window.devicePixelRatio()))
      .convertToFormat(QImage::Format_RGB32);
}

// How many pixels of the window differ from a fresh rendering of its widgets.
int stalePixels(QWidget& window) {
  // Comes before the grab because it also runs the pending events; both pictures then show the
  // same layout.
  const QImage shown = painted(window);
  const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Images of different sizes cannot be compared; -1 fails a check for 0 just as stale pixels do.
  if (shown.size() != fresh.size()) return -1;
  int stale = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) stale += shown.pixel(x, y) != fresh.pixel(x, y);
  return stale;
}

// Looks at one pixel in four, each second column of each second row. That is enough for a solid
// area, though a leftover one pixel wide can slip through.
bool showsColour(const QImage& image, QColor colour) {
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2)
      if (image.pixelColor(x, y) == colour) return true;
  return false;
}

QPoint inWindow(QWidget* w, QPoint p) { return w->mapTo(w->window(), p); }

}  // namespace

// The wizard opened over another page: whatever happens on it, the window shows the wizard on
// its black page and nothing of the page under it, with the steps not yet reached at half
// strength.
TEST_F(PracticePage, PaintsItsWholePageAfterEveryStepResizeAndScroll) {
  // Keeps the headphones dialog from opening over the cards that are to be measured.
  fakes_.headset.current = HeadsetState::connected;
  navigator().registerPage("Backdrop", [](const QVariantMap&) { return new Backdrop; });
  navigator().pushNamedAndRemoveAll("Backdrop");
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  // Makes the window really paint the disc first; without it, the buffer would hold nothing of the
  // old page that could show through.
  painted(host_);
  // Pushed on top without clearing the stack, so the backdrop stays underneath as a live page.
  navigator().pushNamed("PlaytestPracticePage", QVariantMap{{"isFromEditProfile", false}});
  auto& page = *qobject_cast<PlaytestPracticePage*>(navigator().currentPage());
  const auto cards = std::array{page.findChild<QWidget*>("StepCard1"), page.findChild<QWidget*>("StepCard2"),
                                page.findChild<QWidget*>("StepCard3")};
  for (QWidget* card : cards) ASSERT_NE(card, nullptr);
  auto* scrollBar = page.findChild<QScrollArea*>()->verticalScrollBar();

  // Half strength over black halves each channel: 0x17, 0x15, 0x1C are 23, 21, 28 and become 11,
  // 10, 14.
  const QColor cardColour = QColor::fromRgba(0xFF17151C);
  const QColor halfCard(cardColour.red() / 2, cardColour.green() / 2, cardColour.blue() / 2);
  // The colour the window shows at a card's corner padding, near `card`'s top-left.
  auto cornerColour = [&](QWidget* card) {
    const QPoint p = inWindow(card, QPoint(6, 6));
    // The picture is in device pixels while the point is in the window's own units, hence the
    // factor.
    return painted(host_).pixelColor(p * host_.devicePixelRatio());
  };
  // Two steps of tolerance per channel absorb the rounding of the blend.
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
  };

  struct Moment {
    const char* what;
    std::function<void()> act;
    int reached;  // cards drawn in full
  };
  // The moments build on one another and must run in this order: the first "Next Step" needs the
  // ticked checklist, scrolling needs the shorter window, and the last resize finds the wizard on
  // its third step.
  const Moment moments[] = {
      {"opened", [] {}, 1},
      {"checklist ticked",
       [&] {
         QTest::mouseClick(page.view().headphonesOption(), Qt::LeftButton);
         page.bloc().add(ToggleQuietSpaceFound{true});
       },
       1},
      {"first Next Step", [&] { QTest::mouseClick(page.view().floatingButton(), Qt::LeftButton); }, 2},
      {"narrower and shorter window", [&] { host_.resize(900, 560); }, 2},
      {"scrolled to the end", [&] { scrollBar->setValue(scrollBar->maximum()); }, 2},
      {"microphone test passed, second Next Step",
       [&] {
         page.bloc().add(StartListening{});
         // 3 + 3 seconds complete the six-second test, with the words in between and a confidence
         // of 0.95, above the 0.6 needed.
         fakes_.clock.advance(3s);
         fakes_.speech.say("this helps test microphone clarity and audio quality", 0.95);
         fakes_.clock.advance(3s);
         // A failed ASSERT leaves this lambda, not the test: the checks of this moment and the
         // later ones still run.
         ASSERT_EQ(page.bloc().state().listeningState, ListeningState::completed);
         QTest::mouseClick(page.view().floatingButton(), Qt::LeftButton);
         ASSERT_EQ(page.bloc().state().currentStep, 2);
       },
       3},
      {"wider and taller window", [&] { host_.resize(1400, 900); }, 3},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    m.act();
    EXPECT_EQ(stalePixels(host_), 0);
    EXPECT_FALSE(showsColour(painted(host_), Backdrop::colour()));
    for (int i = 0; i < 3; ++i) {
      // A card scrolled out or cut off at this point has no pixel of its own to look at there.
      if (!cards[i]->visibleRegion().contains(QPoint(6, 6))) continue;
      const QColor shown = cornerColour(cards[i]);
      // `i` counts from 0 and `reached` is a number of cards: with 2 reached, cards 1 and 2 must
      // have the full colour and card 3 the half one.
      EXPECT_TRUE(near(shown, i < m.reached ? cardColour : halfCard))
          << "card " << i + 1 << " shows " << shown.name().toStdString();
    }
  }
}

// The step button spans the page's column, centred under it, 37 high; the column stays where
// it is whether or not the page is long enough to scroll.
TEST_F(PracticePage, StepButtonSpansTheColumnAndTheColumnHoldsStillWhenScrolling) {
  fakes_.headset.current = HeadsetState::connected;
  auto& page = open();
  auto* card = page.findChild<QWidget*>("StepCard1");
  auto* button = page.view().floatingButton();
  auto* scrollBar = page.findChild<QScrollArea*>()->verticalScrollBar();
  struct Size {
    int width, height;
    bool scrolls;
  };
  std::optional<int> columnLeft;
  // Tall, short and tall again, at one width: the short window makes the page scroll, and the
  // return shows that the column does not stay displaced afterwards.
  for (const Size& size : {Size{1280, 1600, false}, Size{1280, 520, true}, Size{1280, 1600, false}}) {
    SCOPED_TRACE(QString("%1x%2").arg(size.width).arg(size.height).toStdString());
    host_.resize(size.width, size.height);
    QCoreApplication::processEvents();
    // Stops here if the page does not scroll as the case expects, since the comparisons below
    // would then prove nothing.
    ASSERT_EQ(scrollBar->maximum() > 0, size.scrolls);
    // Both rectangles are taken in window coordinates, so that they can be compared whatever the
    // parents of the two widgets are.
    const QRect column(inWindow(card, QPoint(0, 0)), card->size());
    const QRect step(inWindow(button, QPoint(0, 0)), button->size());
    EXPECT_EQ(card->width(), 760);
    EXPECT_EQ(step.width(), column.width());
    EXPECT_EQ(step.left(), column.left());
    EXPECT_EQ(step.height(), 37);
    // The first size sets the reference for the others. If a scroll bar of, say, 10 pixels took
    // its room from the page, a centred column would move 5 pixels to the left and fail here.
    if (!columnLeft) columnLeft = column.left();
    EXPECT_EQ(column.left(), *columnLeft);
  }
}
