/*
 * Runs OverlayModel without a window, against a fake host that supplies the clock, the single
 * timer, the title height and the popups. The model starts the timer through the host, and advance
 * calls back into the model's onTimer as the fake time passes. Tests click at fixed points, move
 * the time on and compare layout, animation state and the host's log, into which the owner
 * callbacks write. The host needs its model pointer set before time is advanced with a timer
 * running.
 */
#include "windows/vorla_recorder/overlay_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A fake window: a millisecond clock that drives the model's one timer, a fixed title height,
// and a log of every owner callback in the order it ran.
class FakeHost : public OverlayModelHost {
 public:
  // Starts 100 ms short of a full second, so a small advance already changes what nowSeconds
  // returns.
  std::int64_t nowMs = 1'700'000'000'900;
  bool paused = false;
  int titleHeight = 20;
  bool pauseOpen = false;
  bool stopOpen = false;
  int timerMs = 0;
  int sinceTick = 0;
  int width = 0, height = 0;
  bool lastClamp = false;
  // The count of remaining tasks starts at -1, which tells a stop popup that was never opened from
  // one opened with 0 tasks.
  int openedPause = 0, openedStop = 0, stopTasksRemaining = -1;
  // Kept from the last popup opened; calling one of them plays the press of that popup button.
  std::function<void()> pauseConfirm, pauseCancel, stopStop, stopMark, stopCancel;
  std::vector<std::string> log;
  OverlayModel* model = nullptr;

  // Moves one millisecond at a time, so the clock is exact at each tick and a timer restarted
  // inside onTimer counts from that moment. With a 25 ms timer just started, advance(250) ticks 10
  // times, at 25, 50 and so on up to 250.
  void advance(int ms) {
    for (int i = 0; i < ms; ++i) {
      ++nowMs;
      if (timerMs > 0 && ++sinceTick >= timerMs) {
        // Reset before the call, because onTimer may start the timer anew with another interval.
        sinceTick = 0;
        model->onTimer();
      }
    }
  }

  std::int64_t nowSeconds() override { return nowMs / 1000; }
  bool isPaused() override { return paused; }
  // Starting replaces the running timer and drops the time already counted; an interval of 0
  // stands for stopped.
  void startTimer(int ms) override {
    timerMs = ms;
    sinceTick = 0;
  }
  void stopTimer() override { timerMs = 0; }
  int measureTitleHeight(const std::u16string&, int boxWidth) override {
    // Sits in the fake so that the wrapping width is checked at each measurement, whichever test
    // causes it.
    EXPECT_EQ(boxWidth, 182);
    return titleHeight;
  }
  void resizeBar(int w, int h, bool clamp) override {
    width = w;
    height = h;
    lastClamp = clamp;
  }
  void repaint() override {}
  bool isPauseConfirmOpen() override { return pauseOpen; }
  bool isStopConfirmOpen() override { return stopOpen; }
  // Opening a popup does not set pauseOpen or stopOpen; tests set those by hand. That lets one
  // test open popup after popup without closing any.
  void openPauseConfirm(std::function<void()> c, std::function<void()> x) override {
    ++openedPause;
    pauseConfirm = std::move(c);
    pauseCancel = std::move(x);
  }
  void openStopConfirm(int n, std::function<void()> s, std::function<void()> m, std::function<void()> x) override {
    ++openedStop;
    stopTasksRemaining = n;
    stopStop = std::move(s);
    stopMark = std::move(m);
    stopCancel = std::move(x);
  }
  // Runs the callback on the spot, so the log shows the order in which the model raised them.
  void run(std::function<void()> callback) override { callback(); }
};

// The map yields its keys in sorted order, so expected strings must list the properties
// alphabetically: name, page, source.
std::string Describe(const std::string& name, const std::map<std::string, std::string>& props) {
  std::string s = "seg:" + name;
  for (const auto& [k, v] : props) s += "|" + k + "=" + v;
  return s;
}

