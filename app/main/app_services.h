#pragma once

// The composition root: everything the application builds once per run, built here in
// start-up order and handed to whoever needs it. Each feature gets one struct of the services it
// uses (accountServices(), homeServices(), playtestServices(), practiceServices()), and a class
// that needs a service takes it in its constructor. Nothing is bound process-wide and nothing
// below app/main builds a service of its own; the navigator's default route reads the store
// through the sign-in gate this root hands it. Tests build a root (or just the pieces they need)
// of their own instead of resetting globals.

#include <QCoroTask>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/account_services.h"
#include "app/data/graphql/graphql_service.h"
#include "app/home/home_feature.h"
#include "app/data/local/device_info_service.h"
#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/auth_session.h"
#include "app/main/update_scheduler.h"
#include "app/main/windows_recovery.h"
#include "app/common/connectivity_banner.h"
#include "app/common/display_components.h"
#include "app/playtest/playtest_pages.h"
#include "app/playtest/recording_requirement.h"
#include "app/practice/playtest_practice_bloc.h"
#include "app/practice/headset_event_source.h"
#include "app/practice/permission_service.h"
#include "app/practice/practice_analytics.h"
#include "app/practice/speech_to_text.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/services/deep_link_handler.h"
#include "app/services/recorder_channel.h"
#include "app/services/socket/socket_service.h"
#include "app/services/upload/connectivity.h"
#include "app/services/upload/upload_service.h"
#include "app/services/windows_game_service.h"

namespace engine {
class BinaryMessenger;
}
class PlaytestDetailsBloc;

namespace main {

class AppServices {
 public:
  struct Options {
    // The host's messenger (the recorder channel and forwarded links); null without a host.
    engine::BinaryMessenger* messenger = nullptr;
    // The start arguments (the starting link is among them).
    std::vector<std::string> arguments;
    // Where the key-value store lives; KeyValueStore::defaultPath() when empty.
    std::string storePath;
    // The recordings folder; WindowsRecovery::defaultRecordingsDir() when empty.
    std::string recordingsDir;
    // Makes the analytics client over the store; one for the configured collector when empty.
    std::function<std::unique_ptr<SegmentWindowsClient>(std::shared_ptr<local::KeyValueStore>)> analyticsClient;
    // The notification socket's clock and TLS settings.
    SocketService::Options socket;
    DeviceInfoProviders deviceInfo = DeviceInfoProviders::forThisMachine();
    // Where recorded chunks are uploaded; the cloud storage of the settings when empty.
    std::function<std::shared_ptr<upload::UploadStorage>()> uploadStorage;
    // The length of recorded chunks; the session controller's default when empty.
    std::optional<int64_t> chunkDurationMs;
    // The update checks of the scheduler.
    UpdateScheduler::Check checkForUpdate;
    UpdateScheduler::ShowPopup showUpdatePopup;
    // The account pages' timers (the splash's second); the real clock when null.
    Clock* accountClock = nullptr;
  };

  // Builds what needs neither the store nor the configuration: the recorder channel, the
  // navigator, the session state, the device facts, the link source and the update scheduler;
  // connects the end of a session to analytics and the navigator.
  explicit AppServices(Options options);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // Start-up, in order. Opens the store (and readies it for the synchronous accessors) and
  // builds what reads it: the notification socket and the GraphQL holder.
  QCoro::Task<> openStore();
  // After the configuration is selected: the analytics facade.
  void buildAnalytics();
  // After the store: the recovery of recordings left by an earlier run.
  WindowsRecovery& recovery();
  // Starts listening for links (the starting one first).
  QCoro::Task<> startDeepLinks();
  // After the store: the upload queue (built at the first call).
  UploadService& uploads();
  // Work that waits until the first page is on the screen: the system's network state (the
  // upload queue watches the network interfaces until then) and the analytics calls held
  // since start (SegmentWindowsClient::holdSends).
  void afterFirstPage();
  // After the start-up: the playtest session's controller (built at its first use).
  PlaytestDetailsBloc& playtestDetails();
  // The end of the run, once the event loop has stopped: what the store holds in memory only
  // (a chunk's record written a moment before the tester quit) is written to its file.
  void shutdown();

