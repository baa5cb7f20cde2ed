#pragma once

// The playtest's count-downs: the break and end-of-day timer of the status card, the "Available
// in" bar of the actions area, and the dotted separators of the day and session lists.
//
// The "Available in" bar runs towards a fixed instant of the wall clock and recomputes what is
// left on each tick, so a break that spans a sleep or a suspend shows the right time on waking
// instead of resuming where the ticker stopped.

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

// The next 00:00 after `now` in the IANA zone `zoneName`; "Asia/Kolkata" when the name is absent
// or not a known zone.
QDateTime nextMidnight(const std::optional<std::string>& zoneName, const QDateTime& now);

// What the status card's timer counts and shows; fixed for the life of one timer.
struct TimerParameters {
  std::optional<SessionType> sessionType;
  std::optional<int64_t> endTime;  // epoch seconds
  double progress = 0;             // exactly 1.0: the current day is complete
  int64_t day = 1;
  bool isBreak = false;
  int64_t breakSeconds = 0;
  std::optional<std::string> timeZone;
  bool operator==(const TimerParameters&) const = default;
};

// The seconds the timer counts down from at `now`: the break's seconds; for longitudinal
// requests the time to the next midnight in the tester's zone; else the time to the end time
// (negative when it has passed). None when nothing is counted: a break of no seconds, or no end
// time.
std::optional<int64_t> countdownSeconds(const TimerParameters& parameters, const QDateTime& now);

// What the timer shows with `remaining` whole seconds left (none: nothing is counted). A break
// shows its time, zero included; otherwise, while at least a second remains, "COMPLETE IN" and
// the remaining time, or the start of the next day once the current day is complete. Nothing
// is shown when the value is empty.
struct TimerDisplay {
  QString label;
  QString value;
};
TimerDisplay timerDisplay(const TimerParameters& parameters, std::optional<int64_t> remaining, const QDateTime& now);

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

// The completion message the "Available in" bar shows three seconds into a session break.
struct CompletionDialogTexts {
  QString heading;
  QString title;
  QString body;
  QString button;
};
CompletionDialogTexts sessionDoneTexts(std::optional<int64_t> daysCompleted, std::optional<int64_t> sessionBreak);

// The "Available in" bar's count-down: `tick` reports whether the completion message is due on
// this tick: once, on the first tick at least three seconds into a break watched from before
// that point, and only for playtest requests.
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
  // Seconds into the break at which the completion message is due.
  static constexpr int64_t kCompletionAfter = 3;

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

// The status card's timer: a break's time with the timer picture, or a label over the time left
// (see `timerDisplay`); it hides itself while it shows nothing. It ticks once a second on
// `clock` and counts to a target instant fixed when it is made, so a late tick never makes it
// drift: between ticks the time shown is the remaining time rounded up to whole seconds. A
// break runs `onFinished` once, a second after it has shown zero.
class TimerWidget : public QWidget {
  Q_OBJECT
 public:
  using Parameters = TimerParameters;
  // `wallNow`: the current epoch seconds; the system's when empty.
  TimerWidget(Parameters parameters, Clock& clock, std::function<int64_t()> wallNow, std::function<void()> onFinished,
              QWidget* parent = nullptr);
  ~TimerWidget() override;

  const Parameters& parameters() const { return parameters_; }
  QString label() const;
  QString value() const;
  bool running() const { return ticker_ != nullptr; }
  // The thin vertical line before a countdown's label; none for a break.
  QWidget* divider() const { return divider_; }

 private:
  void tick();
  std::optional<int64_t> remainingSeconds() const;
  QDateTime wallNow() const;
  void render();

  Parameters parameters_;
  Clock& clock_;
  std::function<int64_t()> wallNow_;
  std::function<void()> onFinished_;
  std::optional<std::chrono::milliseconds> target_;  // on clock_
  std::unique_ptr<Clock::Timer> ticker_;
  QLabel* label_;
  QLabel* value_;
  QWidget* icon_ = nullptr;     // breaks only
  QWidget* divider_ = nullptr;  // countdowns only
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
