/*
 * Puts a real headphone warning window on the display and checks the ways it can end: closed by
 * its owner, by the microphone coming back, or by its button once the countdown has run out. The
 * options set the countdown and poll intervals, so a test can let one run fast while the other
 * stays silent. Callbacks go into a HeldCallbacks runner; a test looks for the window by its
 * object name, then runs what was held and counts uploads and reconnects.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <atomic>
#include <cstdlib>

#include "host_windows/support/widget_test_support.h"
#include "windows/vorla_recorder/headphone_warning_window.h"

namespace {

const QString kWarning = QStringLiteral("VorlaHeadphoneWarning");

// Takes the place of the device list: a test flips present while the window is polling, and asked
// tells how often the window has looked.
class ScriptedPresence : public CaptureDevicePresence {
 public:
  std::atomic<bool> present{false};
  std::atomic<int> asked{0};
  std::string lastId;
  bool isPresent(const std::string& id) override {
    ++asked;
    lastId = id;
    return present.load();
  }
};

struct Counts {
  std::atomic<int> uploads{0};
  std::atomic<int> reconnects{0};
};

// Both intervals are plain ints in the order countdown, poll, so swapping them still compiles. A
// value of 60000 ms lies far beyond WaitUntil's default 5000 ms, which keeps that timer out of the
// outcome.
HeadphoneWarningWindow::Options Fast(std::shared_ptr<CaptureDevicePresence> presence, CallbackRunner runner,
                                     int countdownMs, int pollMs) {
  HeadphoneWarningWindow::Options o;
  o.presence = std::move(presence);
  o.runner = std::move(runner);
  o.countdownIntervalMs = countdownMs;
  o.pollIntervalMs = pollMs;
  return o;
}

TEST(HeadphoneWarningWindow, CentredWithoutFocusAndOwnerCloseRunsNoCallback) {
  REQUIRE_DISPLAY();
  QWidget main;
  main.resize(300, 200);
  main.show();
  main.activateWindow();
  // The result is not checked: if main gets no focus, focusBefore is whatever is focused instead,
  // perhaps null, and the comparison below still works.
  WaitUntil([&] { return QGuiApplication::focusWindow() == main.windowHandle(); }, 2000);
  QWindow* focusBefore = QGuiApplication::focusWindow();

  HeldCallbacks held;
  auto presence = std::make_shared<ScriptedPresence>();
  Counts counts;
  {
    // With both timers at 60 seconds, neither expiry nor a poll can raise a callback here, so one
    // that turned up would come from showing again or closing.
    HeadphoneWarningWindow warning(Fast(presence, held.runner(), 60000, 60000));
    warning.show(
        "mic-1", [&] { ++counts.uploads; }, [&] { ++counts.reconnects; });
    ASSERT_TRUE(WaitUntil([] { return FindWindow(kWarning) != nullptr; }));
    QWidget* w = FindWindow(kWarning);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w->size(), QSize(380, 530));
    // Centred on the whole screen, not the available area: on a 1920x1080 screen at the origin
    // this is (770, 275).
    EXPECT_EQ(w->pos(), QPoint(screen.x() + (screen.width() - 380) / 2, screen.y() + (screen.height() - 530) / 2));
    EXPECT_EQ(QGuiApplication::focusWindow(), focusBefore);
    SaveScreenshot(w, "headphone_warning_countdown");

    // Shown again: the first window goes without a callback, one window remains.
    warning.show(
        "mic-1", [&] { ++counts.uploads; }, [&] { ++counts.reconnects; });
    DrainPostedTasks();
    int visible = 0;
    // Counts all matches itself, since FindWindow stops at the first one and could not reveal a
    // second window.
    for (QWidget* t : QApplication::topLevelWidgets()) visible += t->objectName() == kWarning && t->isVisible();
    EXPECT_EQ(visible, 1);

    // Shown and closed before it appeared: it never does.
    warning.close();
    warning.show(
        "mic-1", [&] { ++counts.uploads; }, [&] { ++counts.reconnects; });
    warning.close();
    DrainPostedTasks();
    EXPECT_EQ(FindWindow(kWarning), nullptr);
  }
  // The window has been destroyed by now; whatever that posted must run before the held callbacks
  // are counted.
  DrainPostedTasks();
  EXPECT_EQ(held.runAll(), 0u);
  EXPECT_EQ(counts.uploads + counts.reconnects, 0);
}

TEST(HeadphoneWarningWindow, DeviceBackWhileCountingReconnectsOnce) {
  REQUIRE_DISPLAY();
  HeldCallbacks held;
  auto presence = std::make_shared<ScriptedPresence>();
  Counts counts;
  HeadphoneWarningWindow warning(Fast(presence, held.runner(), 60000, 5));
  warning.show(
      "alsa_input.usb-Headset", [&] { ++counts.uploads; }, [&] { ++counts.reconnects; });
  // A second query shows that an absent device is asked about again, not just once at the start.
  ASSERT_TRUE(WaitUntil([&] { return presence->asked >= 2; }));
  EXPECT_EQ(presence->lastId, "alsa_input.usb-Headset");
  EXPECT_EQ(held.size(), 0u);
  presence->present = true;
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kWarning) == nullptr; }));
  DrainPostedTasks();
  held.runAll();
  // The poll runs every 5 ms, so a window that went on asking after the device was found could
  // queue a second reconnect.
  EXPECT_EQ(counts.reconnects, 1);
  EXPECT_EQ(counts.uploads, 0);
}

TEST(HeadphoneWarningWindow, EmptyIdIsNeverPresentAndExpiryOffersUploadAndExit) {
  REQUIRE_DISPLAY();
  HeldCallbacks held;
  auto presence = std::make_shared<ScriptedPresence>();
  presence->present = true;  // would reconnect at once if an empty id were asked about
  Counts counts;
  HeadphoneWarningWindow warning(Fast(presence, held.runner(), 5, 5));
  warning.show(
      "", [&] { ++counts.uploads; }, [&] { ++counts.reconnects; });
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kWarning) != nullptr; }));
  QWidget* w = FindWindow(kWarning);
  // Before expiry the button's spot does nothing; pressing until it works proves it appears.
  ASSERT_TRUE(WaitUntil([&] {
    // Looked up again on each pass, because a press that works closes the window and w must not be
    // touched after that.
    if (!FindWindow(kWarning)) return true;
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(190, 489));
    return false;
  }));
  // The device counts as present and the poll interval is 5 ms, yet no query was made: the empty
  // id never reached the presence object.
  EXPECT_EQ(presence->asked, 0);
  held.runAll();
  EXPECT_EQ(counts.uploads, 1);
  EXPECT_EQ(counts.reconnects, 0);
}

TEST(HeadphoneWarningWindow, ExpiredWarningShowsTheButton) {
  REQUIRE_DISPLAY();
  HeldCallbacks held;
  HeadphoneWarningWindow warning(Fast(std::make_shared<ScriptedPresence>(), held.runner(), 1, 60000));
  warning.show("mic", nullptr, nullptr);
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kWarning) != nullptr; }));
  QWidget* w = FindWindow(kWarning);
  // The hand cursor over the button tells that the countdown has run out.
  ASSERT_TRUE(WaitUntil([&] {
    QTest::mouseMove(w, QPoint(10, 10));  // a real move each time, off and onto the button
    QTest::mouseMove(w, QPoint(190, 489));
    return w->cursor().shape() == Qt::PointingHandCursor;
  }));
  SaveScreenshot(w, "headphone_warning_expired");
  warning.close();
  EXPECT_TRUE(WaitUntil([] { return FindWindow(kWarning) == nullptr; }));
}

// With the test bed's PulseAudio: a microphone that appears while the warning counts down.
TEST(HeadphoneWarningWindow, RealMicrophoneComingBackReconnects) {
  REQUIRE_DISPLAY();
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed's PulseAudio";
  const QString name = QStringLiteral("vorla_test_headset");
  HeldCallbacks held;
  Counts counts;
  HeadphoneWarningWindow::Options o;  // the real device list
  o.runner = held.runner();
  // Loading the module and waiting for the window may take 10 seconds each, which still fits into
  // one countdown step.
  o.countdownIntervalMs = 60000;
  o.pollIntervalMs = 20;
  HeadphoneWarningWindow warning(o);
  warning.show(
      name.toStdString(), [&] { ++counts.uploads; }, [&] { ++counts.reconnects; });
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kWarning) != nullptr; }));
  EXPECT_EQ(held.size(), 0u);  // absent so far

  QProcess load;
  // The source gets the same name that was passed to show, so the real device list can match it.
  load.start("pactl", {"load-module", "module-null-source", "source_name=" + name});
  ASSERT_TRUE(load.waitForFinished(10000));
  ASSERT_EQ(load.exitCode(), 0) << load.readAllStandardError().toStdString();
  const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();

  // A failed EXPECT lets the test go on to the unload below. An ASSERT would return here and leave
  // the source loaded, and the next run would find the microphone present from the start.
  EXPECT_TRUE(WaitUntil([] { return FindWindow(kWarning) == nullptr; }, 10000));
  DrainPostedTasks();
  held.runAll();
  EXPECT_EQ(counts.reconnects, 1);
  QProcess::execute("pactl", {"unload-module", module});
}

}  // namespace
