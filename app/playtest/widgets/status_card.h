#pragma once

// The status card of the playtest details screen: for multi-day and multi-session playtests a
// ring with the shown day's progress, the review status or the running break, and a countdown
// (TimerWidget) to the end of the playtest, the next day or the end of the break.

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QVariantMap>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/common/dialog_helper.h"
#include "app/playtest/playtest_details_state.h"
#include "app/playtest/widgets/playtest_timers.h"
#include "app/utils/clock.h"

class QAbstractButton;
class SharedPrefsHelper;
class QLabel;
class QToolButton;

namespace status_card {

// Share of the required seconds that were accepted, 0..1. A required length that is missing or
// not positive counts as one second.
double ratio(std::optional<int64_t> acceptedSeconds, std::optional<int64_t> requiredSeconds);
// `total_accepted_length` as a number; text that is not a number reads as 0.
int64_t acceptedSeconds(const PlaytestDayData& day);

struct RingModel {
  double percent = 0;
  QColor colour;
  QColor upperBar;
  QColor lowerBar;
  bool dayLabel = true;  // "Day" above the number (not for multi-session playtests)
  QString centre;
};
RingModel ring(const PlaytestDetailsState& state, const std::string& statusText, int64_t currentDay);

// The response's status as received ("NOT_APPROVED", ...), "" when none.
std::string statusText(const PlaytestDetailsState& state);
// "NOT_APPROVED" as "Not Approved".
QString displayText(const std::string& statusText);
int64_t currentDay(const PlaytestDetailsState& state);
bool showsRing(const PlaytestDetailsState& state);
bool shouldDisableTimer(int64_t breaktime, const PlaytestDetailsState& state, const std::string& statusText);

// The day a playtest with a survey goes back to when the previous day has accepted footage but
// its survey is still open; none when the card stays on `currentDay`.
std::optional<int64_t> previousOpenDay(const PlaytestDetailsState& state, int64_t currentDay);

// What the info icon beside an approved or rejected status opens.
enum class InfoAction { mockCongratulations, mockRejected, playtestRejected, acceptedPopup, rejectedPopup };
InfoAction infoAction(const PlaytestDetailsState& state, const std::string& statusText);
// The response's rejection reason, "" when none.
std::string rejectionReason(const PlaytestDetailsState& state);
inline constexpr const char* kAccepted =
    "Great news! 🎉 Your playtest has been accepted and sent to game studio for review.";

// The days the card and its overview show, in the service's order. When the playtest has at
// least as many days as are listed, the last one carries the response's outcome (rejected,
// incomplete, or fully discarded).
std::vector<PlaytestDayData> days(const PlaytestDetailsState& state, const std::string& statusText);
// `days` followed by a "To Do" day for every day of the playtest not yet listed.
std::vector<PlaytestDayData> withPlaceholders(std::vector<PlaytestDayData> days, std::optional<int64_t> playtestDays);
// A multi-session playtest whose sessions are all done.
bool completionDue(const PlaytestDetailsState& state);
// The multi-day overview may open by itself: no upload holds the screen, no overview is open and
// the game's window is not in front.
bool overviewMayOpen(const PlaytestDetailsState& state, bool dialogOpen);
inline constexpr const char* kTooltipTitle = "Your Progress!";
inline constexpr const char* kTooltipText =
    "Tap here for a quick overview of your playtest\nprogress!📊See how far you've come and what's left.";
QString discardedTitle(const PlaytestDetailsState& state);

}  // namespace status_card

// The day's progress ring at the card's left. A click, or Enter or Space while it has the focus,
// opens the overview of every day; it draws the kit's focus ring round itself.
class ProgressRing : public QWidget {
  Q_OBJECT
 public:
  ProgressRing(std::function<void()> onOpen, QWidget* parent = nullptr);
  void setModel(const status_card::RingModel& model);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  std::function<void()> onOpen_;
  status_card::RingModel model_;
};

