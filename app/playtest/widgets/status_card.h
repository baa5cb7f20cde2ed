#pragma once

// The status card of the playtest details screen: for multi-day and multi-session playtests a
// ring with the shown day's progress, the review status or the running break, and a countdown
// (TimerWidget) to the end of the playtest, the next day or the end of the break.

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
#include "app/playtest/widgets/progress_ring.h"
#include "app/playtest/widgets/status_card_model.h"
#include "app/utils/clock.h"

class QAbstractButton;
class SharedPrefsHelper;
class QLabel;
class QToolButton;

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
  // The card is opened again: the next state it shows runs the one-time steps of a first show
  // again (tooltip or overview, completion, concept testing, discarded notice), each under its
  // own stored rule.
  void showAgain();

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
