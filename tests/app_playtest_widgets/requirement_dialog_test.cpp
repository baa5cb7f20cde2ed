// The recording requirement dialog against a fake recorder channel and a manual clock, driven
// with the keyboard and the mouse as the tester would.
#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <map>

#include "app/playtest/widgets/game_dialogs.h"
#include "app/playtest/widgets/requirement_dialog_views.h"
#include "qcoro_wait.h"
#include "app/services/upload/one_shot.h"

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// Builds a device list in the shape of a channel reply. The name of the third entry is passed in,
// so one helper makes both screens ("isPrimary") and microphones ("isHeadphone"). No items gives
// an empty list, not a null value.
EncodableValue list(std::initializer_list<std::tuple<const char*, const char*, bool>> items, const char* flag) {
  EncodableList l;
  for (const auto& [id, name, f] : items)
    l.push_back(EncodableMap{{"id", EncodableValue(id)}, {"name", EncodableValue(name)}, {flag, EncodableValue(f)}});
  return EncodableValue(l);
}

// Encodes a plain picture in memory and hands it over as raw PNG bytes. The bytes are copied into
// the vector, so the result does not depend on the local buffer.
EncodableValue png(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return EncodableValue(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Plays the recorder for the dialog. Each call is logged in `calls`, held if `gates` has an entry
// for it, then answered from `answers`. These are read at the time of the call, so a test can
// change what the recorder says while the dialog is open.
class RequirementDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(1280, 800);
    window.show();
    answers["checkScreenCapturePermission"] = [] { return EncodableValue(true); };
    answers["getScreenSources"] = [] {
      return list({{"101", "Entire Screen", true}, {"102", "Monitor 1 (Extended)", false}}, "isPrimary");
    };
    // Reads `mics` on each call, so assigning a new list and ticking the clock is enough to plug a
    // device in or out.
    answers["getAudioInputDevices"] = [this] { return mics; };
    answers["getScreenPreview"] = [] { return png(320, 180, Qt::darkCyan); };
  }
  // Presents a dialog and returns without waiting for its loading; the caller runs settle() before
  // looking at the content, or looks at once to see the loading state.
  WindowsPlaytestRequirementDialog* open(bool headphones, bool manual = false) {
    WindowsPlaytestRequirementDialog::Options o;
    o.recorder = [this](std::string m, EncodableValue a) -> QCoro::Task<EncodableValue> {
      // Logged before the gate, so a call that is still being held already counts.
      calls.emplace_back(m, a);
      if (gates.count(m)) co_await gates[m];
      // Looked up after the gate, so the answer is the one set when the call is released. A method
      // without an entry, such as "startMicPreview", gets a null value, and an answer that throws
      // makes the awaited call fail.
      auto it = answers.find(m);
      if (it == answers.end()) co_return EncodableValue();
      co_return it->second();
    };
    o.levels = &levels;
    o.clock = &clock;
    dialog = new WindowsPlaytestRequirementDialog(&window, std::move(o), headphones, manual);
    dialog->present();
    return dialog;
  }
  size_t count(const std::string& m) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.first == m;
    return n;
  }
  // Runs several passes because handling one event can post another, as when an answered call
  // resumes the dialog and that makes a further call. It does not wait for real time; what needs
  // that goes through pumpUntil.
  void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  // Moves the manual clock by exactly one refresh period and lets the resulting calls and their
  // answers through.
  void tick() {
    clock.advance(WindowsPlaytestRequirementDialog::kRefresh);
    settle();
  }
  template <typename T>
  T* child(const char* name) {
    // Gives null when the name matches no child of type T, and searches only the dialog opened
    // last.
    return dialog->findChild<T*>(name);
  }
  // Picks an entry from a list with the keyboard, as the tester would.
  void pick(const char* list, int index) {
    auto* box = child<QComboBox>(list);
    box->setFocus();
    box->showPopup();
    settle();
    // Setting the view's index only highlights the entry; the Return key sent to the view is what
    // commits it, so the dialog hears of a real choice by the user.
    box->view()->setCurrentIndex(box->model()->index(index, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    settle();
  }
  bool startEnabled() { return child<QPushButton>("startRecording")->isEnabled(); }

  QWidget window;
  ManualClock clock;
  MicLevelBroadcast levels;
  std::map<std::string, std::function<EncodableValue()>> answers;
  // A method with an entry here does not answer until complete() is called on it, which keeps the
  // dialog in the state before that answer.
  std::map<std::string, upload::OneShot> gates;
  std::vector<std::pair<std::string, EncodableValue>> calls;
  EncodableValue mics =
      list({{"mic-usb", "USB Microphone", false}, {"mic-headset", "Headset Microphone", true}}, "isHeadphone");
  // Turns null when the dialog is destroyed, which is how the tests tell a deleted dialog from a
  // hidden one.
  QPointer<WindowsPlaytestRequirementDialog> dialog;
};

// A screen's preview fills its panel edge to edge, cropped, whatever the screen's shape.
TEST(ScreenPreview, FillsItsPanelCroppedToItsShape) {
  // One picture is much wider than it is high and the other higher than wide, so a view that
  // merely scaled to fit would leave bars in at least one of them.
  for (const QSize screen : {QSize(320, 120), QSize(320, 480)}) {
    SCOPED_TRACE(screen.width() * 1000 + screen.height());
    QImage picture(screen, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QWidget host;
    requirement::PreviewView preview(&host);
    // Only the width is set by the test; the height stays the one the view chose for itself.
    preview.resize(360, preview.height());
    preview.setImage(picture);
    const QImage shot = preview.grab().toImage();
    // Just inside the rounded corners, and the middle of each edge: all the screen's colour.
    for (const QPoint at :
         {QPoint(180, 1), QPoint(180, shot.height() - 2), QPoint(1, shot.height() / 2),
          QPoint(shot.width() - 2, shot.height() / 2), QPoint(10, 3), QPoint(shot.width() - 11, shot.height() - 4)})
      EXPECT_EQ(shot.pixelColor(at), QColor(Qt::red)) << at.x() << "," << at.y();
  }
}

// The fill is the square root of the level, cut to the range 0 to 1: 0.04 gives 0.2 and 0.25 gives
// 0.5, so quiet speech still shows. A level of 3 stops at 1, and -1 gives 0 instead of the root of
// a negative number.
TEST(LevelFill, SquareRootWithinTheBar) {
  const std::pair<double, double> cases[] = {{0, 0}, {0.04, 0.2}, {0.25, 0.5}, {1, 1}, {3, 1}, {-1, 0}};
  for (const auto& [level, fill] : cases) EXPECT_NEAR(WindowsPlaytestRequirementDialog::levelFill(level), fill, 1e-9);
}

TEST(RequirementChoice, ChoiceRulesAndAVanishedMicrophone) {
  const std::vector<requirement::Device> mics = {{"usb", "USB Microphone", false}, {"headset", "Headset", true}};
  struct Case {
    bool headphones;
    std::optional<std::string> source, mic;
    bool canContinue, warning;
    const char* micName;
  };
  // Going on needs a screen and a microphone, and with headphones required the microphone must
  // also be flagged as a headset. The warning depends on the microphone alone: the USB one with
  // headphones required warns, while the headset without a screen blocks the start but does not
  // warn.
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, false, false, ""},
      {false, "screen-1", std::nullopt, false, false, ""},
      {false, "screen-1", "usb", true, false, "USB Microphone"},
      {true, "screen-1", "usb", false, true, "USB Microphone"},
      {true, "screen-1", "headset", true, false, "Headset"},
      {true, std::nullopt, "headset", false, false, "Headset"},
      {true, "screen-1", "gone", false, true, ""},  // not listed: not a headset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mic.value_or("(none)") + (c.headphones ? " headphones" : ""));
    requirement::Choice choice(c.headphones);
    // The lists go in before the selections. Selecting an id that is not listed is accepted, as
    // the "gone" row shows: it has no name and counts as no headset.
    choice.setDevices({{"screen-1", "Screen 1", true}}, mics);
    if (c.source) choice.selectSource(*c.source);
    if (c.mic) choice.selectMic(*c.mic);
    EXPECT_EQ(choice.canContinue(), c.canContinue);
    EXPECT_EQ(choice.headsetWarningShown(), c.warning);
    EXPECT_EQ(choice.micName(), c.micName);
  }

  requirement::Choice choice(true);
  choice.setDevices({{"screen-1", "Screen 1", true}}, mics);
  choice.selectSource("screen-1");
  choice.selectMic("headset");
  // A newer list that still holds the headset keeps the choice and takes its new flag.
  EXPECT_TRUE(choice.refreshMics({{"headset", "Headset", false}}));
  // The id is still chosen, but its flag went from true to false, so the same choice now warns.
  EXPECT_TRUE(choice.headsetWarningShown());
  // One without it clears the choice.
  EXPECT_FALSE(choice.refreshMics({{"usb", "USB Microphone", false}}));
  // refreshMics returned false because the chosen id is no longer listed. The screen is still
  // selected, so the missing microphone alone blocks going on.
  EXPECT_FALSE(choice.micId());
  EXPECT_FALSE(choice.canContinue());
  // The position is counted from zero, and no choice gives -1, which is also how a combo box marks
  // that nothing is current.
  EXPECT_EQ(requirement::indexOf(choice.mics(), std::string("usb")), 0);
  EXPECT_EQ(requirement::indexOf(choice.mics(), std::nullopt), -1);
}

