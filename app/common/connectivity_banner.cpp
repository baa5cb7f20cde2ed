/*
 * Turns the computer's connection reports and timed HTTP probes into a strip of text over a
 * widget, and separately opens a dialog when an upload has trouble. A source's changed() reaches
 * the controller's report(), which shows the strip or starts a timer whose ticks start probes;
 * classifyProbe() turns an answer into show or hide, and the new state comes back to the widget
 * through apply(). Reports and probes draw numbers from one counter, so an old answer loses to
 * newer news. The controller keeps references to its probe and clock, so both must outlive it.
 */
#include "app/common/connectivity_banner.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/dialog_helper.h"
#include "app/common/form_controls.h"
#include "app/config/app_config.h"
#include "app/config/settings_file.h"
#include "app/services/analytics_helper.h"
#include "app/theme/kit_theme.h"
#include "app/utils/bounded_download.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

// ---------------------------------------------------------------------------------------------
// Connectivity source

SystemConnectivity::SystemConnectivity() {
  // Loading can fail or leave no instance; both are tested, because the code below dereferences
  // instance() without another check.
  if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability) &&
      QNetworkInformation::instance()) {
    auto* info = QNetworkInformation::instance();
    // One change of network may raise both signals. Each handler reads the whole picture again,
    // and update() drops the second, equal result.
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { update(readNetworkInformation()); });
    connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { update(readNetworkInformation()); });
    // Set directly, without changed(): nobody can be connected during construction, so users read
    // current() once themselves, as InternetBanner does.
    current_ = readNetworkInformation();
    return;
  }
  // No NetworkManager (containers, minimal desktops): the kernel's view of the interfaces.
  current_ = readSysfs();
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, [this] { update(readSysfs()); });
  // A cable pulled just after a tick is noticed up to 3 s later, since nothing announces changes
  // under /sys.
  poll_->start(3000);
}

// The one place that emits changed(). The comparison covers the whole list with its order, so both
// readers must give the same order for the same situation.
void SystemConnectivity::update(ConnectionKinds kinds) {
  if (kinds == current_) return;
  current_ = std::move(kinds);
  emit changed(current_);
}

ConnectionKinds SystemConnectivity::readNetworkInformation() const {
  auto* info = QNetworkInformation::instance();
  // Only a definite Disconnected becomes "none". A link that reaches just the local network, or
  // whose reach is unknown, is reported by its medium, and the probe finds out whether the
  // internet answers.
  if (info->reachability() == QNetworkInformation::Reachability::Disconnected) return {ConnectionKind::none};
  switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
      return {ConnectionKind::ethernet};
    case QNetworkInformation::TransportMedium::WiFi:
      return {ConnectionKind::wifi};
    case QNetworkInformation::TransportMedium::Cellular:
      return {ConnectionKind::mobile};
    // An unknown medium, or one without a kind of its own such as Bluetooth, still counts as a
    // connection, so probing goes on.
    default:
      return {ConnectionKind::other};
  }
}

