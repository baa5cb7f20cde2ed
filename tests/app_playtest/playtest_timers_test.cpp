#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimeZone>

#include "app/common/dialog_helper.h"
#include "app/playtest/widgets/playtest_timers.h"

// GCC 12 warns for every member an aggregate's initializer leaves out, designated or not, though
// such a member takes its default member initializer or is value-initialized: what the short
// initializers below rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace playtest_timers;
using namespace std::chrono_literals;

namespace {

// A wall clock that follows the manual ticker.
struct FakeTime {
  ManualClock ticks;
  QDateTime base = QDateTime(QDate(2026, 3, 13), QTime(10, 0), Qt::UTC);
  QDateTime now() const { return base.addMSecs(ticks.now().count()); }
  TimerServices services() {
    return {ticks, [this] { return now(); }};
  }
};

}  // namespace

TEST(PlaytestTimers, TextTable) {
  EXPECT_EQ(timerText(65), "01:05");
  EXPECT_EQ(timerText(3661), "01:01:01");
  EXPECT_EQ(timerText(0), "00:00");
  EXPECT_EQ(timerText(-4), "00:00");

  const QDateTime now(QDate(2026, 3, 13), QTime(12, 0), Qt::UTC);
  const TimerParameters brk{.isBreak = true, .breakSeconds = 3661};
  const TimerParameters running{.sessionType = SessionType::singleSession, .progress = 0.5, .day = 2};
  const TimerParameters dayDone{.sessionType = SessionType::longitudinal, .progress = 1.0, .day = 2};
  struct Case {
    TimerParameters parameters;
    std::optional<int64_t> remaining;
    const char *label, *value;
  };
  const Case cases[] = {
      {brk, 3661, "", "01:01:01"},
      {brk, 0, "", "00:00"},  // a break shows its zero
      {brk, std::nullopt, "", ""},
      {running, 3 * 86400 + 4 * 3600, "COMPLETE IN", "3D 04:00:00"},
      {running, 5, "COMPLETE IN", "00:00:05"},
      {running, 0, "", ""},  // nothing left: nothing shown rather than zero
      {running, -3, "", ""},
      {running, std::nullopt, "", ""},
      {dayDone, 3600, "DAY 3 STARTS ON", "14 Mar,12:00 AM"},
      {dayDone, 0, "", ""},
  };
  for (const Case& c : cases) {
    const TimerDisplay shown = timerDisplay(c.parameters, c.remaining, now);
    EXPECT_EQ(shown.label, c.label) << c.remaining.value_or(-99);
    EXPECT_EQ(shown.value, c.value) << c.remaining.value_or(-99);
  }
}

namespace {

// What the timer shows on screen: the value, or "" while it is hidden.
QString shownValue(const TimerWidget& timer) {
  if (timer.isHidden()) return "";
  return timer.findChild<QLabel*>("timerValue")->text();
}

}  // namespace

