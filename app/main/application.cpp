#include "app/main/application.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/config/constants.h"
#include "app/data/graphql/graphql_service.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/main/app_lifecycle_tracker.h"
#include "app/main/app_startup.h"
#include "app/main/my_app.h"
#include "app/main/update_popup_dialog.h"
#include "app/main/update_scheduler.h"
#include "app/main/windows_recovery.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/services/recorder_channel.h"
#include "app/services/windows_update_service.h"
#include "app/utils/deep_link_handler.h"
#include "app/utils/logger.h"

namespace main {

namespace {

QCoro::Task<std::optional<WindowsUpdateManifest>> checkWindowsUpdate() {
  WindowsUpdateService service;
  co_return co_await service.checkForUpdate();
}

void showWindowsUpdatePopup(const WindowsUpdateManifest& manifest) {
  Navigator& navigator = navigatorKey();
  if (!navigator.isMounted()) return;  // no retry
  UpdatePopupDialog::open(manifest, navigator.context());
}

// Links of this run: the start arguments and what later starts hand over. Both the handler
// and the first-route choice read the starting link from it; they live for the whole run.
std::shared_ptr<DeepLinkSource>& deepLinkSource() {
  static std::shared_ptr<DeepLinkSource> source;
  return source;
}

std::unique_ptr<DeepLinkHandler>& deepLinkHandler() {
  static std::unique_ptr<DeepLinkHandler> handler;
  return handler;
}

QCoro::Task<> initializeDeepLinks() {
  deepLinkHandler() = std::make_unique<DeepLinkHandler>(deepLinkSource());
  co_await deepLinkHandler()->initDeepLinkListener();
  // The invite code was stored by the handler; nothing more to do for it here.
}

WindowsRecovery& recovery() {
  static WindowsRecovery instance([] {
    WindowsRecovery::Options o;
    o.recordingsDir = WindowsRecovery::defaultRecordingsDir();
    o.recorder = RecorderChannel::channel().get();
    return o;
  }());
  return instance;
}

void reportFirstFrame(const engine::AppStartContext& context) {
  auto firstFrame = context.firstFrame;
  // After the layout has run, so the window shows a drawn view.
  QTimer::singleShot(0, context.view, [firstFrame] {
    if (firstFrame) firstFrame();
  });
}

void addToView(QWidget* view, QWidget* child) {
  auto* layout = view->layout() ? view->layout() : new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
}

// A clear message instead of an empty window; the application ends when it is closed.
void showFatal(const engine::AppStartContext& context, const std::string& reason) {
  // Also in release builds, whose app logger stays silent.
  std::fprintf(stderr, "Vorla could not start: %s\n", reason.c_str());
  auto* message = new QLabel(QString::fromStdString("Vorla could not start.\n\n" + reason), context.view);
  message->setObjectName("StartupError");
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  addToView(context.view, message);
  reportFirstFrame(context);
  auto* box = new QMessageBox(QMessageBox::Critical, "Vorla", message->text(), QMessageBox::Ok, context.view);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, [] { QCoreApplication::exit(1); });
  box->open();
}

}  // namespace

UpdateScheduler& updateScheduler() {
  static UpdateScheduler scheduler(Clock::system(), checkWindowsUpdate, showWindowsUpdatePopup);
  return scheduler;
}

QCoro::Task<bool> main(engine::AppStartContext context) {
  RecorderChannel::connect(context.messenger);
  deepLinkSource() = std::make_shared<HostDeepLinkSource>(context.arguments, context.messenger);

  AppStartup::Steps steps;
  steps.initPrefs = [] { return SharedPrefsHelper::instance().init(); };
  steps.setEnvironment = [] { Constants::setEnvironment(); };
  steps.initPackageInfo = [] { return Constants::initPackageInfo(); };
  steps.initGraphQL = [] { return GraphQLService::init(); };
  steps.initializeWindowsRecovery = [] { return recovery().initializeWindowsRecovery(); };
  steps.adoptOrphanedWindowsChunks = [] { return recovery().adoptOrphanedWindowsChunks(); };
  steps.sweepWindowsRecordingDirs = [] { return recovery().sweepWindowsRecordingDirs(); };
  steps.initializeDeepLinks = initializeDeepLinks;
  steps.initialLink = [] { return deepLinkSource()->initialLink(); };
  steps.checkWindowsUpdate = checkWindowsUpdate;
  steps.setIdentity = [] { return AnalyticsHelper::instance().setIdentity(); };
  steps.showRootView = [&context](const InitialRouteData& route) {
    auto* app = new MyApp(route.name, route.arguments);
    auto* tracker = new AppLifecycleTracker(app, [] {
      updateScheduler().runWindowsUpdateCheck(UpdateScheduler::kResumeGap);  // not awaited
    });
    addToView(context.view, tracker);
    reportFirstFrame(context);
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