// Collects the kinds of the interfaces that are up, each kind once. With eth0, eth1 and wlan0 up
// the result is {ethernet, wifi}. QDir sorts by name unless told otherwise, which keeps the order
// steady between polls.
ConnectionKinds SystemConnectivity::readSysfs() {
  ConnectionKinds kinds;
  const QDir net("/sys/class/net");
  for (const QString& name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    // The loopback interface exists without any network, so it says nothing about a connection.
    if (name == "lo") continue;
    QFile state(net.filePath(name + "/operstate"));
    // The kernel ends the value with a newline, hence trimmed(). An interface that vanished since
    // the listing fails to open and is skipped like one that is down.
    if (!state.open(QIODevice::ReadOnly) || state.readAll().trimmed() != "up") continue;
    const ConnectionKind kind =
        QFileInfo::exists(net.filePath(name + "/wireless")) ? ConnectionKind::wifi : ConnectionKind::ethernet;
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  // The list is never empty, and "none" stands in it only alone; the controller looks for that
  // entry to tell offline from online.
  if (kinds.empty()) kinds.push_back(ConnectionKind::none);
  return kinds;
}

// ---------------------------------------------------------------------------------------------
// Probe

HttpConnectivityProbe::HttpConnectivityProbe(QUrl url, Clock& clock, std::chrono::milliseconds timeLimit)
    : url_(std::move(url)), clock_(clock), timeLimit_(timeLimit), network_(std::make_unique<QNetworkAccessManager>()) {}

// Defined here because the header only declares QNetworkAccessManager, and unique_ptr needs the
// full type to delete it.
HttpConnectivityProbe::~HttpConnectivityProbe() = default;

// A null config and an empty address both lead to the built-in address.
QUrl HttpConnectivityProbe::urlFromSettings(const AppConfig* config) {
  const std::string url = config && !config->connectivityProbeUrl.empty() ? config->connectivityProbeUrl
                                                                          : SettingsFile::kDefaultConnectivityProbeUrl;
  return QUrl(QString::fromStdString(url));
}

void HttpConnectivityProbe::start(std::function<void(ProbeResult)> done) {
  const auto started = clock_.now();
  QNetworkRequest request(url_);
  // An answer from a cache would make a dead link look alive and fast.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Only the status counts: whatever body the answer has is never read, so Qt keeps no more of
  // it than its read buffer (an endless one then waits for the time limit instead of filling the
  // memory).
  QPointer<QNetworkReply> reply = sendBounded(network_.get(), request);
  // The reply belongs to network_, which this probe owns: once the probe is gone, so are the
  // reply and this connection, and `done` never runs.
  auto limit = std::shared_ptr<Clock::Timer>(clock_.singleShot(timeLimit_, [reply] {
    // abort() makes the reply finish with an error, so running out of time takes the same path as
    // any other failure and leaves the status empty.
    if (reply) reply->abort();
  }));
  // The reply is also the context object, which ties the handler's life to it.
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [this, reply, started, done = std::move(done), limit]() mutable {
                     limit.reset();
                     ProbeResult r;
                     // Measured up to the end of the reply, not its first byte; classifyProbe()
                     // judges the speed by this value.
                     r.elapsed = clock_.now() - started;
                     // Qt reports HTTP statuses from 400 up as errors too, so those leave the
                     // status empty just like a failed connection.
                     if (reply->error() == QNetworkReply::NoError)
                       r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                     // Deleted later, since the reply is still in the middle of emitting
                     // finished().
                     reply->deleteLater();
                     done(r);
                   });
}

// ---------------------------------------------------------------------------------------------
// Banner decisions

ProbeVerdict classifyProbe(const ProbeResult& result) {
  // An empty status is unequal to 204 as well, so failures land here. So does a 200, for example
  // the login page a hotel network puts in place of the real answer.
  if (result.status != 204) return {false, kNoInternet, BannerColour::red};
  // The limit is inclusive: 3000 ms hides the strip, 3001 ms gives the orange one. The colour
  // returned with a hide is not used.
  if (result.elapsed <= InternetBannerController::kSlowAfter) return {true, {}, BannerColour::red};
  return {false, kSlowInternet, BannerColour::orange};
}

InternetBannerController::InternetBannerController(Clock& clock, ConnectivityProbe& probe,
                                                   std::function<void(const BannerState&)> onChange)
    : clock_(clock), probe_(probe), onChange_(std::move(onChange)) {}

// Probe callbacks hold a weak pointer to this flag and test it before they touch the controller,
// so an answer that arrives later does nothing.
InternetBannerController::~InternetBannerController() { *alive_ = false; }

void InternetBannerController::report(const ConnectionKinds& kinds) {
  // The first report always gets through, because an empty optional equals no list.
  if (lastReport_ == kinds) return;  // consecutive equal reports are dropped
  lastReport_ = kinds;
  if (std::find(kinds.begin(), kinds.end(), ConnectionKind::none) != kinds.end()) {
    // The fresh stamp outdates a probe still in flight. A timer that already runs is left running,
    // so a later probe can hide the strip again; if the very first report is "none", no timer
    // exists yet and probing waits for a report without it.
    _showBanner(kNoInternet, BannerColour::red, ++stamp_);
    return;
  }
  // Drops the pending tick, so the next probe comes a full 5 s after this report.
  timer_.reset();
  schedule();
}

void InternetBannerController::schedule() {
  // The timer whose callback is running cannot be destroyed from inside it: it is kept until
  // the next one is due.
  static thread_local std::unique_ptr<Clock::Timer> retired;
  // When report() calls, timer_ is already empty and this just frees the previously retired timer.
  // When a tick calls, the timer that is firing moves here and lives on.
  retired = std::move(timer_);
  timer_ = clock_.singleShot(kPeriod, [this] {
    // Armed again before the probe starts, so the ticks keep their 5 s rhythm however long the
    // answer takes.
    schedule();
    _checkNetworkSpeed();
  });
}