class OverlayModelTest : public ::testing::Test {
 protected:
  OverlayModelTest()
      : model(
            host, [this](OverlayAction a) { host.log.push_back("action:" + std::to_string(int(a))); },
            [this](const std::string& n, const std::map<std::string, std::string>& p) {
              host.log.push_back(Describe(n, p));
            }) {
    // Must come before the first advance with a running timer, which goes through this pointer.
    host.model = &model;
    model.layout(false);
  }

  // The tag shows which list's callback ran. A report for task 9 at second 1700000000 is logged as
  // "task:9@1700000000". Only the pointer to the tag is captured, so it has to outlive the
  // callback, as a literal does.
  OverlayTaskCompleteCallback taskCallback(const char* tag = "task") {
    return [this, tag](std::int32_t id, std::int64_t at) {
      host.log.push_back(std::string(tag) + ":" + std::to_string(id) + "@" + std::to_string(at));
    };
  }
  // The first task is done and two are open, so the counter reads 1/3, task 9 is current and a
  // stop popup is told of 2 remaining.
  static std::vector<OverlayTask> mixed() {
    return {{7, u"Open the map", true}, {9, u"Find the key", false}, {12, u"Beat the boss", false}};
  }
  void giveTasks(std::vector<OverlayTask> tasks) {
    model.takeOver(std::move(tasks), taskCallback());
    host.advance(250);  // let the slide-in finish
  }

  // Declared before the model, which receives it on construction: members are built in this order
  // and destroyed in reverse.
  FakeHost host;
  OverlayModel model;
};

constexpr UnitPoint kPause{100, 32};
constexpr UnitPoint kStop{190, 32};
constexpr UnitPoint kCard{120, 98};
// The middle of the checkbox rectangle {14, 142, 36, 164}: (14 + 36) / 2 = 25 and (142 + 164) / 2
// = 153.
constexpr UnitPoint kCheckbox{25, 153};

TEST_F(OverlayModelTest, LayoutFollowsTheTaskList) {
  EXPECT_EQ(host.width, 240);
  EXPECT_EQ(host.height, 64);
  EXPECT_TRUE(model.tasksCard().empty());

  host.titleHeight = 20;  // short title: the panel keeps its minimum
  giveTasks(mixed());
  EXPECT_EQ(model.counterText(), "1/3");
  ASSERT_NE(model.currentTask(), nullptr);
  EXPECT_EQ(model.currentTask()->id, 9);
  EXPECT_TRUE(model.panelShown());
  EXPECT_EQ(host.height, 126 + 70);
  EXPECT_TRUE(host.lastClamp);
  EXPECT_EQ(model.checkbox(), (UnitRect{14, 142, 36, 164}));

  host.titleHeight = 100;  // a title wrapping to several lines makes the panel taller
  giveTasks(mixed());
  // A title of 100 gives a panel of 132, so 32 go to the space around it. The earlier title of 20
  // would need just 52, which is why the minimum of 70 applied there.
  EXPECT_EQ(host.height, 126 + 132);

  // Closing the panel with the card, and opening it again.
  model.click(kCard);
  EXPECT_EQ(host.height, 126);
  EXPECT_TRUE(model.checkbox().empty());
  model.click(kCard);
  EXPECT_EQ(host.height, 126 + 132);
}

TEST_F(OverlayModelTest, AllDoneListShowsTheCountOnlyAndTheCardDoesNothing) {
  giveTasks({{1, u"a", true}, {2, u"b", true}, {3, u"c", true}});
  EXPECT_EQ(model.counterText(), "3/3");
  EXPECT_FALSE(model.anyIncomplete());
  EXPECT_FALSE(model.panelShown());
  EXPECT_EQ(host.height, 126);
  // Compared with its own earlier value, because what matters is that the click leaves the flag
  // alone while no panel is shown.
  const bool openBefore = model.panelOpen();
  model.click(kCard);
  EXPECT_EQ(model.panelOpen(), openBefore);
  EXPECT_EQ(host.height, 126);
  // With the panel gone the window is 126 high, so this point at y 153 lies below it.
  model.click(kCheckbox);
  EXPECT_EQ(model.animation(), OverlayModel::Animation::Idle);
  EXPECT_TRUE(host.log.empty());
}