// The first-time hint under the ring: a box with a title and a line over a barrier that dims
// its host. It takes the keyboard while it is up and shows it with the kit's focus ring round
// the box. A click anywhere on the barrier, Escape, Enter or Space closes it; Tab and Backtab
// close it too and go on to the next stop. It closes when its host is hidden (another tab or
// page comes to the front).
class ProgressTooltip : public QWidget {
  Q_OBJECT
 public:
  ProgressTooltip(QWidget* anchor, QWidget* host);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent*) override { close(); }
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }
  void paintEvent(QPaintEvent*) override;

 private:
  void place();
  QPointer<QWidget> anchor_;
  QWidget* box_;
  qreal arrowX_ = 0;
};

class PlaytestDetailsStatus : public QWidget {
  Q_OBJECT
 public:
  struct Hooks {
    Clock* clock = &Clock::system();
    std::function<int64_t()> wallNow;
    std::function<void(int64_t day)> onDayChanged = [](int64_t) {};
    std::function<void()> onRefresh = [] {};
    // Replaces the current route (the shell's "HomePage" after the mock's congratulations).
    std::function<void(const std::string& route, const QVariantMap& arguments)> replaceRoute =
        [](const std::string&, const QVariantMap&) {};
    // Where the one-time messages remember that they were shown; without it none is shown.
    SharedPrefsHelper* prefs = nullptr;
    // What the first-time hint dims and lies on: the page the card is on, so that the hint goes
    // with its page; the card's window when none is given.
    QWidget* hintHost = nullptr;
  };
  static constexpr std::chrono::milliseconds kDiscardedDelay{2000};
  static constexpr std::chrono::milliseconds kOverviewDelay{1000};
  explicit PlaytestDetailsStatus(Hooks hooks, QWidget* parent = nullptr);
  ~PlaytestDetailsStatus() override;
  void setState(const PlaytestDetailsState& state, double progress);

  const status_card::RingModel& ringModel() const { return ring_; }
  playtest_timers::TimerWidget* timer() const { return timer_; }
  QString titleText() const;
  QString statusLine() const;
  QAbstractButton* infoButton() const;
  // The dialog or popup the info icon opened last, if it is still open.
  QWidget* infoPopup() const { return popup_; }
  ProgressRing* ringPanel() const { return ringPanel_; }
  // The days of the overview, placeholders included.
  const std::vector<PlaytestDayData>& days() const { return days_; }
  int64_t currentDay() const { return currentDay_; }
  // The one-time message on screen (tooltip, discarded notice, completion, concept testing), if
  // one is still open; the overview while it is open.
  QWidget* message() const { return message_; }
  KitDialog* overview() const { return overview_; }
  // Opens the multi-day overview, as a tap on the ring does; nothing while it is open.
  void openOverview();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // The one-time steps of the first state the card shows.
  void firstShow(const PlaytestDetailsState& state);
  QCoro::Task<> checkConceptTestingDialog();
  QCoro::Task<> checkAndShowCompletionDialog(PlaytestDetailsState state);
  QCoro::Task<> showTooltip();
  void showDiscardedNotice();
  void afterFrame(std::chrono::milliseconds delay, std::function<void()> callback);
  void showProgressTooltip();

  Hooks hooks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool firstState_ = true;
  std::string statusText_;
  int64_t currentDay_ = 1;
  std::vector<PlaytestDayData> days_;
  bool dialogOpen_ = false;
  QPointer<KitDialog> overview_;
  QPointer<QWidget> message_;
  QPointer<QWidget> tooltip_;
  std::vector<std::unique_ptr<Clock::Timer>> pending_;
  status_card::RingModel ring_;
  bool showRing_ = false;
  ProgressRing* ringPanel_;
  QLabel* title_;
  QLabel* status_;
  void onInfo();
  QToolButton* info_;
  QPointer<QWidget> popup_;
  PlaytestDetailsState state_;
  playtest_timers::TimerWidget* timer_ = nullptr;
};
