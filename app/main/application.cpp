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
#include <stdexcept>
#include <string>

#include "app/config/constants.h"
#include "app/data/graphql/graphql_service.h"
#include "app/home/home_feature.h"
#include "app/main/app_lifecycle_tracker.h"
#include "app/main/app_services.h"
#include "app/main/app_startup.h"
#include "app/main/my_app.h"
#include "app/main/update_popup_dialog.h"
#include "app/main/update_scheduler.h"
#include "app/routes/navigator.h"
#include "app/services/windows_update_service.h"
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

// The run's services: built once when the application starts and kept until the process ends
// (the host's windows and the event loop outlive the application's own start-up).
static AppServices* g_services = nullptr;

UpdateScheduler& updateScheduler() {
  if (!g_services) throw std::logic_error("the application has not started");
  return g_services->updateScheduler();
}

QCoro::Task<bool> main(engine::AppStartContext context) {
  AppServices::Options options;
  options.messenger = context.messenger;
  options.arguments = context.arguments;
  options.checkForUpdate = checkWindowsUpdate;
  options.showUpdatePopup = showWindowsUpdatePopup;
  AppServices* services = nullptr;
  try {
    services = new AppServices(std::move(options));
  } catch (const std::exception& e) {
    showFatal(context, e.what());
    co_return false;
  }
  g_services = services;
  home::registerPages(services->navigator());

  AppStartup::Steps steps;
  steps.initPrefs = [services] { return services->openStore(); };
  steps.setEnvironment = [services] {
    Constants::setEnvironment();
    services->buildAnalytics();
  };
  steps.initPackageInfo = [] { return Constants::initPackageInfo(); };
  steps.initGraphQL = [] { return GraphQLService::init(); };
  steps.initializeWindowsRecovery = [services] { return services->recovery().initializeWindowsRecovery(); };
  steps.adoptOrphanedWindowsChunks = [services] { return services->recovery().adoptOrphanedWindowsChunks(); };
  steps.sweepWindowsRecordingDirs = [services] { return services->recovery().sweepWindowsRecordingDirs(); };
  steps.initializeDeepLinks = [services] { return services->startDeepLinks(); };
  steps.initialLink = [services] { return services->deepLinkSource().initialLink(); };
  steps.checkWindowsUpdate = checkWindowsUpdate;
  steps.setIdentity = [services] { return services->analytics()->setIdentity(); };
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
