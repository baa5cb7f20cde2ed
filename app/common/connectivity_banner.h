#pragma once

// The connectivity banner over the signed-in shell and the upload-problem dialog. The banner
// listens to the platform's connection reports and measures the link itself with a small HTTP
// probe every 5 s; the decisions live in InternetBannerController, which tests drive with a
// fake source, a fake probe and a manual clock.

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/clock.h"

class AnalyticsHelper;
struct AppConfig;
class QLabel;
class QNetworkAccessManager;
class QTimer;

// ---------------------------------------------------------------------------------------------
// Connectivity source

enum class ConnectionKind { none, wifi, ethernet, mobile, other };
using ConnectionKinds = std::vector<ConnectionKind>;

// Reports the kinds of connection the computer has whenever they change.
class ConnectivitySource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual ConnectionKinds current() const = 0;

 signals:
  void changed(const ConnectionKinds& kinds);
};

// This PC's source: Qt's network information (NetworkManager over D-Bus) when a back-end loads,
// else the state of the interfaces under /sys/class/net, read every few seconds. One for the
// run, built by the application's root.
class SystemConnectivity : public ConnectivitySource {
  Q_OBJECT
 public:
  SystemConnectivity();
  ConnectionKinds current() const override { return current_; }

 private:
  void update(ConnectionKinds kinds);
  ConnectionKinds readNetworkInformation() const;
  static ConnectionKinds readSysfs();
  ConnectionKinds current_;
  QTimer* poll_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Probe

struct ProbeResult {
  std::optional<int> status;  // none: the request failed or ran out of time
  std::chrono::milliseconds elapsed{0};
};

class ConnectivityProbe {
 public:
  virtual ~ConnectivityProbe() = default;
  // One GET of the probe address; `done` runs once with the outcome (never after the probe is
  // destroyed).
  virtual void start(std::function<void(ProbeResult)> done) = 0;
};

// A plain GET (no headers of the application) with its own time limit: a request that does not
// finish in time counts as failed, so a black-holed network shows as offline.
class HttpConnectivityProbe : public ConnectivityProbe {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{10000};
  HttpConnectivityProbe(QUrl url, Clock& clock, std::chrono::milliseconds timeLimit = kTimeLimit);
  ~HttpConnectivityProbe() override;
  void start(std::function<void(ProbeResult)> done) override;
  // The probe address of the settings (the built-in one without settings or address).
  static QUrl urlFromSettings(const AppConfig* config);

 private:
  QUrl url_;
  Clock& clock_;
  std::chrono::milliseconds timeLimit_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

// ---------------------------------------------------------------------------------------------
// Banner decisions

enum class BannerColour { red, orange };

struct BannerState {
  bool visible = false;
  std::string message = "No Internet Connection";
  BannerColour colour = BannerColour::red;
};

inline constexpr const char* kNoInternet = "No Internet Connection";
inline constexpr const char* kSlowInternet = "Slow Internet Connection";

// What one probe result means: none hides the strip; else the message and colour to show.
struct ProbeVerdict {
  bool hide = false;
  std::string message;
  BannerColour colour = BannerColour::red;
};
ProbeVerdict classifyProbe(const ProbeResult& result);

// The banner's state machine. Reports without "none" (re)start a 5 s probe cycle, the first
// probe 5 s after the report; "none" shows the red strip at once. At most one probe is in flight
// (a tick while one runs starts none), and a result that started before the newest state shown
// is dropped, so a late answer cannot undo a newer one.
class InternetBannerController {
 public:
  static constexpr std::chrono::milliseconds kPeriod{5000};
  static constexpr std::chrono::milliseconds kSlowAfter{3000};

  InternetBannerController(Clock& clock, ConnectivityProbe& probe, std::function<void(const BannerState&)> onChange);
  ~InternetBannerController();

  void report(const ConnectionKinds& kinds);
  const BannerState& state() const { return state_; }
  bool probeInFlight() const { return inFlight_; }
  bool cycleRunning() const { return timer_ != nullptr; }
  // The view went away: nothing changes any more.
  void unmount() { mounted_ = false; }

  void _showBanner(const std::string& message, BannerColour colour, uint64_t stamp);
  void _hideBanner(uint64_t stamp);
  void _checkNetworkSpeed();

 private:
  void schedule();

  Clock& clock_;
  ConnectivityProbe& probe_;
  std::function<void(const BannerState&)> onChange_;
  std::optional<ConnectionKinds> lastReport_;
  std::unique_ptr<Clock::Timer> timer_;
  BannerState state_;
  bool mounted_ = true;
  bool inFlight_ = false;
  uint64_t stamp_ = 0;       // counts probes and reports
  uint64_t shownStamp_ = 0;  // the stamp of the newest state applied
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Wraps `child` and lays the strip over its bottom edge.
class InternetBanner : public QWidget {
  Q_OBJECT
 public:
  // An HTTP probe of `probeUrl` on the real clock.
  InternetBanner(QWidget* child, ConnectivitySource& source, const QUrl& probeUrl, QWidget* parent = nullptr);
  InternetBanner(QWidget* child, ConnectivitySource& source, std::unique_ptr<ConnectivityProbe> probe, Clock& clock,
                 QWidget* parent = nullptr);
  ~InternetBanner() override;

  QLabel* strip() const { return strip_; }
  const InternetBannerController& controller() const { return *controller_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void apply(const BannerState& state);
  void placeStrip();

  QWidget* child_;
  QLabel* strip_;
  std::unique_ptr<ConnectivityProbe> probe_;
  std::unique_ptr<InternetBannerController> controller_;
};

// ---------------------------------------------------------------------------------------------
// Upload-problem dialog

struct NetworkIssueTexts {
  QString picture;
  QString label;
  QString title;
  QString firstLine;
  QString secondLine;
  QString button;
  std::string popupName;      // "Viewed Popup" name
  std::string ctaTargetType;  // "CTA clicked" target type
};
NetworkIssueTexts networkIssueTexts(bool onMobileData);

class KitDialog;

class NetworkIssueDialog {
 public:
  NetworkIssueDialog() = delete;
  static constexpr const char* kPage = "Playtest request details";

  // Where the dialog's analytics go.
  struct Analytics {
    std::function<void(const std::string& name, const std::string& page)> viewedPopup;
    std::function<void(const std::string& page, const std::string& action, const std::string& targetType)> ctaClicked;
    // Through the app's analytics facade; nothing is tracked without one.
    static Analytics fromHelper(AnalyticsHelper* analytics);
  };

  // Opens the dialog unless one is already showing (then completes at once). Completes when the
  // dialog closes; the showing flag is cleared however it closes.
  static QCoro::Task<> show(QWidget* context, bool onMobileData, Analytics analytics);
  static bool isShowing();
  // The open dialog, if any.
  static KitDialog* current();
};
