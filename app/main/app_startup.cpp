#include "app/main/app_startup.h"

#include <QStringList>
#include <QUrl>
#include <exception>

#include "app/utils/logger.h"

namespace main {

namespace {

QCoro::Task<> runIfSet(const AppStartup::Step& step) {
  if (step) co_await step();
}

}  // namespace

InitialRouteData initialRouteForLink(const std::optional<std::string>& link) {
  if (link) {
    const QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
    if (url.isValid()) {
      const QStringList segments = url.path().split('/', Qt::SkipEmptyParts);
      if (segments.size() >= 3 && segments[0] == QLatin1String("get-the-app"))
        return {"/inviteCode", std::map<std::string, std::string>{{"code", segments[2].toStdString()}}};
    }
  }
  return {"SplashPage", std::nullopt};
}

QCoro::Task<> AppStartup::initializeCore() {
  co_await runIfSet(steps_.initPrefs);
  if (steps_.setEnvironment) steps_.setEnvironment();
  co_await runIfSet(steps_.initPackageInfo);
  co_await runIfSet(steps_.configureCloudStorage);
  co_await runIfSet(steps_.initGraphQL);
}

QCoro::Task<InitialRouteData> AppStartup::resolveInitialRoute() {
  std::optional<std::string> link;
  if (steps_.initialLink) {
    try {
      link = co_await steps_.initialLink();
    } catch (const std::exception& e) {
      common_utils::logger().w(std::string("Could not read the starting link: ") + e.what());
    }
  }
  co_return initialRouteForLink(link);
}

QCoro::Task<bool> AppStartup::run() {
  // The toolkit bindings, the video library and the time-zone data are ready with Qt itself
  // (the player loads libmpv when it is built; QTimeZone reads the system's zones).
  std::string coreFailure;
  try {
    co_await initializeCore();
  } catch (const std::exception& e) {
    coreFailure = e.what();
  } catch (...) {
    coreFailure = "unknown error";
  }
  if (!coreFailure.empty()) {
    // Without the store, the configuration or the GraphQL client no screen can work: say so
    // instead of leaving an empty window.
    common_utils::logger().e("Start-up failed: " + coreFailure);
    if (steps_.fatal) steps_.fatal(coreFailure);
    co_return false;
  }

  co_await runIfSet(steps_.initializeWindowsRecovery);
  co_await runIfSet(steps_.adoptOrphanedWindowsChunks);
  co_await runIfSet(steps_.sweepWindowsRecordingDirs);
  co_await runIfSet(steps_.resumePendingUploads);
  co_await runIfSet(steps_.initializeDeepLinks);
  const InitialRouteData route = co_await resolveInitialRoute();
  // The update check asks the network: the first page does not wait for its answer, and the
  // popup still comes after the root view.
  std::optional<QCoro::Task<std::optional<WindowsUpdateManifest>>> updateCheck;
  if (steps_.checkWindowsUpdate) updateCheck.emplace(steps_.checkWindowsUpdate());
  if (steps_.setIdentity) steps_.setIdentity();  // not awaited
  if (steps_.showRootView) steps_.showRootView(route);
  std::optional<WindowsUpdateManifest> manifest;
  if (updateCheck) manifest = co_await std::move(*updateCheck);
  if (manifest && steps_.showWindowsUpdatePopup) steps_.showWindowsUpdatePopup(*manifest);
  if (steps_.startPeriodicChecks) steps_.startPeriodicChecks();
  co_return true;
}

}  // namespace main
