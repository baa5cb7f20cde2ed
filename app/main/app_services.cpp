#include "app/main/app_services.h"

#include <stdexcept>

#include "app/account/account_pages.h"
#include "app/config/constants.h"
#include "app/config/settings_file.h"
#include "app/practice/practice_pages.h"
#include "app/utils/logger.h"

namespace main {

using common_utils::logger;

AppServices::AppServices(Options options)
    : options_(std::move(options)),
      recorderChannel_(options_.messenger),
      deviceInfo_(std::move(options_.deviceInfo)),
      deepLinkSource_(std::make_shared<HostDeepLinkSource>(options_.arguments, options_.messenger)),
      updateScheduler_(std::make_unique<UpdateScheduler>(Clock::system(), options_.checkForUpdate,
                                                         options_.showUpdatePopup)) {
  connectSessionEnd();
  registerPracticePages(navigator_, {*speech_, *headset_, permissions_, practiceAnalytics_, Clock::system()});
  account::registerAccountPages(navigator_);
}

AppServices::~AppServices() = default;

void AppServices::connectSessionEnd() {
  // The REST layer only announces that the session ended; what that means for the rest of the
  // application is decided here.
  QObject::connect(&authSession_, &AuthSession::signingOut, &authSession_, [this](const std::string& loginType) {
    if (socket_) socket_->disconnect();
    if (!analytics_) return;
    try {
      analytics_->trackSignedOut(loginType);
    } catch (const std::exception& e) {
      logger().w(std::string("Signed out not tracked: ") + e.what());
    }
  });
  QObject::connect(&authSession_, &AuthSession::signedOut, &authSession_, [this] {
    if (!navigator_.isMounted()) return;
    try {
      navigator_.pushNamedAndRemoveAll("LoginPage");
    } catch (const std::exception& e) {
      logger().e(std::string("The login page could not be shown: ") + e.what());
    }
  });
}

QCoro::Task<> AppServices::openStore() {
  const std::string path = options_.storePath.empty() ? local::KeyValueStore::defaultPath() : options_.storePath;
  store_ = std::make_shared<local::KeyValueStore>(path);
  prefs_ = std::make_unique<SharedPrefsHelper>(store_);
  prefsBinding_.emplace(*prefs_);
  co_await prefs_->init();
  socket_ = std::make_unique<SocketService>(*prefs_, nullptr, std::move(options_.socket));
  socketBinding_.emplace(*socket_);
}

void AppServices::buildAnalytics() {
  auto client = std::move(options_.analyticsClient);
  if (!client) {
    if (!Constants::config) throw std::logic_error("analytics needs the configuration");
    const std::string host =
        SettingsFile::text(SettingsFile::load(), "analyticsHost", SettingsFile::kDefaultAnalyticsHost);
    client = std::make_unique<SegmentWindowsClient>(Constants::config->analyticsWriteKey, host);
  }
  analytics_ = std::make_unique<AnalyticsHelper>(std::move(client));
  analyticsBinding_.emplace(*analytics_);
}

WindowsRecovery& AppServices::recovery() {
  if (!recovery_) {
    WindowsRecovery::Options o;
    o.recordingsDir = options_.recordingsDir.empty() ? WindowsRecovery::defaultRecordingsDir() : options_.recordingsDir;
    o.recorder = recorderChannel_.methodChannel().get();
    recovery_ = std::make_unique<WindowsRecovery>(std::move(o));
  }
  return *recovery_;
}

QCoro::Task<> AppServices::startDeepLinks() {
  deepLinkHandler_ = std::make_unique<DeepLinkHandler>(deepLinkSource_);
  co_await deepLinkHandler_->initDeepLinkListener();
}

}  // namespace main
