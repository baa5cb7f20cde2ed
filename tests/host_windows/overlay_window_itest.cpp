/*
 * Opens the real overlay bar and its confirmation popups on the display, finds them by object name
 * and clicks them at fixed points. Most checks wait on the event loop, because the bar appears and
 * goes some time after the call that asked for it. Callbacks are usually held until the test runs
 * them. The stop test uses a WindowCallbackQueue instead, so that its callback can destroy the
 * overlay from another thread while the windows are still open.
 */
#include <gtest/gtest.h>

#include <QWindow>
#include <future>

#include "host_windows/support/widget_test_support.h"
#include "windows/vorla_recorder/overlay_window.h"

namespace {

const QString kBar = QStringLiteral("VorlaRecorderOverlay");
const QString kPause = QStringLiteral("VorlaPauseConfirm");
const QString kStop = QStringLiteral("VorlaStopConfirm");

void Click(QWidget* w, QPoint p) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p); }

// The current task is the second, the first being done; its long title gives the panel text to
// wrap.
std::vector<OverlayTask> Tasks() {
  return {{7, u"Open the map", true},
          {9, u"Find the hidden key behind the waterfall and bring it back to the village elder", false},
          {12, u"Beat the boss", false}};
}

TEST(OverlayWindow, ShownTopRightWithoutFocusWithTasksGivenBeforeItAppeared) {
  REQUIRE_DISPLAY();
  QWidget main;
  main.resize(300, 200);
  main.show();
  main.activateWindow();
  // Not checked, because the test compares the focus before and after and does not depend on main
  // having it.
  WaitUntil([&] { return QGuiApplication::focusWindow() == main.windowHandle(); }, 2000);
  QWindow* focusBefore = QGuiApplication::focusWindow();

  HeldCallbacks held;
  OverlayWindow overlay(held.runner());
  overlay.show(
      nullptr, [](OverlayAction) {}, nullptr);
  overlay.setTasks(Tasks(), [](std::int32_t, std::int64_t) {});  // before the bar exists
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kBar) != nullptr; }));
  QWidget* bar = FindWindow(kBar);
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  // The bar is 240 wide and keeps 20 from the right edge, hence 260. The available area leaves out
  // space reserved by desktop panels.
  EXPECT_EQ(bar->pos(), QPoint(avail.x() + avail.width() - 260, avail.y() + 20));
  EXPECT_EQ(bar->width(), 240);
  // More than 195 means at least 126 for bar and card plus the panel's minimum of 70. The exact
  // height depends on the font, so it is not compared.
  EXPECT_GT(bar->height(), 126 + 69);  // the list was taken over: card and open panel
  EXPECT_EQ(QGuiApplication::focusWindow(), focusBefore);
  EXPECT_TRUE(bar->windowFlags() & Qt::WindowStaysOnTopHint);

  overlay.setVisible(false);
  // Asks the kept pointer, because FindWindow skips hidden windows and could not tell a hidden bar
  // from a destroyed one.
  EXPECT_TRUE(WaitUntil([&] { return !bar->isVisible(); }));
  overlay.setVisible(true);
  EXPECT_TRUE(WaitUntil([&] { return bar->isVisible(); }));

  overlay.hide();
  EXPECT_TRUE(WaitUntil([] { return FindWindow(kBar) == nullptr; }));
  overlay.hide();  // twice is harmless
  DrainPostedTasks();
}

TEST(OverlayWindow, HideRightAfterShowNeverShowsTheBar) {
  REQUIRE_DISPLAY();
  HeldCallbacks held;
  OverlayWindow overlay(held.runner());
  overlay.show(nullptr, nullptr, nullptr);
  // The event loop gets no turn between the two calls; the drain below then gives the bar its
  // chance to appear wrongly.
  overlay.hide();
  DrainPostedTasks();
  EXPECT_EQ(FindWindow(kBar), nullptr);
}