TEST_F(RequirementDialog, NothingPreselectedAndTheEnablingRule) {
  // In the fixture's list index 0 is the USB microphone and index 1 the headset. The middle case
  // therefore has both choices made and still may not start.
  struct Case {
    bool headphones;
    int mic;  // index in the list
    bool enabled, warning;
  } cases[] = {{false, 0, true, false}, {true, 0, false, true}, {true, 1, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.headphones) + " mic " + std::to_string(c.mic));
    // Each case opens its own dialog, so the log is emptied to let the counts below cover that
    // dialog alone.
    calls.clear();
    open(c.headphones);
    settle();
    ASSERT_EQ(dialog->body(), WindowsPlaytestRequirementDialog::Body::content);
    EXPECT_FALSE(dialog->selectedSourceId());
    EXPECT_FALSE(dialog->selectedMicId());
    EXPECT_FALSE(startEnabled());
    pick("sourceList", 0);
    EXPECT_EQ(dialog->selectedSourceId(), "101");
    // A screen without a microphone is not enough, even when no headphones are asked for.
    EXPECT_FALSE(startEnabled());
    pick("micList", c.mic);
    EXPECT_EQ(startEnabled(), c.enabled);
    EXPECT_EQ(child<QLabel>("headsetWarning")->isVisible(), c.warning);
    // Choosing the microphone starts its level preview exactly once; the stop counted after Escape
    // is the other half of that pair.
    EXPECT_EQ(count("startMicPreview"), 1u);
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(count("stopMicPreview"), 1u);
  }
}

