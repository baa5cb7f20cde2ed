#include "app/main/application.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/config/constants.h"
#include "app/data/graphql/graphql_service.h"
#include "app/main/app_lifecycle_tracker.h"
#include "app/main/app_services.h"
#include "app/main/app_startup.h"
#include "app/main/my_app.h"
#include "app/main/update_popup_dialog.h"
#include "app/main/update_scheduler.h"
#include "app/main/windows_recovery.h"
#include "app/services/deep_link_handler.h"
#include "app/routes/navigator.h"
#include "app/services/windows_update_service.h"
#include "app/utils/allocator_policy.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"
#include "engine/first_paint.h"
#include "engine/method_channel.h"
#include "platform/paths/paths.h"
#include "platform/text/log_text.h"

namespace main {

namespace {

constexpr const char* kStoreResetNotice =
    "You were signed out because the saved data was damaged. Please sign in again.";

QCoro::Task<std::optional<WindowsUpdateManifest>> checkWindowsUpdate() {
  WindowsUpdateService::Options options;
  if (Constants::config) options.manifestUrl = Constants::config->updateManifestUrl;
  WindowsUpdateService service(std::move(options));
  co_return co_await service.checkForUpdate();
}

void showWindowsUpdatePopup(Navigator& navigator, const WindowsUpdateManifest& manifest) {
  if (!navigator.isMounted()) return;  // no retry
  UpdatePopupDialog::open(manifest, navigator.context());
}

void reportFirstFrame(const engine::AppStartContext& context) {
  auto firstFrame = context.firstFrame;
  // After the layout has run, so the window shows a drawn view.
  QTimer::singleShot(0, context.view, [firstFrame] {
    if (firstFrame) firstFrame();
  });
}

// Runs `work` once, from the event loop, a little after the first paint of a widget in
// `view`'s window, so that the page is on the screen and answers before the work starts.
void afterFirstPaint(QWidget* view, std::function<void()> work) {
  static constexpr int kSettleMs = 500;
  engine::onFirstPaint(view, [work = std::move(work)] { QTimer::singleShot(kSettleMs, qApp, work); });
}

void addToView(QWidget* view, QWidget* child) {
  auto* layout = view->layout() ? view->layout() : new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
}

// A clear message instead of an empty window; the application ends when it is closed.
void showFatal(const engine::AppStartContext& context, const std::string& reason) {
  // Also in release builds, whose app logger stays silent.
  std::fprintf(stderr, "Vorla could not start: %s\n", platform::escapeLogText(reason).c_str());
  // A later start must not hand its link to an application that cannot handle it.
  if (context.messenger)
    engine::MethodChannel(context.messenger, HostDeepLinkSource::kChannel)
        .invokeMethod(HostDeepLinkSource::kStartFailed, engine::EncodableValue(), nullptr);
  auto* message = plainLabel(QString::fromStdString("Vorla could not start.\n\n" + reason), context.view);
  message->setObjectName("StartupError");
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  addToView(context.view, message);
  reportFirstFrame(context);
  auto* box = new QMessageBox(QMessageBox::Critical, "Vorla", message->text(), QMessageBox::Ok, context.view);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, [] { QCoreApplication::exit(1); });
  box->open();
}

}  // namespace

// The run's services: built once when the application starts and kept until the process ends
// (the host's windows and the event loop outlive the application's own start-up).
static AppServices* g_services = nullptr;

UpdateScheduler& updateScheduler() {
  if (!g_services) throw std::logic_error("the application has not started");
  return g_services->updateScheduler();
}

void stop() {
  if (g_services) g_services->shutdown();
}

