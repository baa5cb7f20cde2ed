/*
 * Owns the application's long-lived services and wires them together for the pages. The
 * constructor registers page factories that fetch their service bundles on demand, because most
 * bundles need the store that openStore() sets up later. The upload queue, the playtest
 * controller, the recovery and the system connectivity are built on first request and then kept.
 * Signals from the session and the queue are turned into navigation, toasts and analytics here.
 * Many callbacks capture this object or borrow its members, so the destructor takes the dependents
 * down in a set order.
 */
#include "app/main/app_services.h"

#include <QDesktopServices>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <stdexcept>

#include "app/account/account_pages.h"
#include "app/config/constants.h"
#include "app/config/settings_file.h"
#include "app/practice/practice_pages.h"
#include "app/data/repository/homepage_repository.h"
#include "app/data/repository/upload_repository.h"
#include "app/main/await_with_timeout.h"
#include "app/playtest/playtest_details_bloc.h"
#include "app/playtest/playtest_pages.h"
#include "app/playtest/widgets/game_dialogs.h"
#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"
#include "app/services/upload/cloud_upload_storage.h"
#include "app/utils/common_utils.h"
#include "platform/media/video_duration.h"
#include "app/utils/logger.h"

namespace main {

using common_utils::logger;

namespace {

// Reading a file's headers may take a while on a busy disk: off the GUI thread. Built outside the
// coroutine: g++ 12 mishandles lambda temporaries inside co_await.
QFuture<int64_t> readMediaDuration(std::string path) {
  // The path moves into the task, so the worker thread holds its own string and does not depend on
  // the caller's.
  return QtConcurrent::run([path = std::move(path)] { return platform::media::videoDurationMs(path); });
}

}  // namespace

// The members after options_ are built from it, so it has to be declared before them. The device
// information is moved out of it: use deviceInfo_ from here on, not options_.deviceInfo.
AppServices::AppServices(Options options)
    : options_(std::move(options)),
      recorderChannel_(options_.messenger),
      deviceInfo_(std::move(options_.deviceInfo)),
      deepLinkSource_(std::make_shared<HostDeepLinkSource>(options_.arguments, options_.messenger)),
      updateScheduler_(
          std::make_unique<UpdateScheduler>(Clock::system(), options_.checkForUpdate, options_.showUpdatePopup)) {
  connectSessionEnd();
  // Passed as a call to route(), so each navigation looks at prefs_ as it is then and not as it is
  // now, when it is still null.
  navigator_.setRouteFactory(
      [this](const std::string& name, const QVariant& arguments) { return route(name, arguments); });
  // These take functions and not finished bundles: prefs_ does not exist yet, and
  // accountServices(), homeServices() and playtestServices() would throw at this point.
  registerPracticePages(navigator_, [this] { return practiceServices(); });
  account::registerAccountPages(navigator_, [this] { return accountServices(); });
  home_ = std::make_unique<home::HomeFeature>(navigator_, [this] { return homeServices(); });
  registerPlaytestPages(navigator_, [this] { return playtestServices(); });
}

AppServices::~AppServices() {
  // What waits on the store belongs to what goes now: none of it runs again, and a save still
  // held in a suspended task (which keeps the store alive) never writes over the next run's file.
  if (store_) store_->close();
  // The shell's controller goes before the store and the socket it uses.
  home_.reset();
  // The controller and the queue go before the store and the channel they use.
  playtestDetails_.reset();
  // Both go after the controller, whose dependencies hold plain pointers to them.
  games_.reset();
  uploads_.reset();
}

void AppServices::shutdown() {
  if (!store_) return;
  // A failed write is logged and not passed on, so the rest of the exit still runs.
  try {
    store_->flush();
  } catch (const std::exception& e) {
    logger().e(std::string("The saved data could not be written at exit: ") + e.what());
  }
}

void AppServices::connectSessionEnd() {
  // The REST layer only announces that the session ended; what that means for the rest of the
  // application is decided here.
  QObject::connect(&authSession_, &AuthSession::signingOut, &authSession_, [this](const std::string& loginType) {
    // The socket exists only after openStore() and the analytics only after buildAnalytics(),
    // while the session's signals are connected from the start.
    if (socket_) socket_->disconnect();
    if (!analytics_) return;
    // An exception would otherwise run out of this handler into the code that is signing the user
    // out.
    try {
      analytics_->trackSignedOut(loginType);
    } catch (const std::exception& e) {
      logger().w(std::string("Signed out not tracked: ") + e.what());
    }
  });
  QObject::connect(&authSession_, &AuthSession::signedOut, &authSession_, [this] {
    // Without a mounted navigator there is no page stack to replace.
    if (!navigator_.isMounted()) return;
    try {
      navigator_.pushNamedAndRemoveAll("LoginPage");
    } catch (const std::exception& e) {
      logger().e(std::string("The login page could not be shown: ") + e.what());
    }
  });
}

PageRoute AppServices::route(const std::string& name, const QVariant& arguments) {
  if (!prefs_) return RouteGenerator::generateRoute(name, arguments);  // the table's routes only
  // The gate lives on this call's stack and is passed by address, so the generator may use it only
  // until it returns.
  const SignInGate gate{*prefs_, [this] {
                          if (socket_) socket_->disconnect();
                        }};
  return RouteGenerator::generateRoute(name, arguments, &gate);
}

account::AccountServices AppServices::accountServices() {
  // The bundle holds a reference to *prefs_, so it cannot be made before openStore() has created
  // it.
  if (!prefs_) throw std::logic_error("the account pages need the store");
  // The plain pointers remain owned here and must not be used after this object is gone. The
  // analytics pointer is null if buildAnalytics() has not run.
  return {.prefs = *prefs_,
          .navigator = navigator_,
          .deviceInfo = deviceInfo_,
          .analytics = analytics_.get(),
          .socket = socket_.get(),
          .config = Constants::config,
          .api = [this] { return makeApi(); },
          .graphQL = graphQL_.get(),
          .recorder = recorderChannel_.methodChannel(),
          .images = &images_,
          .session = &authSession_,
          .clock = options_.accountClock ? *options_.accountClock : Clock::system()};
}

home::HomeServices AppServices::homeServices() {
  if (!prefs_) throw std::logic_error("the shell needs the store");
  return {.prefs = *prefs_,
          .navigator = navigator_,
          .deviceInfo = deviceInfo_,
          .connectivity = connectivity(),
          .analytics = analytics_.get(),
          .socket = socket_.get(),
          .config = Constants::config,
          .api = [this] { return makeApi(); },
          .images = &images_,
          .session = &authSession_};
}

// Has no check for the store: prefs is a pointer here and is null before openStore(). The speech
// and headset objects are dereferenced, so both must be set before this is called.
PracticeServices AppServices::practiceServices() {
  PracticeServices s{*speech_, *headset_, permissions_, practiceAnalytics_, Clock::system()};
  s.prefs = prefs_.get();
  s.navigator = &navigator_;
  s.images = &images_;
  return s;
}

PlaytestServices AppServices::playtestServices() {
  if (!prefs_) throw std::logic_error("the playtest pages need the store");
  // The queue and the controller are passed as functions, so neither is built until something asks
  // for it.
  return {.prefs = *prefs_,
          .navigator = navigator_,
          .messenger = options_.messenger,
          .recorder = recorderChannel_.methodChannel(),
          .clock = Clock::system(),
          .analytics = analytics_.get(),
          .socket = socket_.get(),
          .connectivity = connectivity(),
          .config = Constants::config,
          .api = [this] { return makeApi(); },
          .uploads = [this] { return &uploads(); },
          .controller = [this]() -> PlaytestDetailsBloc& { return playtestDetails(); },
          .images = &images_};
}

// Serves the page bundles. It is a separate object from connectivity_, which uploads() makes for
// the queue.
SystemConnectivity& AppServices::connectivity() {
  if (!systemConnectivity_) systemConnectivity_ = std::make_unique<SystemConnectivity>();
  return *systemConnectivity_;
}

// Meant to run once: it moves the socket options out of options_ and replaces objects whose
// addresses the bundles hand out.
QCoro::Task<> AppServices::openStore() {
  const std::string path = options_.storePath.empty() ? local::KeyValueStore::defaultPath() : options_.storePath;
  // Shared, because the analytics client and the upload storage can hold the store as well as the
  // preferences.
  store_ = std::make_shared<local::KeyValueStore>(path);
  prefs_ = std::make_unique<SharedPrefsHelper>(store_);
  // prefs_ is already set while this waits, so the null checks elsewhere do not prove that the
  // preferences are loaded. Await the whole task before using them.
  co_await prefs_->init();
  // The socket gets a function that reads the configuration when called, so it may be selected
  // after the store is opened. The GraphQL address below works the same way, but throws if it is
  // wanted too early.
  socket_ = std::make_unique<SocketService>(
      *prefs_, SocketService::ConfigSource([]() -> std::shared_ptr<const AppConfig> { return Constants::config; }),
      std::move(options_.socket));
  graphQL_ = std::make_unique<GraphQLService>(*prefs_, [] {
    if (!Constants::config)
      throw std::logic_error("the GraphQL client was wanted before the configuration was selected");
    return Constants::config->graphqlUrl;
  });
}

GraphQLService& AppServices::graphQL() {
  if (!graphQL_) throw std::logic_error("the GraphQL client needs the store");
  return *graphQL_;
}

// Makes a new client on each call. All of them share authSession_, so the end of a session reaches
// the handlers of connectSessionEnd() whichever client announces it.
std::shared_ptr<ApiService> AppServices::makeApi(std::string forUser) {
  if (!prefs_) throw std::logic_error("a REST client needs the store");
  ApiService::Settings settings;
  if (Constants::config) settings.baseUrl = Constants::config->apiBaseUrl;
  settings.forUser = std::move(forUser);
  return std::make_shared<ApiService>(*prefs_, authSession_, std::move(settings), graphQL_.get());
}

// Has to run before bundles are handed out: they copy the plain pointer, so an earlier one would
// keep null, and a second call would leave them pointing at a destroyed helper.
void AppServices::buildAnalytics() {
  if (!prefs_) throw std::logic_error("analytics needs the store");
  std::unique_ptr<SegmentWindowsClient> client;
  // A client supplied through the options needs no configuration; only the default one below does.
  if (options_.analyticsClient) {
    client = options_.analyticsClient(store_);
  } else {
    if (!Constants::config) throw std::logic_error("analytics needs the configuration");
    const std::string host =
        SettingsFile::text(SettingsFile::load(), "analyticsHost", SettingsFile::kDefaultAnalyticsHost);
    client = std::make_unique<SegmentWindowsClient>(store_, Constants::config->analyticsWriteKey, host);
  }
  analytics_ = std::make_unique<AnalyticsHelper>(std::move(client), *prefs_, deviceInfo_);
}

WindowsRecovery& AppServices::recovery() {
  if (!recovery_) {
    if (!prefs_) throw std::logic_error("the recovery needs the store");
    WindowsRecovery::Options o;
    o.recordingsDir = options_.recordingsDir.empty() ? WindowsRecovery::defaultRecordingsDir() : options_.recordingsDir;
    // Borrowed, and null in a run without a recorder.
    o.recorder = recorderChannel_.methodChannel().get();
    o.prefs = prefs_.get();
    recovery_ = std::make_unique<WindowsRecovery>(std::move(o));
  }
  return *recovery_;
}

QCoro::Task<> AppServices::startDeepLinks() {
  if (!prefs_) throw std::logic_error("the links need the store");
  // The web address is read once, here, so the configuration should be selected before. The
  // handler is stored in a member because it has to outlive the wait below.
  deepLinkHandler_ = std::make_unique<DeepLinkHandler>(deepLinkSource_, *prefs_,
                                                       Constants::config ? Constants::config->webBaseUrl : "");
  co_await deepLinkHandler_->initDeepLinkListener();
}

void AppServices::afterFirstPage() {
  // Either object may not have been built yet; its step is then skipped.
  if (connectivity_) connectivity_->useSystemBackend();
  if (analytics_ && analytics_->windowsAnalytics) analytics_->windowsAnalytics->releaseSends();
}

UploadService& AppServices::uploads() {
  if (uploads_) return *uploads_;
  if (!prefs_) throw std::logic_error("the upload queue needs the store");
  // Made before the queue, which only borrows it.
  connectivity_ = std::make_unique<LinuxConnectivity>();
  UploadService::Options o;
  o.connectivity = connectivity_.get();
  o.prefs = prefs_.get();
  o.recordingsDir = options_.recordingsDir;
  // Looks analytics_ up at each event, so events are tracked as soon as the helper exists and are
  // dropped until then.
  o.track = [this](std::string event, nlohmann::ordered_json properties) {
    if (analytics_) analytics_->track(std::move(event), std::move(properties));  // not awaited
  };
  // The queue names the user a repository works for, and makeApi() puts that user into the
  // client's settings.
  o.repository = [this](const std::string& userId) { return std::make_shared<UploadRepositoryImpl>(makeApi(userId)); };
  o.session = &authSession_;
  o.setUpStorage = options_.uploadStorage;
  if (!o.setUpStorage) {
    // The function shares ownership of the store and does not capture this object. The
    // configuration is checked when the storage is set up, not when the queue is built.
    auto store = store_;
    o.setUpStorage = [store]() -> std::shared_ptr<upload::UploadStorage> {
      if (!Constants::config) throw std::runtime_error("the cloud storage needs the configuration");
      return CloudUploadStorage::fromSettings(*Constants::config, store);
    };
  }
  // The path is taken by value because a reference could dangle once the coroutine suspends.
  o.mediaDuration = [](std::string path) -> QCoro::Task<int64_t> {
    QFuture<int64_t> reading = readMediaDuration(std::move(path));
    co_return co_await reading;
  };
  // The functions below copy this pointer, which keeps the channel alive as long as they are.
  auto channel = recorderChannel_.methodChannel();
  o.hostDuration = [channel](std::string path) -> QCoro::Task<int64_t> {
    if (!channel) co_return 0;
    const engine::EncodableValue answer =
        co_await channel->invokeMethod("getVideoDuration", engine::EncodableValue(path));
    // The number may arrive in either width: 90000 held as int32_t misses this test and is caught
    // by the next. Any other answer gives 0, the same as having no channel.
    if (const auto* i = answer.getIf<int64_t>()) co_return *i;
    if (const auto* i = answer.getIf<int32_t>()) co_return *i;
    co_return 0;
  };
  o.joinKeptSound = [channel](std::string path) -> QCoro::Task<bool> {
    if (!channel) co_return false;
    const engine::EncodableValue answer =
        co_await channel->invokeMethod("joinChunkSound", engine::EncodableValue(path));
    // A reply that is not a bool gives a null pointer and counts as not joined.
    const auto* joined = answer.getIf<bool>();
    co_return joined&&* joined;
  };
  uploads_ = std::make_unique<UploadService>(std::move(o));
  // The queue only says what the tester should read; the window it shows on is known here.
  QObject::connect(uploads_.get(), &UploadService::toastRequested, uploads_.get(),
                   [this](ToastKind kind, const QString& text) {
                     if (!navigator_.isMounted()) return;
                     // Every kind other than info is shown as an error.
                     if (kind == ToastKind::info)
                       ToastOverlay::of(navigator_.context())->showToast(kind, text);
                     else
                       common_utils::showErrorToast(navigator_.context(), text.toStdString());
                   });
  return *uploads_;
}

// Builds the controller on first use and keeps it, so it is not tied to the life of one page.
PlaytestDetailsBloc& AppServices::playtestDetails() {
  if (playtestDetails_) return *playtestDetails_;
  PlaytestDetailsBloc::Dependencies d;
  d.prefs = prefs_.get();
  // Builds the queue if needed and throws without a store, so it also guards the store and
  // preferences pointers used in this method.
  d.uploads = &uploads();
  d.uploadRepository = [this] { return std::make_shared<UploadRepositoryImpl>(makeApi()); };
  d.homepageRepository = [this] { return std::make_shared<HomepageRepositoryImpl>(makeApi()); };
  // The controller may report when no window is mounted. Navigation and toasts are then dropped,
  // while the dialogs below throw, as they have no answer to give.
  d.replaceRoute = [this](const std::string& route, const QVariantMap& arguments) {
    if (navigator_.isMounted()) navigator_.pushReplacementNamed(route, arguments);
  };
  d.showErrorToast = [this](const std::string& message) {
    if (navigator_.isMounted()) common_utils::showErrorToast(navigator_.context(), message);
  };
  d.showInfoToast = [this] {
    if (navigator_.isMounted()) common_utils::showInfoToast(navigator_.context());
  };
  d.track = [this](std::string event, nlohmann::ordered_json properties) {
    if (analytics_) analytics_->track(std::move(event), std::move(properties));  // not awaited
  };
  auto channel = recorderChannel_.methodChannel();
  d.recorder = [channel](std::string method, engine::EncodableValue arguments) -> QCoro::Task<engine::EncodableValue> {
    // Fails loudly, unlike the queue's duration lookup, which falls back to 0: an empty value
    // could be taken for the recorder's reply.
    if (!channel) throw std::runtime_error("no recorder in this run");
    co_return co_await channel->invokeMethod(std::move(method), std::move(arguments));
  };
  d.listenRecorder = [channel](PlaytestDetailsBloc::Dependencies::RecorderEventHandler handler) {
    if (channel) RecorderChannel::listen(*channel, std::move(handler));
  };
  // The requirement dialog gets this same object, so the controller and the dialog share one
  // source of levels.
  d.micLevels = &micLevels_;
  d.requirementDialog = [this, channel](bool headphones,
                                        bool manual) -> QCoro::Task<std::optional<PlaytestRequirementResult>> {
    if (!navigator_.isMounted()) throw std::runtime_error("no window to show the requirement dialog on");
    WindowsPlaytestRequirementDialog::Options o;
    o.recorder = [channel](std::string method,
                           engine::EncodableValue arguments) -> QCoro::Task<engine::EncodableValue> {
      if (!channel) throw std::runtime_error("no recorder in this run");
      co_return co_await channel->invokeMethod(std::move(method), std::move(arguments));
    };
    o.levels = &micLevels_;
    auto showing = WindowsPlaytestRequirementDialog::show(navigator_.context(), std::move(o), headphones, manual);
    co_return co_await std::move(showing);
  };
  // Tested separately because the service is a member of its own, and the functions below borrow
  // its address.
  if (!games_) {
    WindowsGameService::Options g;
    g.store = store_.get();
    games_ = std::make_unique<WindowsGameService>(std::move(g));
  }
  WindowsGameService* games = games_.get();
  d.games.storedPath = [games](const std::string& id) { return games->getStoredGamePath(id); };
  d.games.download = [games](std::string name, std::function<void(double)> progress, std::string id, std::string url) {
    return games->downloadGame(name, progress, id, url);
  };
  d.games.askInstalled = [this](std::string path) -> QCoro::Task<bool> {
    if (!navigator_.isMounted()) throw std::runtime_error("no window to ask on");
    auto asking =
        game_dialogs::showIsGameInstalledDialog(navigator_.context(), path, &WindowsGameService::showInFolder);
    co_return co_await std::move(asking);
  };
  d.games.showDownloaded = [this](std::string path) -> QCoro::Task<> {
    if (!navigator_.isMounted()) throw std::runtime_error("no window to show the download on");
    auto showing =
        game_dialogs::showDownloadCompleteDialog(navigator_.context(), path, &WindowsGameService::showInFolder);
    co_await std::move(showing);
  };
  d.openExternalUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  d.timeZone = [] { return QTimeZone::systemTimeZoneId().toStdString(); };
  // Without an override the value that Dependencies starts with stays in force.
  if (options_.chunkDurationMs) d.chunkDurationMs = *options_.chunkDurationMs;
  playtestDetails_ = std::make_unique<PlaytestDetailsBloc>(std::move(d));
  return *playtestDetails_;
}

}  // namespace main
