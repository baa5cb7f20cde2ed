#pragma once

#include <QVariantMap>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include "app/common/bloc.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/repository/homepage_repository.h"
#include "app/data/repository/upload_repository.h"
#include "app/playtest/playtest_details_event.h"
#include "app/playtest/playtest_details_state.h"
#include "app/services/upload/upload_service.h"
#include "app/utils/clock.h"
#include "engine/encodable_value.h"

// The one controller of the playtest session for the whole run: loads the request the details
// screen shows, computes the break of multi-session playtests, keeps the day's tasks, turns the
// upload queue's reports into state, retries single uploads and opens the game.
class PlaytestDetailsBloc : public Bloc<PlaytestDetailsState> {
 public:
  // What the controller talks to; the composition root fills it with the run's services.
  struct Dependencies {
    Clock* clock = nullptr;  // the system clock when null
    SharedPrefsHelper* prefs = nullptr;
    UploadService* uploads = nullptr;
    std::function<std::shared_ptr<UploadRepository>()> uploadRepository;
    std::function<std::shared_ptr<HomepageRepository>()> homepageRepository;
    // Replaces the current route when a navigator is shown (else does nothing).
    std::function<void(const std::string& route, const QVariantMap& arguments)> replaceRoute;
    std::function<void(const std::string& message)> showErrorToast;
    std::function<void()> showInfoToast;  // "This video is already uploading"
    std::function<void(std::string event, nlohmann::ordered_json properties)> track;
    // A call on the recorder channel.
    std::function<QCoro::Task<engine::EncodableValue>(std::string method, engine::EncodableValue arguments)> recorder;
    // Opens an address in the external browser; false when the platform cannot.
    std::function<bool(const QUrl&)> openExternalUrl;
    // The local time zone's IANA name.
    std::function<std::string()> timeZone;
  };

  static constexpr double kSlowSpeedKbps = 50.0;
  static constexpr std::chrono::seconds kDelayedRefresh{8};

  explicit PlaytestDetailsBloc(Dependencies deps, QObject* parent = nullptr);
  ~PlaytestDetailsBloc() override;

  // The controller the composition root built for this run (at its first use).
  static PlaytestDetailsBloc& instance();

  void close() override;

  // Break time in seconds of a multi-session playtest (0 otherwise), on the service's clock.
  static int64_t breakTime(const PlaytestItem& item, const PlaytestStatusResponse& graph);

 private:
  using Emit = Bloc<PlaytestDetailsState>::Emitter;
  using Changes = PlaytestDetailsState::Changes;

  QCoro::Task<> init(const InitEvent& e, Emit out);
  QCoro::Task<> playtestDetailsData(const PlaytestDetailsDataEvent& e, Emit out);
  QCoro::Task<> onUploadProgress(const UploadProgressEvent& e, Emit out);
  QCoro::Task<> onUploadStart(const UploadStartEvent& e, Emit out);
  QCoro::Task<> onFetchRequestTask(const FetchRequestsTask& e, Emit out);
  QCoro::Task<> onSubmitRequestTask(const SubmitRequestTask& e, Emit out);
  QCoro::Task<> openGameWindows(const WindowsOpenGameEvent& e, Emit out);
  QCoro::Task<> onSetTimeZone(const SetTimeZoneEvent& e, Emit out);
  QCoro::Task<> onSlowNetwork(const SlowNetworkEvent& e, Emit out);

  void onUploadUpdate(const UploadProgressUpdate& update);
  void refreshAfterSubmit();
  void goHome();
  QCoro::Task<nlohmann::ordered_json> storedUploads(std::optional<int64_t> requestId);

  Dependencies deps_;
  Clock& clock_;
  std::shared_ptr<UploadRepository> repository_;
  QMetaObject::Connection uploadSubscription_;
  bool refreshPending_ = false;
  std::unique_ptr<Clock::Timer> refreshTimer_;
};
