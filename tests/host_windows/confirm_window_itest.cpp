/*
 * Clicks through the real pause and stop confirmation windows on a display and watches which
 * callbacks run. The windows are looked up by name, and the tests wait for them because show() and
 * close() take effect through the event loop. Most tests hand the windows a HeldCallbacks runner,
 * which keeps callbacks back until runAll(), so the state between a press and its callback can be
 * examined. The last test uses a WindowCallbackQueue instead, to let a callback delete its own
 * window object.
 */
#include <gtest/gtest.h>

#include <QWindow>
#include <future>
#include <memory>

#include "host_windows/support/widget_test_support.h"
#include "windows/vorla_recorder/pause_confirm_window.h"
#include "windows/vorla_recorder/stop_confirm_window.h"

namespace {

// These must match the object names the windows carry; a change there makes the lookups come back
// empty.
const QString kPause = QStringLiteral("VorlaPauseConfirm");
const QString kStop = QStringLiteral("VorlaStopConfirm");

void Click(QWidget* w, QPoint p) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p); }

TEST(ConfirmWindow, PauseWindowCentredWithoutFocusAndEachButtonRunsItsCallbackOnce) {
  REQUIRE_DISPLAY();
  QWidget main;
  main.setWindowTitle("main");
  main.resize(300, 200);
  main.show();
  main.activateWindow();
  // The result is not asserted: focusBefore records whatever has the focus, possibly nothing, and
  // the later check is that the confirmation leaves it unchanged.
  WaitUntil([&] { return QGuiApplication::focusWindow() == main.windowHandle(); }, 2000);
  QWindow* focusBefore = QGuiApplication::focusWindow();

  struct Case {
    const char* name;
    QPoint at;
    int confirms, cancels;
  };
  // Both points lie on the button row of the 620x300 window: x = 480 falls in the right button, x
  // = 145 in the left one.
  const Case cases[] = {{"Pause", {480, 248}, 1, 0}, {"Continue Playtest", {145, 248}, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldCallbacks held;
    PauseConfirmWindow window(held.runner());
    int confirms = 0, cancels = 0;
    window.show(
        nullptr, [&] { ++confirms; }, [&] { ++cancels; });
    EXPECT_TRUE(window.isOpen());
    ASSERT_TRUE(WaitUntil([] { return FindWindow(kPause) != nullptr; }));
    QWidget* w = FindWindow(kPause);

    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w->size(), QSize(620, 300));
    // Centred in the available area: one that starts at 0 and is 1920 wide gives x = (1920 - 620)
    // / 2 = 650.
    EXPECT_EQ(w->pos().x(), avail.x() + (avail.width() - 620) / 2);
    EXPECT_EQ(w->pos().y(), avail.y() + (avail.height() - 300) / 2);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(QGuiApplication::focusWindow(), focusBefore);
    if (c.confirms) SaveScreenshot(w, "pause_confirm");

    Click(w, QPoint(300, 150));  // the text-free middle: drags, presses nothing
    EXPECT_EQ(held.size(), 0u);
    EXPECT_TRUE(window.isOpen());

    Click(w, c.at);
    Click(w, c.at);                 // a second press on a closing window does nothing
    EXPECT_FALSE(window.isOpen());  // marked closed before its callback runs
    EXPECT_EQ(held.size(), 1u);
    held.runAll();
    EXPECT_EQ(confirms, c.confirms);
    EXPECT_EQ(cancels, c.cancels);
    EXPECT_TRUE(WaitUntil([] { return FindWindow(kPause) == nullptr; }));
  }
}

