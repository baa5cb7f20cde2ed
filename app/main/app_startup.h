#pragma once

#include <QCoroTask>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/services/windows_update_service.h"

namespace main {

// The first screen to show.
struct InitialRouteData {
  std::string name;
  std::optional<std::map<std::string, std::string>> arguments;
};

// "/inviteCode" with {"code"} for a link whose path is get-the-app/<any>/<code>..., else
// "SplashPage". A link that is absent or does not parse counts as no link.
InitialRouteData initialRouteForLink(const std::optional<std::string>& link);

// Brings the application up in a fixed order, each step awaited, before the first view exists.
// Every step is a function so the order and the awaits can be checked with recording fakes; an
// empty step is passed over.
class AppStartup {
 public:
  using Step = std::function<QCoro::Task<>()>;

  struct Steps {
    // Core: key-value store, configuration, package version, cloud storage, GraphQL client.
    Step initPrefs;
    std::function<void()> setEnvironment;
    Step initPackageInfo;
    Step configureCloudStorage;
    Step initGraphQL;
    // Recorded chunks left by an earlier run, then the upload queue.
    Step initializeWindowsRecovery;
    Step adoptOrphanedWindowsChunks;
    Step sweepWindowsRecordingDirs;
    Step resumePendingUploads;
    Step initializeDeepLinks;
    // The link that started the process; a failure counts as no link.
    std::function<QCoro::Task<std::optional<std::string>>()> initialLink;
    std::function<QCoro::Task<std::optional<WindowsUpdateManifest>>()> checkWindowsUpdate;
    // Started, not awaited.
    Step setIdentity;
    // Builds the root view on the first route.
    std::function<void(const InitialRouteData&)> showRootView;
    // After the root view: the update popup for the start-up check's manifest, then the
    // periodic checks.
    std::function<void(const WindowsUpdateManifest&)> showWindowsUpdatePopup;
    std::function<void()> startPeriodicChecks;
    // The core could not be set up: tell the user and end.
    std::function<void(const std::string& reason)> fatal;
  };

  explicit AppStartup(Steps steps) : steps_(std::move(steps)) {}

  // True when the root view was started; false after a core failure (reported through fatal).
  QCoro::Task<bool> run();

  QCoro::Task<> initializeCore();
  QCoro::Task<InitialRouteData> resolveInitialRoute();

 private:
  Steps steps_;
};

}  // namespace main