// The timer counts whole seconds as a once-a-second count does: between its ticks the time
// shown is the remaining time rounded up, so a tick that comes a little late never shows a
// second too few, and the countdown hides only once no time at all is left.
TEST(PlaytestTimers, RoundsTheRemainingTimeUpToWholeSeconds) {
  struct Step {
    std::chrono::milliseconds at;
    const char* shown;
    int finished;
  };
  struct Case {
    const char* name;
    TimerParameters parameters;
    std::vector<Step> steps;
  };
  const int64_t wall = 1'000'000;
  const Case cases[] = {
      {"break of 65 s",
       {.isBreak = true, .breakSeconds = 65},
       {{0ms, "01:05", 0},
        {600ms, "01:05", 0},
        {1000ms, "01:04", 0},
        {1999ms, "01:04", 0},
        {64000ms, "00:01", 0},
        {64999ms, "00:01", 0},
        {65000ms, "00:00", 0},
        {65999ms, "00:00", 0},  // zero stays a whole second before the break ends
        {66000ms, "00:00", 1},
        {80000ms, "00:00", 1}}},
      {"break of 3661 s",
       {.isBreak = true, .breakSeconds = 3661},
       {{0ms, "01:01:01", 0}, {61s, "01:00:00", 0}, {3660s, "00:01", 0}, {3661s, "00:00", 0}, {3666s, "00:00", 1}}},
      {"three seconds to the end time",
       {.sessionType = SessionType::singleSession, .endTime = wall + 3, .progress = 0.5},
       {{0ms, "00:00:03", 0},
        {999ms, "00:00:03", 0},
        {1000ms, "00:00:02", 0},
        {2500ms, "00:00:01", 0},
        {2999ms, "00:00:01", 0},
        {3000ms, "", 0},
        {10s, "", 0}}},
      {"end time passed",
       {.sessionType = SessionType::singleSession, .endTime = wall - 5},
       {{0ms, "", 0}, {2s, "", 0}}},
      {"no end time", {.sessionType = SessionType::singleSession, .progress = 0.5}, {{0ms, "", 0}, {2s, "", 0}}},
      {"break of no seconds", {.isBreak = true, .breakSeconds = 0}, {{0ms, "", 0}, {5s, "", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    int finished = 0;
    TimerWidget timer(
        c.parameters, clock, [&] { return wall; }, [&] { ++finished; });
    for (const Step& step : c.steps) {
      clock.advance(step.at - clock.now());
      SCOPED_TRACE(step.at.count());
      EXPECT_EQ(shownValue(timer), step.shown);
      if (!timer.isHidden()) {
        EXPECT_EQ(timer.value(), step.shown);
      }
      EXPECT_EQ(finished, step.finished);
    }
    // Done: nothing is left ticking.
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(clock.pendingTimers(), 0u);
  }
}

TEST(PlaytestTimers, CountdownLabelFollowsTheDay) {
  ManualClock clock;
  const int64_t wall = QDateTime(QDate(2026, 3, 13), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
  TimerWidget t(
      {.sessionType = SessionType::singleSession, .endTime = wall + 3 * 86400 + 4 * 3600, .progress = 0.5}, clock,
      [&] { return wall; }, nullptr);
  EXPECT_EQ(t.findChild<QLabel*>("timerLabel")->text(), "COMPLETE IN");
  EXPECT_EQ(shownValue(t), "3D 04:00:00");
  // A thin vertical line stands before the label, as high as the label and the value.
  t.resize(t.sizeHint());
  t.show();
  QWidget* divider = t.divider();
  ASSERT_NE(divider, nullptr);
  const QLabel* label = t.findChild<QLabel*>("timerLabel");
  EXPECT_TRUE(divider->isVisible());
  EXPECT_EQ(divider->width(), 1);
  EXPECT_LT(divider->geometry().right(), label->geometry().left());
  EXPECT_GE(divider->height(), label->height() + t.findChild<QLabel*>("timerValue")->height());
  TimerWidget pause(
      {.isBreak = true, .breakSeconds = 90}, clock, [&] { return wall; }, nullptr);
  EXPECT_EQ(pause.divider(), nullptr);  // a break's time has none
  clock.advance(std::chrono::hours(76));
  EXPECT_EQ(shownValue(t), "");  // over: nothing shown

  TimerWidget next(
      {.sessionType = SessionType::singleSession, .endTime = wall + 3600, .progress = 1.0, .day = 2}, clock,
      [&] { return wall; }, nullptr);
  EXPECT_EQ(next.findChild<QLabel*>("timerLabel")->text(), "DAY 3 STARTS ON");
  EXPECT_EQ(shownValue(next), "14 Mar,12:00 AM");
}

// Longitudinal playtests count to the next midnight where the tester lives; a missing or
// unknown zone counts as Asia/Kolkata.
TEST(PlaytestTimers, LongitudinalCountsToMidnightInTheTestersZone) {
  const QDateTime noonUtc(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC);
  struct Case {
    std::optional<std::string> zone;
    QDateTime now;
    const char* shown;
  };
  const Case cases[] = {
      {"UTC", noonUtc.addSecs(10 * 3600 + 1800), "01:30:00"},  // 22:30 UTC
      {"Asia/Kolkata", noonUtc, "06:30:00"},                   // UTC+05:30: midnight is 18:30 UTC
      {std::nullopt, noonUtc, "06:30:00"},
      {"Mars/Olympus", noonUtc, "06:30:00"},
      // The night before New York's clocks go forward (8 Mar 2026) is still UTC-5 ...
      {"America/New_York", noonUtc, "17:00:00"},
      // ... and the night after is UTC-4.
      {"America/New_York", noonUtc.addDays(1), "16:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone.value_or("(none)"));
    ManualClock clock;
    const int64_t wall = c.now.toSecsSinceEpoch();
    TimerWidget t(
        {.sessionType = SessionType::longitudinal, .progress = 0.5, .timeZone = c.zone}, clock, [wall] { return wall; },
        nullptr);
    EXPECT_EQ(shownValue(t), c.shown);
    EXPECT_EQ(t.findChild<QLabel*>("timerLabel")->text(), "COMPLETE IN");
  }
}

TEST(PlaytestTimers, AvailableInShowsTheCompletionOnTheThirdTickOfAPlaytestBreak) {
  struct Case {
    int64_t breakSeconds;
    std::optional<RequestType> type;
    bool shown;
  };
  const Case cases[] = {
      {600, RequestType::playtest, true}, {300, RequestType::playtest, false}, {600, RequestType::survey, false}};
  for (const Case& c : cases) {
    FakeTime time;
    QWidget host;
    AvailableInTimerView view(c.breakSeconds, 600, 2, c.type, time.services(), &host);
    int shown = 0;
    QObject::connect(&view, &AvailableInTimerView::completionShown, [&] { ++shown; });
    EXPECT_EQ(view.text(), "Available in " + timerText(c.breakSeconds));
    time.ticks.advance(2s);
    EXPECT_EQ(shown, 0);
    time.ticks.advance(1s);
    EXPECT_EQ(shown, c.shown ? 1 : 0) << c.breakSeconds;
    time.ticks.advance(10s);
    EXPECT_EQ(shown, c.shown ? 1 : 0);
    for (auto* dialog : host.window()->findChildren<KitDialog*>()) dialog->closeDialog();
  }
  const auto texts = sessionDoneTexts(2, 600);
  EXPECT_EQ(texts.title, "Playtest for session 2 done!");
  EXPECT_EQ(texts.body, "Wait for 10m to start the next one.");
  EXPECT_EQ(sessionDoneTexts(std::nullopt, std::nullopt).title, "Playtest for session 1 done!");
}

// Counted from the wall clock, a tick that comes late (a loaded machine, a suspend) skips shown
// seconds: the completion still comes, once, at the first tick past the third second, and still
// never for a view opened later in the break.
TEST(PlaytestTimers, AvailableInShowsTheCompletionAtTheFirstTickPastTheThirdSecond) {
  struct Case {
    int64_t breakSeconds;
    int64_t lateBy;  // seconds the wall clock runs ahead before the third tick
    bool shown;
  };
  const Case cases[] = {{600, 2, true}, {600, 120, true}, {300, 2, false}, {597, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.breakSeconds << " late by " << c.lateBy);
    FakeTime time;
    QWidget host;
    AvailableInTimerView view(c.breakSeconds, 600, 2, RequestType::playtest, time.services(), &host);
    int shown = 0;
    QObject::connect(&view, &AvailableInTimerView::completionShown, [&] { ++shown; });
    time.ticks.advance(2s);
    EXPECT_EQ(shown, 0);
    time.base = time.base.addSecs(c.lateBy);
    time.ticks.advance(1s);
    EXPECT_EQ(view.text(), "Available in " + timerText(c.breakSeconds - 3 - c.lateBy));
    EXPECT_EQ(shown, c.shown ? 1 : 0);
    time.ticks.advance(10s);
    EXPECT_EQ(shown, c.shown ? 1 : 0);
    for (auto* dialog : host.window()->findChildren<KitDialog*>()) dialog->closeDialog();
  }
}

#pragma GCC diagnostic pop