TEST(OverlayWindow, PauseOpensItsConfirmationOnceAndHideClosesItWithoutCallbacks) {
  REQUIRE_DISPLAY();
  HeldCallbacks held;
  std::vector<std::string> events;
  std::vector<OverlayAction> actions;
  {
    OverlayWindow overlay(held.runner());
    overlay.show(
        nullptr, [&](OverlayAction a) { actions.push_back(a); },
        [&](const std::string& name, const std::map<std::string, std::string>&) { events.push_back(name); });
    ASSERT_TRUE(WaitUntil([] { return FindWindow(kBar) != nullptr; }));
    Click(FindWindow(kBar), QPoint(100, 32));
    ASSERT_TRUE(WaitUntil([] { return FindWindow(kPause) != nullptr; }));
    Click(FindWindow(kBar), QPoint(100, 32));  // its confirmation is open: nothing more
    DrainPostedTasks();
    // Runs what both clicks raised; a second popup would have added another "Viewed Popup" event.
    held.runAll();
    EXPECT_EQ(events, std::vector<std::string>{"Viewed Popup"});

    // Paused: the same button resumes at once.
    overlay.setPaused(true);
    DrainPostedTasks();
    Click(FindWindow(kBar), QPoint(100, 32));
    held.runAll();
    EXPECT_EQ(actions, std::vector<OverlayAction>{OverlayAction::Resume});
  }  // destroyed as the recorder does at a stop
  EXPECT_TRUE(WaitUntil([] { return FindWindow(kBar) == nullptr && FindWindow(kPause) == nullptr; }));
  // Destroying the overlay closed the open confirmation, and that must not count as pressing
  // Cancel, which would have queued an event.
  EXPECT_EQ(held.runAll(), 0u);
  EXPECT_EQ(events.size(), 1u);
}

TEST(OverlayWindow, StopConfirmedFromItsPopupMayDestroyTheOverlay) {
  REQUIRE_DISPLAY();
  WindowCallbackQueue queue;
  // On the heap because the stop callback deletes it, so no scope in this test may own it.
  auto* overlay = new OverlayWindow(queue.runner());
  std::promise<std::vector<std::string>> done;
  std::vector<std::string> events;
  overlay->show(
      nullptr,
      [&](OverlayAction a) {
        EXPECT_EQ(a, OverlayAction::Stop);
        overlay->hide();
        delete overlay;  // the recorder hides and destroys the overlay on stop
        // The events are copied on the thread that fills them and reach the test through the
        // promise, so the vector needs no lock.
        done.set_value(events);
      },
      [&](const std::string& name, const std::map<std::string, std::string>& p) {
        events.push_back(name + (p.count("targetAction") ? ":" + p.at("targetAction") : ""));
      });
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kBar) != nullptr; }));
  Click(FindWindow(kBar), QPoint(190, 32));
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kStop) != nullptr; }));
  SaveScreenshot(FindWindow(kStop), "stop_confirm");
  Click(FindWindow(kStop), QPoint(480, 248));
  auto result = done.get_future();
  // Blocks the GUI thread without running its event loop. Hiding and deleting the overlay must
  // therefore finish without waiting for that thread, or the 5 seconds run out.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), (std::vector<std::string>{"Viewed Popup", "CTA clicked:Stop recording"}));
  EXPECT_TRUE(WaitUntil([] { return FindWindow(kBar) == nullptr && FindWindow(kStop) == nullptr; }));
}

TEST(OverlayWindow, TickingTheCheckboxReportsTheTask) {
  REQUIRE_DISPLAY();
  HeldCallbacks held;
  // The second argument replaces the clock, in seconds, so the reported tick time can be compared
  // exactly.
  OverlayWindow overlay(held.runner(), [] { return std::int64_t{1'700'000'000}; });
  std::vector<std::pair<int, std::int64_t>> ticks;
  overlay.show(nullptr, nullptr, nullptr);
  overlay.setTasks(Tasks(), [&](std::int32_t id, std::int64_t at) { ticks.emplace_back(id, at); });
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kBar) != nullptr; }));
  // Clicks are ignored until the slide-in has ended; then the first one ticks the box.
  ASSERT_TRUE(WaitUntil([&] {
    Click(FindWindow(kBar), QPoint(25, 153));
    // The report comes after a delay, during which further clicks are ignored, so exactly one
    // callback is held when the loop ends.
    return held.size() == 1;
  }));
  SaveScreenshot(FindWindow(kBar), "overlay_tasks");
  held.runAll();
  EXPECT_EQ(ticks, (std::vector<std::pair<int, std::int64_t>>{{9, 1'700'000'000}}));
  overlay.hide();
  EXPECT_TRUE(WaitUntil([] { return FindWindow(kBar) == nullptr; }));
}

}  // namespace