QCoro::Task<bool> main(engine::AppStartContext context) {
  if (!allocator_policy::apply()) common_utils::logger().w("The allocator kept its default large-block policy");
  AppServices::Options options;
  options.messenger = context.messenger;
  options.arguments = context.arguments;
  options.checkForUpdate = checkWindowsUpdate;
  options.showUpdatePopup = [](const WindowsUpdateManifest& manifest) {
    if (g_services) showWindowsUpdatePopup(g_services->navigator(), manifest);
  };
  // The recordings folder is refused like every other folder of the application when it is a
  // link or another user's: said here, before anything records into it or uploads from it.
  if (std::string why; platform::recordingsDir(&why).empty()) {
    showFatal(context, "Recordings folder: " + why);
    co_return false;
  }
  AppServices* services = nullptr;
  try {
    services = new AppServices(std::move(options));
  } catch (const std::exception& e) {
    showFatal(context, e.what());
    co_return false;
  }
  g_services = services;

  AppStartup::Steps steps;
  steps.initPrefs = [services] { return services->openStore(); };
  steps.setEnvironment = [services] {
    Constants::setEnvironment();
    common_utils::setProfileImageUrls(Constants::config->profileImageUrls);
    services->buildAnalytics();
    // "App Opened" and the identity go out once the first page is shown.
    if (AnalyticsHelper* analytics = services->analytics(); analytics && analytics->windowsAnalytics)
      analytics->windowsAnalytics->holdSends();
  };
  steps.initPackageInfo = [] { return Constants::initPackageInfo(); };
  steps.configureCloudStorage = [services]() -> QCoro::Task<> {
    // A failure only costs the uploads until the next queueing or retry sets it up again.
    try {
      co_await services->uploads().configureCloudStorage();
    } catch (const std::exception& e) {
      common_utils::logger().e(std::string("Cloud storage not ready at start-up: ") + e.what());
    }
  };
  steps.initGraphQL = [services] { return services->graphQL().rebuild(); };
  steps.initializeWindowsRecovery = [services] { return services->recovery().initializeWindowsRecovery(); };
  steps.adoptOrphanedWindowsChunks = [services] { return services->recovery().adoptOrphanedWindowsChunks(); };
  steps.sweepWindowsRecordingDirs = [services] { return services->recovery().sweepWindowsRecordingDirs(); };
  steps.resumePendingUploads = [services] { return services->uploads().resumePendingUploads(); };
  steps.initializeDeepLinks = [services] { return services->startDeepLinks(); };
  steps.initialLink = [services] { return services->deepLinkSource().initialLink(); };
  steps.checkWindowsUpdate = checkWindowsUpdate;
  steps.setIdentity = [services] { return services->analytics()->setIdentity(); };
  steps.showRootView = [&context, services](const InitialRouteData& route) {
    auto* app = new MyApp(services->navigator(), route.name, route.arguments);
    auto* tracker = new AppLifecycleTracker(
        app, [] { updateScheduler().runWindowsUpdateCheck(UpdateScheduler::kResumeGap); },  // not awaited
        nullptr,
        [services](const std::string& event, nlohmann::ordered_json properties) {
          if (AnalyticsHelper* analytics = services->analytics()) analytics->track(event, std::move(properties));
        });
    addToView(context.view, tracker);
    reportFirstFrame(context);
    afterFirstPaint(context.view, [services] { services->afterFirstPage(); });
    // The store had to start empty: the tester finds themself signed out and should know why.
    if (local::KeyValueStore* store = services->store(); store && !store->movedAsidePath().empty()) {
      common_utils::logger().w("Signed out because the saved data was damaged: " + store->damage() + " (kept as " +
                               store->movedAsidePath() + ")");
      common_utils::showErrorToast(tracker, std::string(kStoreResetNotice));
    }
    if (const std::string notice = WindowsRecovery::linkedSessionsNotice(services->recovery().linkedSessionFolders());
        !notice.empty())
      common_utils::showErrorToast(tracker, notice);
  };
  steps.showWindowsUpdatePopup = [](const WindowsUpdateManifest& manifest) {
    updateScheduler().showWindowsUpdatePopup(manifest);
  };
  steps.startPeriodicChecks = [] { updateScheduler().startPeriodicChecks(); };
  steps.fatal = [&context](const std::string& reason) { showFatal(context, reason); };

  AppStartup startup(std::move(steps));
  try {
    co_return co_await startup.run();
  } catch (const std::exception& e) {
    common_utils::logger().e(std::string("Start-up failed: ") + e.what());
    showFatal(context, e.what());
  }
  co_return false;
}

}  // namespace main
