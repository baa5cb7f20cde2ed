#pragma once

#include <QObject>
#include <QString>
#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/repository/upload_repository.h"
#include "app/services/upload/connectivity.h"
#include "app/services/upload/duration_probe.h"
#include "app/services/upload/one_shot.h"
#include "app/services/upload/upload_entry.h"
#include "app/services/upload/upload_storage.h"
#include "app/utils/clock.h"
#include "app/utils/lifetime.h"
#include "app/utils/toast_overlay.h"

class AuthSession;

// One report of the upload queue to the screens. Every change of a chunk's stored record that
// its row shows (queue state, progress, speed, duration, the record's removal) is followed by one,
// once written, so the screens read the record again and show it at once.
struct UploadProgressUpdate {
  std::string path;
  std::string progress;  // whole percentage and "%"
  std::string speed;     // KB/s as decimal text, "0" when not measured
  // uploading (bytes moving), uploadCompleted, submitFailed, submitting (a submission being
  // confirmed), uploadFailed (waiting, paused, or dropped), notStarted (queued, or starting).
  UploadState state = UploadState::uploading;
  bool isStuck = false;
  bool submitSucceeded = false;
  // The request the chunk belongs to (empty when its entry names none), so its own upload record
  // is the one that gets the progress, whichever request a screen shows.
  std::string requestId;
};

// The background queue that moves recorded chunks to cloud storage one at a time, submits each
// uploaded chunk to the service and reports progress. Entries live in memory; what survives a
// restart is each chunk's upload record in the store, on which the queue writes the entry's
// queue state as it goes and from which resumePendingUploads queues everything again.
//
// The queue works for the signed-in tester alone: it stops when they leave (nothing of theirs
// goes on under another session or none, and their records keep the states they resume from)
// and takes up the records of whoever signs in next.
//
// The parts live in files of their own: the queue and one entry's way through it here
// (upload_service.cpp), one attempt with its watchdogs (upload_attempt.cpp), the submission to
// the service (upload_submission.cpp), the duration (duration_probe.*), the entry
// (upload_entry.*).
class UploadService : public QObject {
  Q_OBJECT

 public:
  using Entry = upload::UploadEntry;

  struct Options {
    Clock* clock = nullptr;                // the system clock when null
    Connectivity* connectivity = nullptr;  // required
    SharedPrefsHelper* prefs = nullptr;    // required: the upload records
    // The service's repository for the tester with this user id, built at its first use (the
    // REST client needs the start-up); its requests go out only while that tester is signed in.
    std::function<std::shared_ptr<UploadRepository>(const std::string& userId)> repository;
    // The session every REST client shares: the queue stops when its tester leaves and resumes
    // the records of whoever signs in. None: nobody tells it (it still stops once it finds
    // another tester, or none, signed in).
    AuthSession* session = nullptr;
    // Builds the cloud client from the configuration; no network. Throws when it cannot.
    std::function<std::shared_ptr<upload::UploadStorage>()> setUpStorage;
    // The file's duration from its media headers, in ms (0 when unknown). None: always 0.
    std::function<QCoro::Task<int64_t>(std::string)> mediaDuration;
    // The recorder's "getVideoDuration", in ms. None: 0.
    std::function<QCoro::Task<int64_t>(std::string)> hostDuration;
    // The recorder's "joinChunkSound": joins into the chunk the sound a full disk kept beside
    // it; true when it did. None: nothing is joined.
    std::function<QCoro::Task<bool>(std::string)> joinKeptSound;
    // Analytics (nothing is tracked when empty).
    std::function<void(std::string, nlohmann::ordered_json)> track;
    // Wall-clock epoch seconds (the system clock when empty).
    std::function<int64_t()> epochSeconds;
    // The recordings folder: only chunks in its sessions' upload folders are sent
    // (platform::recordingsDir() when empty).
    std::string recordingsDir;
  };

