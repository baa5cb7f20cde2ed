#pragma once

// The screen of one playtest request: banner, stepper, status card, the "Playtest Info" and
// "Uploads" tabs, and the warning while uploads run. It draws every state of the app-wide
// session controller; for multi-session playtests it covers itself with an uploading panel
// while recorded chunks are still going up.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/common/bloc.h"
#include "app/common/connectivity_banner.h"
#include "app/common/reloads_on_visit.h"
#include "app/playtest/playtest_details_state.h"
#include "app/playtest/widgets/playtest_info.h"
#include "app/playtest/widgets/playtest_details_actions.h"
#include "app/playtest/widgets/uploads_tab.h"
#include "app/utils/clock.h"

class QLabel;
class QAbstractButton;
class QScrollArea;
class ScrollPane;
class QStackedWidget;
class QVBoxLayout;
class CustomTabScreens;
class PlaytestDetailsStatus;
class PullToRefresh;
class SharedPrefsHelper;

namespace details {

inline constexpr const char* kBothNote =
    "<p><b>Note:</b> Survey will be enabled once your video is uploaded. Response is not completed without "
    "survey. Please wait.</p>";
inline constexpr const char* kConceptNote =
    "<p><b>Note:</b> Submit feedback after reviewing the slide deck to unlock the survey.</p>";
inline constexpr const char* kContinueInBackground = "Continue in background";

// The page's request id; absent when the text is not a number.
std::optional<int64_t> parseRequestId(const QString& text);
// The state belongs to another request than the page's.
bool isStale(const PlaytestDetailsState& state, std::optional<int64_t> pageRequestId);
// Where the tester stands in the current day, 0..1.
double progress(const PlaytestDetailsState& state);
// The note under the stepper of a playtest with a survey; "" when none.
QString bothNote(const PlaytestDetailsState& state, double progress);
// The "Play Duration" value: "12 min/session", "" when the line is not shown.
QString playDuration(const PlaytestDetailsState& state);
QStringList tags(const PlaytestDetailsState& state);

struct StepperModel {
  double bar = 0;
  std::vector<bool> dots;  // reached
  QStringList labels;
  std::vector<bool> labelReached;
};
StepperModel stepper(const PlaytestDetailsState& state, double progress);

// Mobile data is assumed while offline when the last connection seen was mobile.
bool onMobileData(const ConnectionKinds& current, std::optional<ConnectionKind> lastType);

// The last connection kind other than none that the computer reported, for the whole run. One
// subscription however often the details screen opens.
class NetworkTracker : public QObject {
  Q_OBJECT
 public:
  explicit NetworkTracker(ConnectivitySource& source, QObject* parent = nullptr);
  void init();
  std::optional<ConnectionKind> lastType() const { return lastType_; }
  ConnectivitySource& source() const { return source_; }
  bool subscribed() const { return subscribed_; }

 private:
  void report(const ConnectionKinds& kinds);
  ConnectivitySource& source_;
  std::optional<ConnectionKinds> previous_;
  std::optional<ConnectionKind> lastType_;
  bool subscribed_ = false;
};

}  // namespace details

// Covers the screen while the chunks of a multi-session playtest upload. Once nothing has
// progressed for a while it offers to carry on in the background, so a chunk that cannot move
// never locks the tester out; the uploads go on either way. While it shows, it lies over the
// whole window but its lowest strip, so the back arrow cannot be reached, and it swallows the
// back keys.
class UploadingPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kStallAfter{30000};
  UploadingPanel(uploads::Hooks hooks, QWidget* parent);
  // Hides itself once no record is left (the service has taken every chunk).
  void setState(const PlaytestDetailsState& state);
  QAbstractButton* continueButton() const { return continue_; }
  bool dismissed() const { return dismissed_; }

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitToParent();
  uploads::Hooks hooks_;
  // First: the parts below are made inside it (a widget moved to another parent is hidden, and
  // the card's layout would leave it out of the card's height until the card was laid out again).
  QWidget* card_;
  QLabel* text_;
  UploadingUi* rows_;
  QAbstractButton* continue_;
  std::string lastProgress_;
  std::unique_ptr<Clock::Timer> stall_;
  bool dismissed_ = false;
};

struct DetailsPageServices {
  Bloc<PlaytestDetailsState>& bloc;
  // The controller's events: load a request, switch the tab, show another day.
  std::function<void(int64_t requestId)> init;
  std::function<void(int64_t index)> changeTab;
  std::function<void(int64_t day)> changeDay;
  uploads::Hooks uploadHooks;
  details::NetworkTracker& network;
  std::function<void(bool onMobileData)> showNetworkIssue;
  std::function<void(const std::string& page, const std::string& title)> trackViewed;
  std::function<int64_t()> wallNow;  // epoch seconds; the system's when empty
  std::function<void(const std::string& route, const QVariantMap& arguments)> replaceRoute;
  // Where the status card's one-time messages remember that they were shown.
  SharedPrefsHelper* prefs = nullptr;
  // The action row's taps; its tab switch is `changeTab` unless it names its own.
  ActionServices actions;
  // Where the info tab's YouTube video is shown and opened.
  YouTubeHosts youtube = YouTubeHosts::defaults();
  // The request's picture and the video's thumbnail.
  NetworkImageCache* images = nullptr;
};

class PlaytestDetailsPage : public QWidget, public ReloadsOnVisit {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kUploadCheckDelay{1000};
  PlaytestDetailsPage(QString requestId, QString routeFrom, DetailsPageServices services, QWidget* parent = nullptr);
  ~PlaytestDetailsPage() override;

  bool showsLoading() const;
  // The request again: the service may have moved it on while another tab was shown.
  void reloadOnVisit() override;
  CustomTabScreens* tabs() const { return tabs_; }
  PlaytestDetailsStatus* statusCard() const { return status_; }
  UploadingUi* uploadingUi() const { return uploading_; }
  UploadedWidget* uploadedWidget() const { return uploaded_; }
  UploadWarningBanner* warningBanner() const { return warning_; }
  UploadingPanel* uploadingPanel() const { return panel_; }
  PullToRefresh* pullToRefresh() const { return refresh_; }
  // The "Playtest Info" tab's content.
  QWidget* infoTab() const { return info_; }
  PlaytestDetailsActions* actions() const { return actions_; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void render();
  void checkUploads();

  std::optional<int64_t> requestId_;
  QString routeFrom_;
  DetailsPageServices services_;
  bool viewTracked_ = false;
  bool firstShow_ = true;
  QStackedWidget* stack_;
  ScrollPane* scroll_;
  QWidget* banner_;
  PlaytestDetailsActions* actions_;
  QWidget* stepper_;
  QLabel* note_;
  QLabel* screener_;
  PlaytestDetailsStatus* status_;
  CustomTabScreens* tabs_;
  QWidget* info_;
  UploadingUi* uploading_;
  UploadedWidget* uploaded_;
  UploadWarningBanner* warning_;
  QPointer<UploadingPanel> panel_;
  std::unique_ptr<Clock::Timer> uploadCheck_;
  PullToRefresh* refresh_;
  std::optional<playtest_info::Content> infoShown_;
};