void InternetBannerController::_checkNetworkSpeed() {
  if (inFlight_ || !mounted_) return;
  // Set before start(), so a probe that answers from inside start() can clear it again.
  inFlight_ = true;
  // The stamp is taken at the start, not at the answer. If this probe gets 7 and a "none" report
  // then shows the strip with 8, the answer arrives with 7 < 8 and is dropped.
  const uint64_t stamp = ++stamp_;
  std::weak_ptr<bool> alive = alive_;
  probe_.start([this, alive, stamp](ProbeResult result) {
    if (alive.expired() || !*alive.lock()) return;
    // Cleared before the stamp is looked at: a result that is dropped must still let the next tick
    // probe.
    inFlight_ = false;
    const ProbeVerdict v = classifyProbe(result);
    if (v.hide)
      _hideBanner(stamp);
    else
      _showBanner(v.message, v.colour, stamp);
  });
}

void InternetBannerController::_showBanner(const std::string& message, BannerColour colour, uint64_t stamp) {
  if (stamp < shownStamp_) return;  // older than what is shown
  // The same text is already up: only the stamp moves on, so the label is not styled and placed
  // again after each failed probe.
  if (state_.visible && state_.message == message) {
    shownStamp_ = stamp;
    return;
  }
  if (!mounted_) return;
  shownStamp_ = stamp;
  state_ = {true, message, colour};
  if (onChange_) onChange_(state_);
}

void InternetBannerController::_hideBanner(uint64_t stamp) {
  if (stamp < shownStamp_) return;
  // With nothing visible there is nothing to hide, so onChange_ is not called and shownStamp_
  // stays as it was.
  if (!state_.visible || !mounted_) return;
  shownStamp_ = stamp;
  // Message and colour stay in place; apply() still writes them to the label as it hides it.
  state_.visible = false;
  if (onChange_) onChange_(state_);
}

// ---------------------------------------------------------------------------------------------
// Banner view

InternetBanner::InternetBanner(QWidget* child, ConnectivitySource& source, const QUrl& probeUrl, QWidget* parent)
    : InternetBanner(child, source, std::make_unique<HttpConnectivityProbe>(probeUrl, Clock::system()), Clock::system(),
                     parent) {}

// The child fills the layout, while the strip is kept out of it and placed by hand, so showing the
// strip never moves or shrinks the child.
InternetBanner::InternetBanner(QWidget* child, ConnectivitySource& source, std::unique_ptr<ConnectivityProbe> probe,
                               Clock& clock, QWidget* parent)
    : QWidget(parent), child_(child), strip_(plainLabel(QString(), this)), probe_(std::move(probe)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child_) layout->addWidget(child_);
  strip_->setObjectName("banner");
  strip_->setAlignment(Qt::AlignCenter);
  strip_->setFont(kit::font::text(10, 500));
  strip_->setContentsMargins(16, 2, 16, 2);
  strip_->hide();
  controller_ = std::make_unique<InternetBannerController>(clock, *probe_, [this](const BannerState& s) { apply(s); });
  connect(&source, &ConnectivitySource::changed, this,
          [this](const ConnectionKinds& kinds) { controller_->report(kinds); });
  // The source announces changes only, so the present state is fetched once. This may call apply()
  // at once, which is why the strip and the controller are complete by now.
  controller_->report(source.current());
}

InternetBanner::~InternetBanner() {
  controller_->unmount();
  controller_.reset();  // before the probe it uses
}

void InternetBanner::apply(const BannerState& s) {
  const QColor fill = s.colour == BannerColour::red ? kit::colour::bannerRed() : kit::colour::bannerOrange();
  strip_->setText(QString::fromStdString(s.message));
  strip_->setStyleSheet(QString("color: %1; background: %2;").arg(kit::colour::white().name(), fill.name()));
  strip_->setVisible(s.visible);
  // Comes last because the strip's height follows the text just set.
  placeStrip();
}

// In a widget of 800 x 600 with a strip 20 high, the strip gets y = 580 and the full width.
// raise() keeps it above the child, which covers the same area.
void InternetBanner::placeStrip() {
  const int h = strip_->sizeHint().height();
  strip_->setGeometry(0, height() - h, width(), h);
  strip_->raise();
}

void InternetBanner::resizeEvent(QResizeEvent*) { placeStrip(); }

// ---------------------------------------------------------------------------------------------
// Upload-problem dialog