TEST_F(OverlayModelTest, HitTestSeparatesClickableElementsFromDragArea) {
  struct Case {
    UnitPoint p;
    bool withTasks;
    OverlayModel::Hit hit;
  };
  const Case cases[] = {
      {kPause, false, OverlayModel::Hit::Client},     {kStop, false, OverlayModel::Hit::Client},
      {{20, 30}, false, OverlayModel::Hit::Caption},   // icon
      {{145, 30}, false, OverlayModel::Hit::Caption},  // separator gap
      {kCard, false, OverlayModel::Hit::Caption},      // no card without tasks
      {kCard, true, OverlayModel::Hit::Client},       {kCheckbox, true, OverlayModel::Hit::Client},
      {{120, 160}, true, OverlayModel::Hit::Caption},  // the task title
      {{120, 66}, true, OverlayModel::Hit::Caption},   // the gap between bar and card
  };
  for (const auto& c : cases) {
    // Tasks are given once and never taken away in this loop, so the cases without tasks have to
    // come first in the table.
    if (c.withTasks && model.tasks().empty()) giveTasks(mixed());
    EXPECT_EQ(model.hitTest(c.p), c.hit) << c.p.x << "," << c.p.y << " tasks=" << c.withTasks;
  }
  model.click(kCard);  // panel closed: the checkbox is gone
  EXPECT_EQ(model.hitTest(kCheckbox), OverlayModel::Hit::Caption);
}

TEST_F(OverlayModelTest, TickReportsAfterTheDelayWithTheTickTimeThenSlidesOut) {
  giveTasks(mixed());
  host.nowMs = 1'700'000'100'800;  // the report falls in the next second
  const std::int64_t tickSecond = host.nowMs / 1000;
  model.click(kCheckbox);
  EXPECT_TRUE(model.ticked());
  EXPECT_EQ(model.animation(), OverlayModel::Animation::CompletionDelay);

  host.advance(100);
  model.click(kCheckbox);  // a second click during the delay is ignored
  // This makes 349 ms since the first click. Had the second click restarted the delay, the report
  // would not arrive with the next millisecond.
  host.advance(249);
  EXPECT_TRUE(host.log.empty());
  host.advance(1);  // exactly 350 ms after the tick, and in a later second than the tick
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0], "task:9@" + std::to_string(tickSecond));
  EXPECT_GT(host.nowMs / 1000, tickSecond);
  EXPECT_EQ(model.animation(), OverlayModel::Animation::SlideOut);

  // Smoothstep offsets, truncated toward zero, one step per 25 ms.
  const std::pair<int, int> expected[] = {{1, -6}, {2, -24}, {5, -120}, {9, -233}};
  int step = 0;
  // A step is a tenth of the slide and the curve is t * t * (3 - 2 * t) over a width of 240. Step
  // 2 gives 0.04 * 2.6 = 0.104, or 24.96, cut to -24; step 9 gives 0.972, or 233.28, cut to -233.
  for (const auto& [wantStep, offset] : expected) {
    // The table holds absolute steps, so the clock moves by the difference: 25, 25, 75 and then
    // 100 ms.
    host.advance(25 * (wantStep - step));
    step = wantStep;
    EXPECT_EQ(model.slideOffset(), offset) << "step " << wantStep;
    model.click(kCheckbox);  // ignored during the slide
  }
  // The tenth step ends the slide, and with nothing left to animate the timer must be off as well.
  host.advance(25);
  EXPECT_EQ(model.animation(), OverlayModel::Animation::Idle);
  EXPECT_EQ(model.slideOffset(), 0);
  EXPECT_EQ(host.timerMs, 0);
  // The overlay never marks a task done itself: task 9 shows again, unticked.
  EXPECT_FALSE(model.ticked());
  EXPECT_EQ(model.currentTask()->id, 9);
  EXPECT_FALSE(model.currentTask()->isCompleted);
  EXPECT_EQ(host.log.size(), 1u);
}

