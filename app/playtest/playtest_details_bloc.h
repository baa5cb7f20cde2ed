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
#include "app/playtest/recording_requirement.h"
#include "app/services/upload/upload_service.h"
#include "app/utils/clock.h"
#include "engine/encodable_value.h"

// The one controller of the playtest session for the whole run: loads the request the details
// screen shows, computes the break of multi-session playtests, keeps the day's tasks, turns the
// upload queue's reports into state, retries single uploads and opens the game.
class PlaytestDetailsBloc : public Bloc<PlaytestDetailsState> {
 public:
  // What the tester reads when the playtest they opened cannot be had from the service.
  static constexpr const char* kCannotOpenMessage = "This playtest could not be opened. Please try again later.";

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

    // Installs the handler of the calls the recorder sends on its channel; called once by the
    // constructor. The channel answers a call once the handler's task has finished.
    using RecorderEventHandler = std::function<QCoro::Task<>(std::string method, engine::EncodableValue arguments)>;
    std::function<void(RecorderEventHandler)> listenRecorder;
    // Wall-clock time in whole epoch seconds (the system's when null); chunk names use it in the
    // local time zone.
    std::function<int64_t()> epochSeconds;
    // Where the recorder's sessions live; chunks from anywhere else are refused.
    std::string recordingsDir;
    // Where "onMicLevel" values go (dropped when null).
    MicLevelBroadcast* micLevels = nullptr;
    // The recording requirement dialog (headphones required, manual launch): no value when the
    // tester closed it.
    std::function<QCoro::Task<std::optional<PlaytestRequirementResult>>(bool headphonesRequired, bool manualLaunch)>
        requirementDialog;
    // The game hand-off of downloadable builds.
    struct Games {
      // The path of the request's downloaded build when that file still exists.
      std::function<std::optional<std::string>(const std::string& requestId)> storedPath;
      // Downloads the build and returns its path; throws on any failure.
      std::function<QCoro::Task<std::string>(std::string gameName, std::function<void(double)> onProgress,
                                             std::string requestId, std::string url)>
          download;
      // "IS THE GAME INSTALLED?": true only on yes.
      std::function<QCoro::Task<bool>(std::string path)> askInstalled;
      // "GAME DOWNLOADED!": completes when it closes.
      std::function<QCoro::Task<>(std::string path)> showDownloaded;
    } games;
    // The length of each recorded chunk the recorder is asked for.
    int64_t chunkDurationMs = kChunkDurationMs;
  };

  static constexpr double kSlowSpeedKbps = 50.0;
  static constexpr std::chrono::seconds kDelayedRefresh{8};
  static constexpr std::chrono::seconds kHeadphonePoll{2};
  static constexpr int64_t kChunkDurationMs = 600000;

  explicit PlaytestDetailsBloc(Dependencies deps, QObject* parent = nullptr);
  ~PlaytestDetailsBloc() override;

  void close() override;

  // Break time in seconds of a multi-session playtest (0 otherwise), on the service's clock.
  static int64_t breakTime(const PlaytestItem& item, const PlaytestStatusResponse& graph);

  // The object key of a chunk in cloud storage: "<game>/<user>/video-<local date>-<index>.mp4".
  static std::string chunkStorageKey(const std::optional<std::string>& gameName,
                                     const std::optional<std::string>& username, int64_t epochSeconds,
                                     int64_t chunkIndex);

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

  QCoro::Task<> onStartRecording(const StartRecordingEvent& e, Emit out);
  QCoro::Task<> startRecording(Emit out);

  // What a recording belongs to, taken when it starts: every chunk of it is named, stored and
  // submitted under these, whichever request is loaded when the chunk arrives.
  struct RecordingSession {
    PlaytestRequestDetail request;
    std::string requestId;  // text, empty when none
    std::optional<int64_t> responseId;
    std::optional<std::string> username;
    std::optional<int64_t> onGoingDay;
  };

  QCoro::Task<> onRecorderEvent(std::string method, engine::EncodableValue arguments);
  QCoro::Task<> onChunkReady(const engine::EncodableMap* arguments);
  QCoro::Task<> enqueueChunk(RecordingSession session, int64_t chunkIndex, std::string path, int64_t durationMs,
                             bool isFinal, int64_t recordStartAt);
  void onRecorderError(const engine::EncodableMap* arguments);
  bool isQueueableChunk(const std::string& path) const;
  void startHeadphoneMonitoring(const std::string& micDeviceId);
  void stopHeadphoneMonitoring();
  void scheduleHeadphonePoll();
  QCoro::Task<> headphoneTick(std::string micDeviceId, uint64_t watch);
  int64_t epochNow() const;
  void fireAndForget(std::string method, engine::EncodableValue arguments = {});

  void onUploadUpdate(const UploadProgressUpdate& update);
  void refreshAfterSubmit();
  void goHome();
  // Sets the recording flag and shows it in the state.
  void setRecording(bool running);
  QCoro::Task<nlohmann::ordered_json> storedUploads(std::optional<int64_t> requestId);

  Dependencies deps_;
  Clock& clock_;
  std::shared_ptr<UploadRepository> repository_;
  QMetaObject::Connection uploadSubscription_;
  bool refreshPending_ = false;
  std::unique_ptr<Clock::Timer> refreshTimer_;

  // One start at a time, and none while a recording runs.
  bool starting_ = false;
  bool recording_ = false;
  bool failedWhileStarting_ = false;  // "onError" arrived before the start's answer
  std::optional<RecordingSession> session_;
  int64_t nextChunkRecordStartAt_ = 0;
  // The headphone watch: the watched microphone, its poll and how many polls in a row missed it.
  std::optional<std::string> micDeviceId_;
  std::unique_ptr<Clock::Timer> headphonePoll_;
  uint64_t headphoneWatch_ = 0;  // bumped by every start and stop, so an older tick's answer is dropped
  // False once closed: work that resumes outside a handler (chunk queueing, the headphone poll)
  // checks it before touching the controller.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};
