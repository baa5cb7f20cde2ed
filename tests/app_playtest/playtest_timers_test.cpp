#include <gtest/gtest.h>

#include <QApplication>
#include <QTimeZone>

#include "app/common/dialog_helper.h"
#include "app/playtest/widgets/playtest_timers.h"

using namespace playtest_timers;
using namespace std::chrono_literals;

namespace {

// A wall clock that follows the manual ticker, plus jumps for a machine that slept.
struct FakeTime {
  ManualClock ticks;
  QDateTime base = QDateTime(QDate(2026, 3, 13), QTime(10, 0), Qt::UTC);
  std::chrono::milliseconds slept{0};
  QDateTime now() const { return base.addMSecs((ticks.now() + slept).count()); }
  TimerServices services() {
    return {ticks, [this] { return now(); }};
  }
};

}  // namespace

TEST(PlaytestTimers, TextTable) {
  EXPECT_EQ(timerText(65), "01:05");
  EXPECT_EQ(timerText(3661), "01:01:01");
  EXPECT_EQ(timerText(0), "00:00");
  const QDateTime now(QDate(2026, 3, 13), QTime(10, 0), Qt::UTC);
  const auto complete = countdownDisplay(std::chrono::hours(3 * 24 + 4), 0.5, 2, now);
  EXPECT_TRUE(complete.visible);
  EXPECT_EQ(complete.label, "COMPLETE IN");
  EXPECT_EQ(complete.value, "3D 04:00:00");
  EXPECT_EQ(countdownDisplay(5s, 0.5, 2, now).value, "00:00:05");
  EXPECT_FALSE(countdownDisplay(0s, 0.5, 2, now).visible);
  EXPECT_FALSE(countdownDisplay(999ms, 0.5, 2, now).visible);
  const auto nextDay = countdownDisplay(1h, 1.0, 2, now);
  EXPECT_EQ(nextDay.label, "DAY 3 STARTS ON");
  EXPECT_EQ(nextDay.value, "14 Mar,12:00 AM");
}

TEST(PlaytestTimers, NextMidnightInTheTestersZone) {
  const QDateTime noonUtc(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC);
  // Kolkata is UTC+05:30: its next midnight is 18:30 UTC the same day; absent means Kolkata.
  const QDateTime kolkata(QDate(2026, 3, 7), QTime(18, 30), Qt::UTC);
  EXPECT_EQ(nextMidnight(std::string("Asia/Kolkata"), noonUtc), kolkata);
  EXPECT_EQ(nextMidnight(std::nullopt, noonUtc), kolkata);
  // The night before New York's clocks go forward (8 Mar 2026) is still UTC-5.
  EXPECT_EQ(nextMidnight(std::string("America/New_York"), noonUtc),
            QDateTime(QDate(2026, 3, 8), QTime(5, 0), Qt::UTC));
  // And the night after is UTC-4.
  EXPECT_EQ(nextMidnight(std::string("America/New_York"), noonUtc.addDays(1)),
            QDateTime(QDate(2026, 3, 9), QTime(4, 0), Qt::UTC));
  // An unknown name counts as the local zone.
  const QDateTime localMidnight(noonUtc.toLocalTime().date().addDays(1), QTime(0, 0));
  EXPECT_EQ(nextMidnight(std::string("Mars/Olympus"), noonUtc).toMSecsSinceEpoch(), localMidnight.toMSecsSinceEpoch());

  EXPECT_EQ(countdownTarget(SessionType::singleSession, 1'800'000'000, std::nullopt, noonUtc)->toSecsSinceEpoch(),
            1'800'000'000);
  EXPECT_FALSE(countdownTarget(SessionType::singleSession, std::nullopt, std::nullopt, noonUtc));
  EXPECT_EQ(countdownTarget(SessionType::longitudinal, std::nullopt, std::nullopt, noonUtc), kolkata);
}

TEST(PlaytestTimers, BreakCountsDownAndFinishesOnceASecondAfterZero) {
  FakeTime time;
  int finished = 0;
  TimerWidget timer({.isBreak = true, .breakSeconds = 65, .onFinished = [&] { ++finished; }}, time.services());
  EXPECT_EQ(timer.valueText(), "01:05");
  time.ticks.advance(1s);
  EXPECT_EQ(timer.valueText(), "01:04");
  time.ticks.advance(64s);
  EXPECT_EQ(timer.valueText(), "00:00");
  EXPECT_EQ(finished, 0);
  time.ticks.advance(1s);
  EXPECT_EQ(finished, 1);
  time.ticks.advance(10s);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(time.ticks.pendingTimers(), 0u);
}

TEST(PlaytestTimers, BreakSurvivesASuspend) {
  FakeTime time;
  int finished = 0;
  TimerWidget timer({.isBreak = true, .breakSeconds = 600, .onFinished = [&] { ++finished; }}, time.services());
  time.ticks.advance(1s);
  EXPECT_EQ(timer.valueText(), "09:59");
  // The machine sleeps five minutes: the ticker saw nothing of it.
  time.slept = 5min;
  time.ticks.advance(1s);
  EXPECT_EQ(timer.valueText(), "04:58");
  time.slept = 1h;
  time.ticks.advance(1s);
  EXPECT_EQ(timer.valueText(), "00:00");
  time.ticks.advance(1s);
  EXPECT_EQ(finished, 1);
}

TEST(PlaytestTimers, NoBreakSecondsRunsNothing) {
  FakeTime time;
  int finished = 0;
  TimerWidget timer({.isBreak = true, .breakSeconds = 0, .onFinished = [&] { ++finished; }}, time.services());
  time.ticks.advance(5s);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(time.ticks.pendingTimers(), 0u);
}

TEST(PlaytestTimers, CountdownToTheEndHidesWhenNothingRemains) {
  FakeTime time;
  const int64_t end = time.now().toSecsSinceEpoch() + 3;
  TimerWidget timer({.sessionType = SessionType::singleSession, .endTime = end, .progress = 0.5, .day = 1},
                    time.services());
  EXPECT_FALSE(timer.isHidden());
  EXPECT_EQ(timer.labelText(), "COMPLETE IN");
  EXPECT_EQ(timer.valueText(), "00:00:03");
  time.ticks.advance(2s);
  EXPECT_EQ(timer.valueText(), "00:00:01");
  time.ticks.advance(2s);
  EXPECT_TRUE(timer.isHidden());
  EXPECT_EQ(time.ticks.pendingTimers(), 0u);

  TimerWidget none({.sessionType = SessionType::singleSession, .progress = 0.5}, time.services());
  EXPECT_TRUE(none.isHidden());
}

TEST(PlaytestTimers, AvailableInShowsTheCompletionOnTheThirdTickOfAPlaytestBreak) {
  struct Case {
    int64_t breakSeconds;
    std::optional<RequestType> type;
    bool shown;
  };
  const Case cases[] = {{600, RequestType::playtest, true},
                        {300, RequestType::playtest, false},
                        {600, RequestType::survey, false}};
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