TEST_F(OverlayModelTest, NewListSlidesInFromTheRightOnTheFirstOpenTask) {
  // Calls takeOver directly, since giveTasks would run the slide to its end before it could be
  // looked at.
  model.takeOver({{3, u"x", true}, {4, u"y", false}}, taskCallback());
  EXPECT_EQ(model.animation(), OverlayModel::Animation::SlideIn);
  EXPECT_EQ(model.slideOffset(), 240);
  EXPECT_EQ(model.currentTask()->id, 4);
  EXPECT_TRUE(model.panelOpen());
  // The same curve counted down from 240: step 1 leaves 240 - 6.72 = 233.28, cut to 233, and step
  // 9 leaves 6.72, cut to 6.
  const std::pair<int, int> expected[] = {{1, 233}, {5, 120}, {9, 6}};
  int step = 0;
  for (const auto& [wantStep, offset] : expected) {
    host.advance(25 * (wantStep - step));
    step = wantStep;
    EXPECT_EQ(model.slideOffset(), offset) << "step " << wantStep;
  }
  host.advance(25);
  EXPECT_EQ(model.animation(), OverlayModel::Animation::Idle);
  EXPECT_EQ(model.slideOffset(), 0);
}

TEST_F(OverlayModelTest, ListArrivingDuringTheDelayFirstReportsTheTick) {
  giveTasks(mixed());
  const std::int64_t tickSecond = host.nowMs / 1000;
  model.click(kCheckbox);
  host.advance(100);
  // The new list already has task 9 done and brings its own callback. The pending tick belongs to
  // the old list, so it has to go out through the old callback, before the lists change over.
  model.takeOver({{9, u"Find the key", true}, {12, u"Beat the boss", false}}, taskCallback("next"));
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0], "task:9@" + std::to_string(tickSecond));  // old callback, tick's time
  EXPECT_EQ(model.animation(), OverlayModel::Animation::SlideIn);
  EXPECT_FALSE(model.ticked());
  EXPECT_EQ(model.currentTask()->id, 12);
  // Long enough for the rest of the 350 ms delay and the whole slide-in, so a leftover delay would
  // show up as a second report.
  host.advance(1000);
  EXPECT_EQ(host.log.size(), 1u);  // reported once only
}

TEST_F(OverlayModelTest, ListArrivingDuringTheSlideOutRestartsAsSlideIn) {
  giveTasks(mixed());
  model.click(kCheckbox);
  // 350 ms bring the report and start the slide-out; 50 ms more take it two steps along, to an
  // offset of -24.
  host.advance(350 + 50);
  ASSERT_EQ(model.animation(), OverlayModel::Animation::SlideOut);
  model.takeOver({{9, u"k", true}, {12, u"b", true}, {13, u"c", false}}, taskCallback());
  EXPECT_EQ(model.animation(), OverlayModel::Animation::SlideIn);
  // The slide starts afresh at the right edge and does not carry on from the old offset.
  EXPECT_EQ(model.slideOffset(), 240);
  EXPECT_EQ(model.currentTask()->id, 13);
  EXPECT_EQ(host.log.size(), 1u);  // only the original report
}

TEST_F(OverlayModelTest, EmptyListRemovesTheCard) {
  giveTasks(mixed());
  giveTasks({});
  EXPECT_EQ(host.height, 64);
  EXPECT_TRUE(model.tasksCard().empty());
  model.click(kCheckbox);
  EXPECT_TRUE(host.log.empty());
}