TEST(ConfirmWindow, StopWindowLayoutsByTaskCountAndTheirButtons) {
  REQUIRE_DISPLAY();
  struct Case {
    int tasks;
    QSize size;
    QPoint at;
    const char* expected;
  };
  // The task count picks the layout. With 0 tasks the left button cancels and the right one stops;
  // with 2 the left one stops and the right one marks complete, so no cancel case exists for the
  // taller window.
  const Case cases[] = {
      {0, {620, 300}, {145, 248}, "cancel"},
      {0, {620, 300}, {480, 248}, "stop"},
      {2, {620, 400}, {125, 348}, "stop"},
      {2, {620, 400}, {400, 348}, "mark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tasks) + " " + c.expected);
    HeldCallbacks held;
    StopConfirmWindow window(held.runner());
    std::string pressed;
    window.show(
        nullptr, c.tasks, [&] { pressed += "stop"; }, [&] { pressed += "mark"; }, [&] { pressed += "cancel"; });
    ASSERT_TRUE(WaitUntil([] { return FindWindow(kStop) != nullptr; }));
    QWidget* w = FindWindow(kStop);
    EXPECT_EQ(w->size(), c.size);
    if (c.tasks > 0 && std::string(c.expected) == "mark") SaveScreenshot(w, "stop_confirm_tasks");
    Click(w, c.at);
    held.runAll();
    // The string shows how often a callback ran as well as which one: a repeated stop would read
    // "stopstop".
    EXPECT_EQ(pressed, c.expected);
    EXPECT_TRUE(WaitUntil([] { return FindWindow(kStop) == nullptr; }));
  }
}

TEST(ConfirmWindow, OwnerCloseRunsNoCallbackAndCancelsAWindowNotYetShown) {
  REQUIRE_DISPLAY();
  // Declared outside the block so that it outlives the window and can show at the end that nothing
  // was queued.
  HeldCallbacks held;
  int calls = 0;
  {
    PauseConfirmWindow window(held.runner());
    window.show(
        nullptr, [&] { ++calls; }, [&] { ++calls; });
    ASSERT_TRUE(WaitUntil([] { return FindWindow(kPause) != nullptr; }));
    // Taken before close(), since the click below must go to the widget itself while its owner
    // already counts as closed.
    QWidget* stillShown = FindWindow(kPause);
    window.close();
    EXPECT_FALSE(window.isOpen());
    // Pressed after the close, before the window has gone from the screen: nothing runs.
    Click(stillShown, QPoint(480, 248));
    EXPECT_TRUE(WaitUntil([] { return FindWindow(kPause) == nullptr; }));

    // Shown and closed before the GUI thread ever ran: the window never appears.
    window.show(
        nullptr, [&] { ++calls; }, [&] { ++calls; });
    window.close();
    // Runs the posted work first, so that finding no window means it was never shown and not
    // merely that it is late.
    DrainPostedTasks();
    EXPECT_EQ(FindWindow(kPause), nullptr);

    // A second show replaces the first window; only one stays.
    window.show(
        nullptr, [&] { ++calls; }, nullptr);
    window.show(
        nullptr, [&] { ++calls; }, nullptr);
    DrainPostedTasks();
    int visible = 0;
    // Counted by hand because a lookup that returns one widget could not tell one open window from
    // two.
    for (QWidget* w : QApplication::topLevelWidgets()) visible += w->objectName() == kPause && w->isVisible();
    EXPECT_EQ(visible, 1);
  }  // destroyed while open: closes without callbacks
  EXPECT_TRUE(WaitUntil([] { return FindWindow(kPause) == nullptr; }));
  EXPECT_EQ(held.runAll(), 0u);
  EXPECT_EQ(calls, 0);
}

TEST(ConfirmWindow, CallbackMayDestroyItsOwnWindowObject) {
  REQUIRE_DISPLAY();
  WindowCallbackQueue queue;
  auto* window = new StopConfirmWindow(queue.runner());
  std::promise<bool> done;
  window->show(
      nullptr, 0,
      [&] {
        // Read before the delete, after which window dangles, and carried out through the promise.
        // It must be false, as a window counts as closed before its callback runs.
        const bool wasOpen = window->isOpen();
        delete window;  // as a stop destroys the overlay and its confirmations
        done.set_value(wasOpen);
      },
      nullptr, nullptr);
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kStop) != nullptr; }));
  Click(FindWindow(kStop), QPoint(480, 248));
  auto result = done.get_future();
  // This wait pumps no events, so a callback that still needed this thread's event loop would time
  // out here.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_TRUE(WaitUntil([] { return FindWindow(kStop) == nullptr; }));
}

}  // namespace