  Navigator& navigator() { return navigator_; }
  AuthSession& authSession() { return authSession_; }
  DeviceInfoService& deviceInfo() { return deviceInfo_; }
  RecorderChannel& recorderChannel() { return recorderChannel_; }
  MicLevelBroadcast& micLevels() { return micLevels_; }
  DeepLinkSource& deepLinkSource() { return *deepLinkSource_; }
  UpdateScheduler& updateScheduler() { return *updateScheduler_; }
  // Null before openStore / buildAnalytics.
  SharedPrefsHelper* prefs() { return prefs_.get(); }
  local::KeyValueStore* store() { return store_.get(); }
  AnalyticsHelper* analytics() { return analytics_.get(); }
  SocketService* socket() { return socket_.get(); }
  // After openStore; its client is built at the start-up's GraphQL step.
  GraphQLService& graphQL();

  // A REST client over the store and the session state, for the configured API address (""
  // before the configuration is selected); every repository is made over one of these. Throws
  // std::logic_error before openStore.
  // `forUser`: the client works for that tester alone (ApiService::Settings::forUser).
  std::shared_ptr<ApiService> makeApi(std::string forUser = {});
  // What the account pages use; throws std::logic_error before the store is open.
  account::AccountServices accountServices();
  // What the signed-in shell uses; throws std::logic_error before the store is open.
  home::HomeServices homeServices();
  // What the practice wizard uses (no store and no analytics before they are built).
  PracticeServices practiceServices();
  // What the playtest pages use; throws std::logic_error before the store is open.
  PlaytestServices playtestServices();
  // Whether this PC is online, for the banners and the details page (built at the first call).
  SystemConnectivity& connectivity();
  // The network pictures every page's views share.
  NetworkImageCache& images() { return images_; }
  // The signed-in shell (its pages are registered with the navigator from the start).
  home::HomeFeature& home() { return *home_; }
  // What the navigator gets for a route name: the table's routes, and for any other name the
  // default route, which is the sign-in gate over the store and the notification socket.
  PageRoute route(const std::string& name, const QVariant& arguments);

 private:
  void connectSessionEnd();

  Options options_;
  RecorderChannel recorderChannel_;
  MicLevelBroadcast micLevels_;
  NetworkImageCache images_;
  // Before the navigator: the pages it keeps may watch it until they go.
  std::unique_ptr<SystemConnectivity> systemConnectivity_;
  Navigator navigator_;
  AuthSession authSession_;
  DeviceInfoService deviceInfo_;
  std::shared_ptr<DeepLinkSource> deepLinkSource_;
  std::unique_ptr<UpdateScheduler> updateScheduler_;
  // The practice wizard's platform services: one recogniser and one headset source per run.
  std::unique_ptr<SpeechToText> speech_ = createPlatformSpeechToText();
  std::unique_ptr<HeadsetEventSource> headset_ = createPlatformHeadsetEventSource();
  DesktopPermissionService permissions_;
  AppPracticeAnalytics practiceAnalytics_{[this] { return analytics_.get(); }};
  std::unique_ptr<home::HomeFeature> home_;

  std::shared_ptr<local::KeyValueStore> store_;
  std::unique_ptr<SharedPrefsHelper> prefs_;
  std::unique_ptr<SocketService> socket_;
  std::unique_ptr<GraphQLService> graphQL_;
  std::unique_ptr<AnalyticsHelper> analytics_;
  std::unique_ptr<WindowsRecovery> recovery_;
  std::unique_ptr<DeepLinkHandler> deepLinkHandler_;
  std::unique_ptr<LinuxConnectivity> connectivity_;
  std::unique_ptr<UploadService> uploads_;
  std::unique_ptr<WindowsGameService> games_;
  std::unique_ptr<PlaytestDetailsBloc> playtestDetails_;
};

}  // namespace main
