#pragma once

// The playtest's count-downs: the break and end-of-day timer of the status card, the "Available
// in" bar of the actions area, and the dotted separators of the day and session lists.
//
// Every count-down runs towards a fixed instant of the wall clock and recomputes what is left on
// each tick, so a break that spans a sleep or a suspend shows the right time on waking instead of
// resuming where the ticker stopped.

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/get_all_playtest_for_user_response.h"
#include "app/utils/clock.h"

class QLabel;

namespace playtest_timers {

// The wall clock the count-downs read; tests hand in their own.
using WallClock = std::function<QDateTime()>;
WallClock systemWallClock();

inline constexpr const char* kDefaultTimeZone = "Asia/Kolkata";

// "HH:MM:SS", or "MM:SS" when the hours part is "00".
QString timerText(int64_t seconds);

// Whole seconds from `now` to `target` (to the nearest second, so a tick that fires a little
// early or late reads the same); never negative.
int64_t secondsUntil(const QDateTime& target, const QDateTime& now);

// The next 00:00 after `now` in the IANA zone `zoneName` ("Asia/Kolkata" when absent); a name
// that is not a known zone counts as the local zone.
QDateTime nextMidnight(const std::optional<std::string>& zoneName, const QDateTime& now);

// The end of the status card's count-down: the next midnight in the tester's zone for
// longitudinal requests, else the end time; none when there is no end time.
std::optional<QDateTime> countdownTarget(std::optional<SessionType> sessionType, std::optional<int64_t> endTime,
                                         const std::optional<std::string>& zoneName, const QDateTime& now);

// A per-second count-down of `seconds` started at `start`. Each tick either stops it (the tick
// after the one that showed zero) or gives the seconds to show.
class SecondsCountdown {
 public:
  SecondsCountdown(int64_t seconds, const QDateTime& start);
  bool running() const { return running_; }
  int64_t shown() const { return shown_; }
  // False when this tick ends the count-down.
  bool tick(const QDateTime& now);

 private:
  QDateTime target_;
  int64_t shown_;
  bool running_;
};

// What the status card's count-down shows: nothing when no whole second remains; "COMPLETE IN"
// and the remaining time; or, when the current day is complete, the start of the next day.
struct CountdownDisplay {
  bool visible = false;
  QString label;
  QString value;
};
CountdownDisplay countdownDisplay(std::chrono::milliseconds remaining, double progress, int64_t day,
                                  const QDateTime& now);

// The completion message the "Available in" bar shows three seconds into a session break.
struct CompletionDialogTexts {
  QString heading;
  QString title;
  QString body;
  QString button;
};
CompletionDialogTexts sessionDoneTexts(std::optional<int64_t> daysCompleted, std::optional<int64_t> sessionBreak);

// The "Available in" bar's count-down: `tick` reports whether the completion message is due on
// this tick (at most once, and only for playtest requests).
class AvailableInCountdown {
 public:
  AvailableInCountdown(int64_t breakSeconds, std::optional<int64_t> sessionBreak,
                       std::optional<RequestType> requestType, const QDateTime& start);
  bool running() const { return countdown_.running(); }
  QString text() const;
  struct Tick {
    bool running;
    bool showCompletion;
  };
  Tick tick(const QDateTime& now);

 private:
  SecondsCountdown countdown_;
  int64_t sessionBreak_;
  bool isPlaytest_;
  bool completionShown_ = false;
};

// ---------------------------------------------------------------------------------------------
// Views

struct TimerServices {
  Clock& ticks = Clock::system();
  WallClock now = systemWallClock();
};

// The status card's timer. With the break flag it counts the break down and runs `onFinished`
// once, a second after showing zero; otherwise it counts down to the end of the day or of the
// playtest and hides itself when nothing remains. Its mode and target are fixed when it is made.
class TimerWidget : public QWidget {
  Q_OBJECT
 public:
  struct Parameters {
    std::optional<SessionType> sessionType = std::nullopt;
    std::optional<int64_t> endTime = std::nullopt;
    double progress = 0;
    int64_t day = 0;
    bool isBreak = false;
    int64_t breakSeconds = 0;
    std::optional<std::string> timeZone = std::nullopt;
    std::function<void()> onFinished = nullptr;
  };
  explicit TimerWidget(Parameters parameters, TimerServices services = {}, QWidget* parent = nullptr);
  ~TimerWidget() override;

  QString labelText() const;
  QString valueText() const;

 private:
  void schedule();
  void onTick();
  void showBreak();
  void showCountdown();

  Parameters parameters_;
  TimerServices services_;
  std::unique_ptr<Clock::Timer> ticker_;
  std::optional<SecondsCountdown> breakCountdown_;
  std::optional<QDateTime> target_;
  QLabel* label_ = nullptr;
  QLabel* value_ = nullptr;
  QWidget* divider_ = nullptr;
  QWidget* icon_ = nullptr;
};

// The bar "Available in MM:SS" shown while a session break runs.
class AvailableInTimerView : public QWidget {
  Q_OBJECT
 public:
  AvailableInTimerView(int64_t breakSeconds, std::optional<int64_t> sessionBreak, std::optional<int64_t> daysCompleted,
                       std::optional<RequestType> requestType, TimerServices services = {}, QWidget* parent = nullptr);
  ~AvailableInTimerView() override;

  QString text() const;

 signals:
  // The completion message was opened (once per view).
  void completionShown();

 private:
  void schedule();
  void onTick();

  TimerServices services_;
  AvailableInCountdown countdown_;
  std::optional<int64_t> daysCompleted_;
  std::optional<int64_t> sessionBreak_;
  std::unique_ptr<Clock::Timer> ticker_;
  QLabel* label_ = nullptr;
};

// A 1-pixel line of 4-pixel dashes with 4-pixel gaps, white at about 19 %.
class DottedLine : public QWidget {
 public:
  explicit DottedLine(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {8, 1}; }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Dotted line, "Session Break <text>", dotted line.
QWidget* dottedLineWithText(const QString& text, QWidget* parent = nullptr);

}  // namespace playtest_timers