NetworkIssueTexts networkIssueTexts(bool onMobileData) {
  if (onMobileData)
    return {"assets/images/wifi.svg",
            QObject::tr("Network issue"),
            QObject::tr("Upload taking longer than usual"),
            QObject::tr("It looks like you’re on mobile data, which may slow down video uploads"),
            QObject::tr("For a faster experience, try switching to Wi-Fi."),
            QObject::tr("Continue"),
            "Slow upload speed ",
            "Slow upload speed"};
  return {"assets/images/warning.svg",
          QObject::tr("Upload Error"),
          QObject::tr("Something went wrong"),
          QObject::tr("Oops! Something didn’t work as expected. "),
          QObject::tr("Please try again."),
          QObject::tr("Try again"),
          "Upload error",
          "Upload error"};
}

namespace {
QPointer<KitDialog> gIssueDialog;
bool gIssueShowing = false;
}  // namespace

// The returned functions keep the plain pointer, so the helper must outlive them. Without a helper
// both stay empty, and show() tests each before calling it.
NetworkIssueDialog::Analytics NetworkIssueDialog::Analytics::fromHelper(AnalyticsHelper* analytics) {
  Analytics a;
  if (!analytics) return a;
  a.viewedPopup = [analytics](const std::string& name, const std::string& page) {
    // A failure in analytics is logged and ends here; otherwise it would stop the dialog from
    // opening or, in the function below, from closing.
    try {
      analytics->trackViewedPopup(name, page);
    } catch (const std::exception& e) {
      common_utils::logger().w(std::string("Popup view not tracked: ") + e.what());
    }
  };
  a.ctaClicked = [analytics](const std::string& page, const std::string& action, const std::string& targetType) {
    try {
      analytics->trackCTAClicked(page, action, targetType);
    } catch (const std::exception& e) {
      common_utils::logger().w(std::string("Button press not tracked: ") + e.what());
    }
  };
  return a;
}

bool NetworkIssueDialog::isShowing() { return gIssueShowing; }
KitDialog* NetworkIssueDialog::current() { return gIssueDialog; }

// The task starts running in the call itself, so the dialog is up when the caller gets the task
// back, awaited or not. The context is used only before the wait.
QCoro::Task<> NetworkIssueDialog::show(QWidget* context, bool onMobileData, Analytics analytics) {
  if (gIssueShowing) co_return;
  gIssueShowing = true;
  const NetworkIssueTexts t = networkIssueTexts(onMobileData);
  if (analytics.viewedPopup) analytics.viewedPopup(t.popupName, kPage);

  auto* d = new KitDialog(context, false,
                          {kit::colour::issueCard(), kit::colour::dialogBorder(), kit::size::issueDialogRadius,
                           kit::size::dialogWidth, false});
  gIssueDialog = d;
  // However the dialog goes (its button, a route replacing the page under it, the window
  // closing), the next upload problem can show it again.
  QObject::connect(d, &QDialog::finished, [] { gIssueShowing = false; });
  QObject::connect(d, &QObject::destroyed, [] { gIssueShowing = false; });
  QWidget* c = d->card();
  // Items are centred at their own width by default. The wrapped texts pass an empty alignment
  // instead, which gives them the card's full width to break lines in.
  auto add = [&](QWidget* w, Qt::Alignment a = Qt::AlignHCenter) { d->content()->addWidget(w, 0, a); };
  add(new NetworkImageView({ImageSource::Kind::asset, t.picture}, {60, 60}, 0, ImageFit::contain, {}, c));
  auto label = [&](const QString& s, const QFont& f, const QColor& colour, const char* name) {
    auto* l = plainLabel(s, c);
    l->setObjectName(name);
    l->setFont(f);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(colour.name()));
    return l;
  };
  add(label(t.label, kit::font::text(12, 600), kit::colour::labelGrey(), "label"));
  add(label(t.title, kit::font::text(24, 600), kit::colour::yellow(), "title"), {});
  add(label(t.firstLine, kit::font::text(14), kit::colour::grey(), "firstLine"), {});
  add(label(t.secondLine, kit::font::text(14, 700), kit::colour::lightGrey(), "secondLine"), {});
  // Tracking runs code from outside before the dialog is closed, so the button looks at a guarded
  // pointer that turns null if the dialog went meanwhile.
  QPointer<KitDialog> self(d);
  auto* button = new CustomButton(
      [self, page = std::string(kPage), target = t.ctaTargetType, cta = analytics.ctaClicked] {
        // The action is "Continue" for both sets of texts; the target type tells the two cases
        // apart.
        if (cta) cta(page, "Continue", target);
        if (self) self->closeDialog();
      },
      t.button, kit::colour::white(), ButtonDecoration::solid(kit::colour::deepPurple(), 12), c);
  button->setObjectName("button");
  button->setFixedButtonHeight(44);
  d->content()->addWidget(button);
  d->present();
  co_await untilDialogGone(d);
}