  static constexpr std::chrono::seconds kNetworkWait{300};
  static constexpr std::chrono::seconds kWatchdog{120};
  static constexpr std::chrono::seconds kOfflineLimit{30};
  static constexpr std::chrono::seconds kAttemptPause{3};
  static constexpr std::chrono::seconds kCancelLimit{10};
  static constexpr std::chrono::seconds kFreshSubmitWait{2};
  static constexpr std::chrono::seconds kResumedSubmitWait{5};
  static constexpr int kAttempts = 3;
  static constexpr int64_t kGiveUpPasses = 3;
  // Answers in a row (with the retry back-off between them, over 20 minutes) that list no
  // submission at all, before a chunk left "submitting" is submitted again.
  static constexpr int kUnconfirmedLookups = 6;
  // The longest a submission may take at the REST client (its connect and its receive time): a
  // chunk that a look-up misses is sent again only when a second look-up this long after the
  // first, and so after the last submission went out, misses it too.
  static constexpr std::chrono::seconds kSubmissionSettles{60};
  // Progress reports reach the store and the screens at most this often (or on each whole
  // percent); the stall watchdog still sees every byte count.
  static constexpr std::chrono::milliseconds kReportInterval{250};

  explicit UploadService(Options options, QObject* parent = nullptr);
  ~UploadService() override;

  // --- the queue ---
  void enqueue(Entry entry);
  // A record as the store keeps it.
  void enqueue(const nlohmann::ordered_json& record) { enqueue(Entry::fromRecord(record)); }
  bool isQueuedOrActive(const std::string& path) const;
  bool isActive(const std::string& path) const;
  // The tester's retry: brings the path forward now; true when it did something.
  bool retryNow(const std::string& path);
  // The signed-in tester leaves: nothing more is sent for them. What is in flight is dropped
  // where it stands (its stored state is where it resumes from), the queue and its timers are
  // emptied, and the records stay under the tester's user id for their next sign-in.
  void stop();
  // An entry is being processed.
  bool isProcessing() const { return processing_; }
  size_t queuedCount() const { return queue_.size(); }

  // --- submission and resumption ---
  // Queues every stored upload of the signed-in user; returns once they are queued.
  QCoro::Task<> resumePendingUploads();
  // Readies the cloud client (no network). A success holds for the run; a failure throws and the
  // next caller tries again.
  QCoro::Task<> configureCloudStorage();
  QCoro::Task<> submitUploadResponse(nlohmann::ordered_json details, int64_t durationSeconds, std::string path,
                                     std::string key, int64_t recordStart, std::string requestId, int64_t responseId,
                                     int64_t uploadStart);

 signals:
  void progressStream(const UploadProgressUpdate& update);
  // A message for the tester.
  void toastRequested(ToastKind kind, const QString& text);

 private:
  struct Attempt;

  QCoro::Task<> startNext();
  QCoro::Task<> waitForConnectivity(Entry entry, std::optional<upload::OneShot>& slot);
  void scheduleRetry(Entry entry);
  // Queues the entry again after `wait` (the path's pending re-queue is replaced).
  void requeueAfter(Entry entry, std::chrono::milliseconds wait);
  // The signed-in tester's user id, none when nobody is signed in.
  std::optional<std::string> signedInUser();
  // The one writer of queue states: writes the entry's state (a failure is only logged), then
  // tells the listeners, with the update that suits the state ("failed": the submission failed
  // of a chunk wholly in storage; "checking": a submission being confirmed).
  QCoro::Task<> publishQueueState(Entry entry, std::string state);
  // Tells the listeners that the entry's record changed; called once the change is written.
  void recordChanged(const Entry& entry, UploadState state, std::string speed = "0");
  // The progress a row of the entry shows: the last one reported in this run, else the stored one.
  std::string shownProgress(const Entry& entry) const;
  // The stored speed drops to 0 (the network went, or a watchdog found no progress), then the
  // listeners hear of it: as a stuck upload at `stuckAt` when a watchdog found it.
  QCoro::Task<> dropSpeed(Entry entry, std::optional<std::string> stuckAt);
  void emitProgress(UploadProgressUpdate update);

