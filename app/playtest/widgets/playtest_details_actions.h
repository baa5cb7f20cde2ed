#pragma once

// The action row of the playtest details screen: "Playtest Now" (the time zone, the blocking
// checks, the NDA gate, then the recording start), "Take Survey", the game download's progress
// bar, and the countdown of a multi-session break. The row owns no data: it is redrawn from the
// controller's state, and every tap reads the state of the latest redraw.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/playtest/playtest_details_state.h"
#include "app/playtest/widgets/playtest_timers.h"

class CustomButton;
class KitDialog;
class Navigator;
class SharedPrefsHelper;
class SurveyFlow;
class QHBoxLayout;
class QLabel;

namespace actions {

inline constexpr const char* kPlaytestNow = "Playtest Now";
inline constexpr const char* kTakeSurvey = "Take Survey";
inline constexpr const char* kOops = "OOPS!";
inline constexpr const char* kLockedBody = "Complete the Mock Playtest Now and unlock access to all active playtests!";
inline constexpr const char* kRecordingRuns =
    "A recording is running. Stop it from the recording bar before you start another.";
inline constexpr int kBrightAlpha = 232;
inline constexpr int kDimAlpha = 50;

// The figures every rule of the row reads.
struct Figures {
  int64_t accepted = 0;  // the day's accepted seconds; text that is not a number reads as 0
  int64_t required = 0;  // the request's duration
  std::string surveyId;  // the day's survey submission id, "" when none
  bool downloading = false;
  double downloadProgress = 0;  // 0..100
};
Figures figures(const PlaytestDetailsState& state, const PlaytestDayData* dayData);

// The game build of this request is downloading: 0 < progress < 100 for its request id.
bool downloadInProgress(const PlaytestDetailsState& state);

// What the row shows, left to right.
struct RowModel {
  bool progressBar = false;
  double progress = 0;  // 0..1
  bool countdown = false;
  bool playtestNow = false;
  bool playtestNowOutlined = false;  // request type both
  // While a recording runs "Playtest Now" cannot start another: it is disabled and the row says
  // why under it.
  bool playtestNowEnabled = true;
  QString hint;
  bool takeSurvey = false;
  int takeSurveyAlpha = kDimAlpha;
};
RowModel rowModel(const PlaytestDetailsState& state, const PlaytestDayData* dayData);

// A concept test whose slides were reviewed and which has accepted footage: "Take Survey" goes
// straight to the survey.
bool isReadyConceptTest(const PlaytestDetailsState& state, const PlaytestDayData* dayData);

// Whether the details page places the row at all: mocks and screeners always; other requests
// while they are approvable, open, and the day's survey is not yet submitted.
bool showsActionRow(const PlaytestDetailsState& state);

// The response id as decimal text, "" when there is none.
std::string responseIdText(const PlaytestDetailsState& state);

// "mock playtest" for a mock playtest, else the project name ("" when none).
std::string mockOrTitle(const PlaytestDetailsState& state);

}  // namespace actions

struct ActionServices {
  // Routes and the window the dialogs open over; without one the taps do nothing but report.
  Navigator* navigator = nullptr;
  // The NDA flag and the headphone state.
  SharedPrefsHelper* prefs = nullptr;
  std::function<void(const std::string& event, nlohmann::ordered_json properties)> track;
  // The controller's events.
  std::function<void(const std::optional<std::string>& responseId)> setTimeZone;  // absent: no response
  std::function<void(int64_t index)> changeTab;
  std::function<void()> startRecording;
  // The support page's base address (the configured studio address); "" when empty.
  std::function<std::string()> studioBaseUrl;
  // The break countdown's ticks (the system clock when null) and the wall clock it reads.
  Clock* clock = nullptr;
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

class PlaytestDetailsActions : public QWidget {
  Q_OBJECT
 public:
  explicit PlaytestDetailsActions(ActionServices services, QWidget* parent = nullptr);
  ~PlaytestDetailsActions() override;

  // Redraws the row from the controller's state and the current day's data (null when none).
  void setState(const PlaytestDetailsState& state, const PlaytestDayData* dayData);

  // The "Playtest Now" tap. Ignored while an earlier tap's flow still runs.
  void onPlaytestNowTapped();
  // The "Take Survey" tap: the ready-concept-test handler or the general one.
  void onTakeSurveyTapped();
  bool busy() const { return busy_; }

  CustomButton* playtestNowButton() const { return playtestNow_; }
  CustomButton* takeSurveyButton() const { return takeSurvey_; }
  QWidget* progressBar() const { return bar_; }
  // The line under the buttons that says why one cannot be pressed; hidden when all can.
  QLabel* hint() const { return hint_; }
  playtest_timers::AvailableInTimerView* countdown() const { return countdown_; }
  const actions::RowModel& model() const { return model_; }

 private:
  QCoro::Task<> headphoneCheckAndNDA();
  void startRecording();
  void takeSurvey();
  void takeSurveyReadyConceptTest();
  // The survey confirmation of the survey flow.
  void showSurveyDialog();
  // "OOPS!" with `button`; its button leads back to the shell's home tab.
  void showLocked(const std::string& button);
  // A session running on another device: its warning is shown and the tap ends.
  bool stopsOnAnotherDevice();
  QWidget* dialogContext() const;
  void track(const std::string& event, nlohmann::ordered_json properties) const;
  void updateCountdown();

  ActionServices services_;
  PlaytestDetailsState state_;
  std::optional<PlaytestDayData> dayData_;
  actions::RowModel model_;
  bool busy_ = false;
  QHBoxLayout* row_;
  QWidget* bar_;
  playtest_timers::AvailableInTimerView* countdown_ = nullptr;
  struct CountdownKey {
    int64_t breaktime;
    std::optional<int64_t> sessionBreak, daysCompleted;
    bool operator==(const CountdownKey&) const = default;
  };
  std::optional<CountdownKey> countdownKey_;
  CustomButton* playtestNow_;
  CustomButton* takeSurvey_;
  QLabel* hint_;
  SurveyFlow* surveyFlow_ = nullptr;
};