// The two selectors as the tester sees them: a drop-down arrow at the right, the hint dim and a
// chosen name bright, and the open list under its field, never over it.
TEST_F(RequirementDialog, SelectorsShowAnArrowADimHintAndOpenUnderTheField) {
  open(false);
  settle();
  // The brightest grey level drawn in `part` of the selector.
  auto brightest = [](QComboBox* box, QRect part) {
    // Measures what is really painted, so a wrong style or palette shows up even if the widget's
    // properties look right.
    const QImage picture = box->grab().toImage();
    int best = 0;
    for (int y = part.top(); y <= part.bottom(); ++y)
      for (int x = part.left(); x <= part.right(); ++x) best = std::max(best, qGray(picture.pixel(x, y)));
    return best;
  };
  for (const char* name : {"sourceList", "micList"}) {
    SCOPED_TRACE(name);
    auto* box = child<QComboBox>(name);
    // The text area ends 48 pixels before the right edge and the arrow area begins 40 before it.
    // They do not overlap, so a bright arrow cannot pass for bright text.
    const QRect text(12, 4, box->width() - 60, box->height() - 8);
    const QRect arrow(box->width() - 40, 4, 36, box->height() - 8);
    EXPECT_LT(brightest(box, text), 190) << "the hint is drawn as bright as a value";
    EXPECT_GT(brightest(box, arrow), 230) << "no drop-down arrow";

    box->setFocus();
    box->showPopup();
    settle();
    QWidget* popup = box->view()->window();
    ASSERT_TRUE(popup->isVisible());
    // Compared in screen coordinates, because the popup is a window of its own while the field is
    // a child of the test window.
    EXPECT_GE(popup->geometry().top(), box->mapToGlobal(QPoint(0, box->height())).y());
    EXPECT_EQ(popup->geometry().left(), box->mapToGlobal(QPoint(0, 0)).x());
    EXPECT_EQ(popup->width(), box->width());
    box->view()->setCurrentIndex(box->model()->index(0, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    settle();
    EXPECT_GT(brightest(box, text), 230) << "the chosen name is drawn dim";
  }
}

TEST_F(RequirementDialog, HeadsetPluggedInEnablesWithinOneRefreshAndUnpluggingClearsTheChoice) {
  // The id stays "mic-a" when the flag changes further down, so the refresh has to re-evaluate the
  // existing choice and not wait for a new one.
  mics = list({{"mic-a", "Headset", false}}, "isHeadphone");
  open(true);
  settle();
  pick("sourceList", 1);
  pick("micList", 0);
  EXPECT_FALSE(startEnabled());
  EXPECT_TRUE(dialog->headsetWarningShown());
  mics = list({{"mic-a", "Headset", true}}, "isHeadphone");
  tick();
  EXPECT_TRUE(startEnabled());
  EXPECT_FALSE(child<QLabel>("headsetWarning")->isVisible());

  // The level bar moves with the voice.
  emit levels.level(0.25);
  // The level 0.25 should fill half the bar, since its square root is 0.5. The drawn value is
  // polled because it need not be there right after the signal.
  EXPECT_TRUE(testing_support::pumpUntil([&] { return std::abs(dialog->shownFill() - 0.5) < 1e-6; }));

  // Unplugged: the choice goes, the preview stops, the button disables.
  mics = list({}, "isHeadphone");
  tick();
  EXPECT_FALSE(dialog->selectedMicId());
  // The level goes back to zero with the choice, otherwise the bar would keep showing the last
  // voice of a device that is gone.
  EXPECT_EQ(dialog->micLevel(), 0);
  EXPECT_EQ(count("stopMicPreview"), 1u);
  EXPECT_FALSE(startEnabled());
  // A failed refresh keeps the list.
  answers["getAudioInputDevices"] = []() -> EncodableValue { throw std::runtime_error("enumeration failed"); };
  mics = list({{"mic-b", "B", true}}, "isHeadphone");
  tick();
  // The list is still the empty one from the last successful refresh, and the exception has not
  // ended the dialog.
  EXPECT_TRUE(dialog->microphones().empty());
}

TEST_F(RequirementDialog, PreviewEveryTwoSecondsAndTheResultOnEnter) {
  open(false, true);
  settle();
  EXPECT_EQ(count("getScreenPreview"), 0u);  // nothing chosen
  pick("sourceList", 1);
  // Choosing a screen asks for its picture at once, without waiting for the next refresh.
  EXPECT_EQ(count("getScreenPreview"), 1u);
  // The argument is the id of the chosen screen as plain text, here that of the second entry.
  EXPECT_EQ(calls.back().second, EncodableValue("102"));
  EXPECT_TRUE(dialog->hasPreview());
  // An empty picture keeps the last one; a new source starts from the placeholder.
  answers["getScreenPreview"] = [] { return EncodableValue(std::vector<uint8_t>{}); };
  tick();
  EXPECT_EQ(count("getScreenPreview"), 2u);
  EXPECT_TRUE(dialog->hasPreview());
  pick("sourceList", 0);
  // The recorder still answers with an empty picture, so the new screen has nothing to show.
  // Keeping the old one would present the first choice's picture under the second one's name.
  EXPECT_FALSE(dialog->hasPreview());
  pick("micList", 0);
  auto* start = child<QPushButton>("startRecording");
  // The key press stands for Enter on the focused button, so the focus is set first.
  start->setFocus();
  QTest::keyClick(start, Qt::Key_Return);
  settle();
  ASSERT_TRUE(dialog.isNull());
  EXPECT_EQ(count("stopMicPreview"), 1u);
}

TEST_F(RequirementDialog, ShowGivesTheChoiceOrNothing) {
  WindowsPlaytestRequirementDialog::Options o;
  o.recorder = [this](std::string m, EncodableValue a) -> QCoro::Task<EncodableValue> {
    calls.emplace_back(m, a);
    co_return answers.count(m) ? answers[m]() : EncodableValue();
  };
  o.levels = &levels;
  o.clock = &clock;
  // The task finishes only when the dialog closes, so it is kept aside while the test operates the
  // dialog and awaited afterwards.
  auto task = WindowsPlaytestRequirementDialog::show(&window, o, false, false);
  settle();
  // show() hands back a task and not the dialog, so the dialog is found among the window's
  // children and stored where child() looks.
  dialog = window.findChild<WindowsPlaytestRequirementDialog*>();
  ASSERT_TRUE(dialog);
  dialog->selectSource("101");
  dialog->selectMic("mic-usb");
  QTest::mouseClick(child<QPushButton>("startRecording"), Qt::LeftButton);
  const auto chosen = testing_support::waitFor(std::move(task));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->screenSourceId, "101");
  EXPECT_EQ(chosen->micDeviceId, "mic-usb");

  auto closed = WindowsPlaytestRequirementDialog::show(&window, o, false, false);
  settle();
  dialog = window.findChild<WindowsPlaytestRequirementDialog*>();
  ASSERT_TRUE(dialog);
  QTest::mouseClick(child<QPushButton>("close"), Qt::LeftButton);
  // Closing without starting gives an empty result, which a caller can tell from a choice.
  EXPECT_FALSE(testing_support::waitFor(std::move(closed)));
}

TEST_F(RequirementDialog, PermissionPageAndFailures) {
  // Only a boolean true counts as permission; a text, even one that reads like consent, leads to
  // the permission page.
  answers["checkScreenCapturePermission"] = [] { return EncodableValue("yes"); };  // not exactly true
  open(false);
  settle();
  EXPECT_EQ(dialog->body(), WindowsPlaytestRequirementDialog::Body::permission);
  EXPECT_EQ(count("getScreenSources"), 0u);
  tick();
  // The single call comes from the tick, so loading stopped at the missing permission and asked
  // for neither screens nor microphones.
  EXPECT_EQ(count("getAudioInputDevices"), 1u);  // the refresh runs on, unseen
  EXPECT_EQ(count("getScreenPreview"), 0u);
  QTest::mouseClick(child<QPushButton>("permissionClose"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(dialog.isNull());
  // The stop is sent on closing even though no microphone was chosen here and no preview had been
  // started.
  EXPECT_EQ(count("stopMicPreview"), 1u);

  // A failing load shows the content with empty lists and a disabled button.
  calls.clear();
  answers["checkScreenCapturePermission"] = [] { return EncodableValue(true); };
  // A reply of the wrong type is taken as no screens; it must not keep the dialog on its loading
  // page.
  answers["getScreenSources"] = [] { return EncodableValue("garbage"); };
  open(false);
  settle();
  EXPECT_EQ(dialog->body(), WindowsPlaytestRequirementDialog::Body::content);
  EXPECT_TRUE(dialog->screenSources().empty());
  EXPECT_FALSE(startEnabled());

  // A preview that answers after the dialog closed changes nothing and the timers are gone.
  answers["getScreenSources"] = [] { return list({{"101", "Entire Screen", true}}, "isPrimary"); };
  calls.clear();
  QTest::keyClick(dialog, Qt::Key_Escape);
  settle();
  open(false);
  settle();
  // Set after the dialog has loaded, so only the preview request made by the next selection is
  // held.
  gates["getScreenPreview"] = upload::OneShot();
  dialog->selectSource("101");
  QTest::keyClick(dialog, Qt::Key_Escape);
  // Released once Escape has been handled, so the picture arrives for a dialog that is already
  // closing.
  gates["getScreenPreview"].complete();
  settle();
  EXPECT_TRUE(dialog.isNull());
  // Taken after everything pending has run; from here a growing log could only come from a timer
  // that outlived the dialog.
  const size_t before = calls.size();
  clock.advance(std::chrono::seconds(10));
  settle();
  EXPECT_EQ(calls.size(), before);
}

// Every control of the dialog is wholly in view in every state it can be in, at the window's
// default size and at a small one: the content scrolls only when it does not fit, and "Start
// Recording" is never cut or pushed out of sight.
TEST_F(RequirementDialog, EveryControlStaysInViewInEveryStateAndSize) {
  // The part of `w` that is drawn: its rectangle cut by every widget it lies in.
  auto visiblePart = [](QWidget* w, QWidget* top) {
    // Starts with the full rectangle in the widget's own coordinates, then at each step moves it
    // into the parent's and cuts it there. A 100x40 button at (10,90) in a 200x100 panel keeps
    // 100x10; with the panel at (50,20) the result is (60,110) 100x10 in the next parent.
    QRect r = w->rect();
    for (QWidget* p = w; p && p != top; p = p->parentWidget()) {
      r = r.translated(p->pos()) & p->parentWidget()->rect();
    }
    return r;
  };
  auto controlsInView = [&](const std::string& what) {
    SCOPED_TRACE(what);
    // Lets pending layout work finish first, as positions read straight after a change can still
    // be the old ones.
    settle();
    std::vector<QWidget*> controls;
    for (auto* b : dialog->findChildren<QAbstractButton*>())
      if (b->isVisibleTo(dialog)) controls.push_back(b);
    for (auto* b : dialog->findChildren<QComboBox*>())
      if (b->isVisibleTo(dialog)) controls.push_back(b);
    // Guards against passing without having checked anything, should a state show no controls.
    ASSERT_FALSE(controls.empty());
    auto text = [](QRect r) {
      return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
             std::to_string(r.height());
    };
    QScrollArea* area = dialog->findChild<QScrollArea*>();
    for (QWidget* c : controls) {
      // A list in the scrolling part is in view once scrolled to; every button is in view as it is.
      if (qobject_cast<QComboBox*>(c) && area && area->isVisibleTo(dialog) && area->widget()->isAncestorOf(c))
        area->ensureWidgetVisible(c, 0, 0);
      // Mapped into the dialog's coordinates, the same ones visiblePart ends in, so the two can be
      // compared directly. It is computed after any scrolling, which moves the control.
      const QRect whole(c->mapTo(dialog, QPoint()), c->size());
      EXPECT_TRUE(visiblePart(c, dialog) == whole && dialog->rect().contains(whole))
          << c->objectName().toStdString() << " at " << text(whole) << " shows only " << text(visiblePart(c, dialog))
          << " in a dialog of " << text(dialog->rect()) << " with its card at " << text(dialog->card()->geometry());
    }
  };
  auto scroll = [&] { return dialog->findChild<QScrollArea*>(); };

  const QSize sizes[] = {{720, 720}, {480, 420}};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window.resize(size);
    settle();
    // Loading, then two monitors with nothing chosen.
    gates["checkScreenCapturePermission"] = upload::OneShot();
    // With the permission call held, the dialog stays on its loading page until the gate is
    // completed.
    open(true, true);
    controlsInView("loading");
    gates["checkScreenCapturePermission"].complete();
    controlsInView("two monitors");
    // Removed so that the later dialogs of this pass load without being held.
    gates.erase("checkScreenCapturePermission");
    // The headset warning and the manual launch hint under the lists.
    pick("sourceList", 1);
    // Index 0 is the microphone that is no headset, and this dialog requires headphones, so the
    // warning takes up room in the layout.
    pick("micList", 0);
    ASSERT_TRUE(dialog->headsetWarningShown());
    controlsInView("headset warning");
    // The window grows and shrinks under the open dialog.
    window.resize(size.width(), size.height() + 300);
    controlsInView("taller window");
    window.resize(size);
    controlsInView("window back to its size");
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();

    // One monitor, no microphone at all.
    answers["getScreenSources"] = [] { return list({{"101", "Entire Screen", true}}, "isPrimary"); };
    // The fixture's list is put aside and restored after the check, because the next size needs
    // two microphones again.
    const EncodableValue keptMics = mics;
    mics = list({}, "isHeadphone");
    open(false);
    controlsInView("one monitor, no microphone");
    mics = keptMics;
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    answers["getScreenSources"] = [] {
      return list({{"101", "Entire Screen", true}, {"102", "Monitor 1 (Extended)", false}}, "isPrimary");
    };

    // The permission page.
    answers["checkScreenCapturePermission"] = [] { return EncodableValue(false); };
    open(false);
    controlsInView("permission");
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    // Restored for the next size and for the tall window after the loop; otherwise those dialogs
    // would stop at the permission page.
    answers["checkScreenCapturePermission"] = [] { return EncodableValue(true); };
  }

  // A window with room for everything shows it all without scrolling.
  window.resize(1280, 1000);
  settle();
  open(true, true);
  settle();
  pick("sourceList", 1);
  pick("micList", 0);
  settle();
  ASSERT_NE(scroll(), nullptr);
  // A scroll bar whose maximum is 0 has no range to move in, so the whole content fits.
  EXPECT_EQ(scroll()->verticalScrollBar()->maximum(), 0) << "the content scrolls though the window has room";
  controlsInView("a tall window");
}

TEST(GameDialogs, AnswersAndShowFile) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  std::vector<std::string> shown;
  auto showInFolder = [&](const std::string& p) { shown.push_back(p); };
  // Optional, so that "not answered yet" differs from the answer false.
  std::optional<bool> answer;
  KitDialog* d =
      game_dialogs::openIsGameInstalled(&window, "/games/1/setup.exe", showInFolder, [&](bool a) { answer = a; });
  QTest::mouseClick(d->findChild<QPushButton*>("showFile"), Qt::LeftButton);
  // Showing the file also answers the question with false, so the one click both reports and opens
  // the folder.
  EXPECT_EQ(answer, false);
  EXPECT_EQ(shown, std::vector<std::string>{"/games/1/setup.exe"});
  // Cleared so that the next check can only be met by the second dialog's answer.
  answer.reset();
  d = game_dialogs::openIsGameInstalled(&window, "/games/1/setup.exe", showInFolder, [&](bool a) { answer = a; });
  QTest::keyClick(d->findChild<QPushButton*>("yes"), Qt::Key_Return);
  EXPECT_EQ(answer, true);
  KitDialog* done = game_dialogs::openDownloadComplete(&window, "/games/1/setup.exe", showInFolder);
  EXPECT_EQ(done->findChild<QLabel*>("path")->text(), "/games/1/setup.exe");
  QTest::mouseClick(done->findChild<QPushButton*>("openLocation"), Qt::LeftButton);
  // One entry came from "showFile" and one from "openLocation"; the "yes" in between opened no
  // folder.
  EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