  QCoro::Task<> processUpload(Entry entry);
  QCoro::Task<int64_t> resolveDurationMs(const std::string& path, const std::string& requestId);
  QCoro::Task<bool> runAttempt(const Entry& entry, int attemptNumber, const nlohmann::ordered_json& details);
  void onProgress(std::shared_ptr<Attempt> attempt, int64_t transferred, int64_t total);
  QCoro::Task<> reportProgress(std::shared_ptr<Attempt> attempt, int64_t transferred, int64_t total, double speed);
  void armStallWatchdog(const std::shared_ptr<Attempt>& attempt, int pct);
  void onConnectivityDuringAttempt(const std::shared_ptr<Attempt>& attempt, bool online);
  void tripStalledAttempt(const std::string& reason);
  void abandonStalledAttempt(const std::string& path, std::shared_ptr<upload::StorageUpload> op);
  void endAttempt();

  QCoro::Task<> submissionStep(const Entry& entry, nlohmann::ordered_json details, int64_t durationMs,
                               int64_t failCount, int64_t uploadStart, bool fresh);
  QCoro::Task<> acceptSubmission(nlohmann::ordered_json details, std::string path, std::string key,
                                 std::string requestId);
  enum class SubmissionLookup { listed, notListed, empty, unknown };
  QCoro::Task<SubmissionLookup> lookUpSubmission(const Entry& entry);
  // For a chunk whose submission may have reached the service (left "submitting" by a stop, or
  // unanswered): accepted when the service lists it; submitted again only when two look-ups,
  // kSubmissionSettles apart, list the response without it (or many list nothing at all); else
  // asked again later.
  QCoro::Task<> confirmEarlierSubmission(const Entry& entry, nlohmann::ordered_json details, int64_t durationMs,
                                         int64_t failCount, int64_t uploadStart);
  QCoro::Task<> abandonCorruptedUpload(std::string path, std::string key, std::string requestId);
  // Drops what the store keeps of a chunk: its record (in `requestId`'s list, or in whichever
  // list holds the path), its upload state and its duration count. The three changes are handed
  // to the store together, before any is waited for, so the queue going meanwhile cannot leave
  // one of them undone.
  QCoro::Task<> forgetChunk(std::optional<std::string> requestId, std::string path, std::string key);
  void forgetPath(const std::string& path);

  void track(const std::string& event, nlohmann::ordered_json properties);
  nlohmann::ordered_json baseProps(const std::string& requestId) const;
  void trackUploaded(const std::string& title, const std::string& requestId, const nlohmann::ordered_json& details);
  void toast(ToastKind kind, const std::string& text);
  SharedPrefsHelper& prefs();
  std::string recordingsDir() const;
  std::shared_ptr<UploadRepository> repository();

  Options options_;
  Clock& clock_;
  upload::DurationProbe durations_;
  std::shared_ptr<UploadRepository> repository_;
  std::shared_ptr<upload::UploadStorage> storage_;
  std::optional<upload::OneShot> storageSetUp_;  // while a set-up runs

  std::deque<Entry> queue_;
  bool processing_ = false;
  std::optional<std::string> activePath_;
  std::map<std::string, int> backoff_;
  std::map<std::string, int> unconfirmed_;  // answers in a row listing no submission, by path
  // When a look-up first listed the response without the chunk, by path.
  std::map<std::string, std::chrono::milliseconds> missedAt_;
  // The tester whose chunks the queue works on (user id), none before the first entry.
  std::optional<std::string> owner_;
  std::map<std::string, std::unique_ptr<Clock::Timer>> retryTimers_;
  std::map<std::string, std::string> lastProgress_;
  std::map<std::string, std::shared_ptr<upload::StorageUpload>> running_;
  // The network waits: the consumer's, before it takes the head entry, and the active attempt's.
  // A retry of a queued path ends only the consumer's.
  std::optional<upload::OneShot> consumerWait_;
  std::optional<upload::OneShot> attemptWait_;
  std::shared_ptr<Attempt> attempt_;  // the current attempt, if any
  Lifetime life_;
};