// Every button of the bar and its confirmations: the analytics events and the action, in
// order. Each event carries "source" and "page".
TEST_F(OverlayModelTest, AnalyticsAndActionsForEveryButton) {
  const std::string viewedPause = "seg:Viewed Popup|name=Pause popup|page=Screen Recorder|source=Playtest";
  const std::string viewedStop = "seg:Viewed Popup|name=Stop recording popup|page=Screen Recorder|source=Playtest";
  const std::string viewedTasks = "seg:Viewed Popup|name=Task remaining|page=Screen Recorder|source=Playtest";
  // targetAction sorts before targetType, so the action comes first in the string although it is
  // the second argument.
  auto cta = [](const char* type, const char* action) {
    return std::string("seg:CTA clicked|page=Screen Recorder|source=Playtest|targetAction=") + action +
           "|targetType=" + type;
  };
  struct Case {
    const char* name;
    bool withTasks;
    UnitPoint button;
    // Picks the popup button to press, as a pointer to the matching callback member of the fake
    // host.
    std::function<void()> FakeHost::*press;
    std::vector<std::string> expected;
  };
  // The numbers are the int values of OverlayAction, 0 for pause and 2 for stop, so reordering
  // that enum changes them. Cancelling and marking as complete record their event but raise no
  // action.
  const Case cases[] = {
      {"pause confirmed",
       false,
       kPause,
       &FakeHost::pauseConfirm,
       {viewedPause, cta("Pause popup", "Pause"), "action:0"}},
      {"pause cancelled", false, kPause, &FakeHost::pauseCancel, {viewedPause, cta("Pause popup", "Cancel")}},
      {"stop confirmed",
       false,
       kStop,
       &FakeHost::stopStop,
       {viewedStop, cta("Stop recording popup", "Stop recording"), "action:2"}},
      {"stop cancelled", false, kStop, &FakeHost::stopCancel, {viewedStop, cta("Stop recording popup", "Cancel")}},
      {"stop recording with tasks left",
       true,
       kStop,
       &FakeHost::stopStop,
       {viewedTasks, cta("Stop recording popup", "Stop recording"), "action:2"}},
      {"mark as complete", true, kStop, &FakeHost::stopMark, {viewedTasks, cta("Task remaining", "Mark Complete")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.log.clear();
    giveTasks(c.withTasks ? mixed() : std::vector<OverlayTask>{});
    model.click(c.button);
    // Pressing an empty std::function would throw, so a popup that left this callback unset fails
    // here instead.
    ASSERT_TRUE(host.*c.press);
    (host.*c.press)();
    EXPECT_EQ(host.log, c.expected);
  }
  // Left by the last case, whose list has two open tasks.
  EXPECT_EQ(host.stopTasksRemaining, 2);
}

TEST_F(OverlayModelTest, PausedButtonResumesAtOnceAndOpenPopupsAreNotReopened) {
  host.paused = true;
  model.click(kPause);
  // Resuming asks for no confirmation, so the log holds the action alone, without any analytics
  // event.
  EXPECT_EQ(host.log, std::vector<std::string>{"action:1"});
  EXPECT_EQ(host.openedPause, 0);

  host.paused = false;
  host.log.clear();
  host.pauseOpen = true;
  host.stopOpen = true;
  model.click(kPause);
  model.click(kStop);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(host.openedPause, 0);
  EXPECT_EQ(host.openedStop, 0);
}

TEST(OverlayModel, EmptyCallbacksAreSkipped) {
  FakeHost host;
  // Built by hand because the fixture's model has both owner callbacks set.
  OverlayModel model(host, nullptr, nullptr);
  host.model = &model;
  model.layout(false);
  host.paused = true;
  model.click(kPause);  // no action callback: nothing runs, nothing crashes
  host.paused = false;
  model.click(kStop);
  // The popup still gets its own callback when the owner gave none; calling it must cope with the
  // missing analytics and action callbacks.
  ASSERT_TRUE(host.stopStop);
  host.stopStop();
  model.takeOver({{1, u"a", false}}, nullptr);
  host.advance(250);
  model.click(kCheckbox);
  // Covers the 350 ms delay and the 250 ms slide-out, so the skipped report cannot leave the
  // animation stuck unnoticed.
  host.advance(1000);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(model.animation(), OverlayModel::Animation::Idle);
}

}  // namespace
