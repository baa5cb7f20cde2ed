/*
 * Works through the signed-in tester's chunks one at a time. enqueue checks a record and queues
 * it, startNext takes the head, and processUpload finds its duration, runs up to kAttempts
 * transfers and passes the chunk on to the submission step. A chunk that runs out of attempts
 * comes back through a timer with a growing pause. owner_ names the tester the queue works for.
 * Coroutines watch life_ and leave once it has ended, because stop() clears the queue, the maps
 * and the wait slots while they are suspended.
 */
#include "app/services/upload/upload_service.h"

#include <QFileInfo>
#include <chrono>
#include <stdexcept>

#include "app/data/remote/auth_session.h"
#include "app/services/upload/upload_attempt.h"
#include "app/services/upload/upload_support.h"
#include "app/utils/common_utils.h"
#include "platform/paths/paths.h"

using nlohmann::ordered_json;
using namespace std::chrono_literals;
using upload::detach;
using upload::detailsText;
using upload::fileNameOf;
using upload::log;
using upload::noted;

namespace {

// The recorder's name for a chunk's sound that a full disk kept beside it.
constexpr const char* kKeptSoundSuffix = ".audio.m4a.pending";

}  // namespace

// durations_ is built from clock_ and options_, so the class must declare both before it: members
// are initialised in declaration order, not in the order written here. Connectivity and the store
// are required, while tracking and the time source get defaults, so later code calls them without
// a check.
UploadService::UploadService(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      durations_(clock_, options_.mediaDuration, options_.hostDuration) {
  if (!options_.connectivity) throw std::logic_error("the upload queue needs a connectivity source");
  if (!options_.prefs) throw std::logic_error("the upload queue needs the store");
  if (!options_.track) options_.track = [](std::string, ordered_json) {};
  if (!options_.epochSeconds)
    options_.epochSeconds = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  if (options_.session) {
    // Leaving stops the queue while the records stay stored; the next sign-in reads them back
    // through resumePendingUploads.
    connect(options_.session, &AuthSession::leaving, this, [this] { stop(); });
    connect(options_.session, &AuthSession::signedIn, this,
            [this] { detach(resumePendingUploads(), "Could not resume the uploads of the tester who signed in: "); });
  }
}

UploadService::~UploadService() {
  // The life ends before the attempt is dropped, so that a coroutine resumed later leaves without
  // touching the destroyed service.
  life_.end();
  endAttempt();
}

SharedPrefsHelper& UploadService::prefs() { return *options_.prefs; }

std::string UploadService::recordingsDir() const {
  return options_.recordingsDir.empty() ? platform::recordingsDir() : options_.recordingsDir;
}

// Built on first use for the current owner and kept until stop() resets it, so that each tester's
// submissions go through a repository made for them. Throws when there is no owner or no factory.
std::shared_ptr<UploadRepository> UploadService::repository() {
  if (!repository_) {
    if (!options_.repository) throw std::logic_error("the upload queue has no repository");
    if (!owner_) throw std::logic_error("the upload queue works for nobody");
    repository_ = options_.repository(*owner_);
  }
  return repository_;
}

// A failed read gives the same answer as nobody being signed in: enqueue then leaves the chunk for
// later, and startNext stops the queue.
std::optional<std::string> UploadService::signedInUser() {
  try {
    if (const auto user = prefs().getUserSync()) return std::to_string(user->id);
  } catch (const std::exception& e) {
    log().w(std::string("Could not read the signed-in tester: ") + e.what());
  }
  return std::nullopt;
}

void UploadService::track(const std::string& event, ordered_json properties) {
  // An analytics failure is logged and goes no further, so it cannot fail an upload.
  try {
    options_.track(event, std::move(properties));
  } catch (const std::exception& e) {
    log().w("Analytics event not sent: " + std::string(e.what()));
  }
}

// "Playtest video uploaded" also carries an attempt's failures under its title, as the
// analytics reports have always read it.
void UploadService::trackUploaded(const std::string& title, const std::string& requestId, const ordered_json& details) {
  track("Playtest video uploaded", {{"page", "auto resume service"},
                                    {"title", title},
                                    {"game", requestId},
                                    {"details", detailsText(details)},
                                    {"event_type", "technical"}});
}

ordered_json UploadService::baseProps(const std::string& requestId) const {
  return {{"event_type", "technical"}, {"request_id", requestId}, {"page", "auto resume service"}};
}

void UploadService::toast(ToastKind kind, const std::string& message) {
  emit toastRequested(kind, QString::fromStdString(message));
}

void UploadService::emitProgress(UploadProgressUpdate update) { emit progressStream(update); }

// ---------------------------------------------------------------------------------------------
// The queue

void UploadService::enqueue(Entry entry) {
  const std::string path = entry.path;
  if (path.empty()) return;
  // A record names any path it likes: only the recorder's chunks go to the cloud, under a key
  // made of checked parts.
  if (const std::string refusal = upload::refusalOfChunk(recordingsDir(), path); !refusal.empty()) {
    log().e("Refusing to upload " + path + ": " + refusal);
    return;
  }
  // The checked key replaces the record's own, and the later steps use it both for the cloud
  // object and for the stored state.
  entry.key = upload::checkedObjectKey(entry.key, path);
  // Chunks are the signed-in tester's: their records wait for their next sign-in otherwise.
  const std::optional<std::string> user = signedInUser();
  if (!user) {
    log().w("Nobody is signed in: " + path + " waits for its tester's next sign-in");
    return;
  }
  if (owner_ && *owner_ != *user) stop();  // the session changed unannounced
  owner_ = *user;
  if (isQueuedOrActive(path)) {
    log().d("Upload already queued or active, duplicate ignored: " + path);
    return;
  }
  // The chunk is being queued now, so a pending timer for it would only bring it in a second time.
  retryTimers_.erase(path);
  queue_.push_back(entry);
  log().d("➕ Queued upload: " + path + " (queue depth " + std::to_string(queue_.size()) + ")");
  detach(publishQueueState(entry, "queued"), "Could not publish the queue state of " + path + ": ");
  // Does nothing while a loop is already running; that loop reaches the new entry by itself.
  startNext();
}

// The active chunk has already left queue_, so both places have to be checked.
bool UploadService::isQueuedOrActive(const std::string& path) const {
  if (isActive(path)) return true;
  for (const auto& e : queue_)
    if (e.path == path) return true;
  return false;
}

bool UploadService::isActive(const std::string& path) const { return activePath_ && *activePath_ == path; }

// Gives the tester's retry its effect at once. An active chunk has its network wait ended or its
// attempt given up, and a queued one moves to the head. Returns false when the path is in neither
// place, or when it is active with nothing to cut short, for example while it is being submitted.
bool UploadService::retryNow(const std::string& path) {
  retryTimers_.erase(path);
  // Forgetting the count makes the next pause start from 30 seconds again.
  backoff_.erase(path);
  if (isActive(path)) {
    if (attemptWait_) {
      attemptWait_->complete();
      return true;
    }
    if (!attempt_ || attempt_->outcome.isCompleted()) return false;
    tripStalledAttempt("user tapped retry on a stalled upload");
    return true;
  }
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.path == path; });
  if (it == queue_.end()) return false;
  // Copied before the erase, which invalidates the iterator.
  Entry entry = *it;
  queue_.erase(it);
  queue_.push_front(entry);
  log().d("[retry] " + path + " (queue depth " + std::to_string(queue_.size()) + ")");
  detach(publishQueueState(entry, "queued"), "Could not publish the queue state of " + path + ": ");
  // startNext may be waiting for the network with the former head; ending the wait makes it read
  // the queue again and find this chunk in front.
  if (consumerWait_) consumerWait_->complete();
  startNext();
  return true;
}

// Empties the queue for a sign-out without touching the store. The life is renewed first, because
// failing the outcome and completing the waits resume coroutines within those calls, and they must
// already find their own life ended.
void UploadService::stop() {
  if (owner_)
    log().d("⏹ User " + *owner_ + " signed out: the upload queue stops, " +
            std::to_string(queue_.size() + (activePath_ ? 1 : 0)) + " chunk(s) left for their return");
  // Everything waiting from here on finds its life over and touches nothing again.
  life_.renew();
  if (attempt_) attempt_->outcome.fail(std::make_exception_ptr(upload::AttemptTimeout("the tester signed out")));
  endAttempt();
  // Iterates over a copy, since abandonStalledAttempt erases from running_.
  const auto running = running_;
  for (const auto& [path, op] : running) abandonStalledAttempt(path, op);
  // Completed before they are dropped, so the waiting coroutines resume and finish instead of
  // staying suspended.
  for (auto* wait : {&consumerWait_, &attemptWait_}) {
    if (*wait) (*wait)->complete();
    wait->reset();
  }
  queue_.clear();
  // Lets the next tester's first enqueue start a new loop; the old one leaves through its life
  // check.
  processing_ = false;
  activePath_.reset();
  backoff_.clear();
  unconfirmed_.clear();
  missedAt_.clear();
  retryTimers_.clear();
  lastProgress_.clear();
  repository_.reset();
  owner_.reset();
}

QCoro::Task<> UploadService::startNext() {
  // One loop at a time: the flag is set before the first await, so a second call returns here.
  if (processing_) co_return;
  processing_ = true;
  auto life = life_.watch();
  while (!queue_.empty()) {
    co_await waitForConnectivity(queue_.front(), consumerWait_);
    // Returns without clearing processing_: stop() has done that, and by now the flag may belong
    // to a newer loop.
    if (life.ended()) co_return;
    if (queue_.empty()) break;
    if (signedInUser() != owner_) {
      // A sign-out that nobody announced: the queued chunks are not the signed-in tester's.
      stop();
      co_return;
    }
    // The head may have changed during the wait (the tester's retry).
    Entry entry = queue_.front();
    queue_.pop_front();
    const std::string path = entry.path;
    // Set with no await after the pop, so isQueuedOrActive finds the chunk at any moment and a
    // duplicate cannot slip in.
    activePath_ = path;
    // Carries the error out of the handlers, since co_await is not allowed inside a catch block.
    std::string escaped;
    try {
      // A chunk whose submission may have reached the service is checked, not uploaded: its
      // row says so from the start.
      const bool checking = co_await prefs().getUploadState(entry.key) == UploadState::submitting;
      if (life.ended()) co_return;
      co_await publishQueueState(entry, checking ? "checking" : "uploading");
      if (life.ended()) co_return;
      co_await processUpload(entry);
    } catch (const std::exception& e) {
      escaped = e.what();
    } catch (...) {
      escaped = "unknown error";
    }
    if (life.ended()) co_return;
    if (!escaped.empty()) {
      log().e("❌ Upload item threw outside its retry loop: " + escaped);
      auto props = baseProps(entry.requestId);
      props["error"] = escaped;
      track("Unknown upload error", props);
      co_await publishQueueState(entry, "paused");
      if (life.ended()) co_return;
      // An unexpected error costs the chunk this pass only: it comes back after the same pauses as
      // a failed upload, and the loop goes on with the next one.
      scheduleRetry(entry);
    }
    activePath_.reset();
  }
  processing_ = false;
  if (!queue_.empty()) startNext();
}

// Waits until the network is back, the tester retries or kNetworkWait runs out, and then lets the
// caller go on even if still offline. slot is consumerWait_ or attemptWait_, through which
// retryNow and stop() reach the wait.
QCoro::Task<> UploadService::waitForConnectivity(Entry entry, std::optional<upload::OneShot>& slot) {
  auto life = life_.watch();
  try {
    if (options_.connectivity->isOnline()) co_return;
    // The wait exists from here on, so a retry during the state write below already ends it.
    upload::OneShot wait;
    slot = wait;
    co_await publishQueueState(entry, "waitingForNetwork");
    if (life.ended()) co_return;
    // The network may have come back during the write above, before anything listened for the
    // signal. There is no await between this check and the connect, so a change cannot fall
    // between them.
    if (options_.connectivity->isOnline()) wait.complete();
    auto connection = connect(options_.connectivity, &Connectivity::onlineChanged, this, [wait](bool online) {
      if (online) wait.complete();
    });
    auto limit = clock_.singleShot(kNetworkWait, [wait] { wait.complete(); });
    co_await wait;
    if (life.ended()) co_return;
    disconnect(connection);
    // Clears the slot only when it still holds this wait, so that a newer one is left in place.
    if (slot && *slot == wait) slot.reset();
  } catch (const std::exception& e) {
    log().w(std::string("Connectivity check failed, proceeding anyway: ") + e.what());
  }
}

void UploadService::scheduleRetry(Entry entry) {
  const std::string path = entry.path;
  if (path.empty()) return;
  const int n = backoff_.count(path) ? backoff_[path] : 0;
  // The first failure waits 30 s, the second 120 s, the third and later ones 300 s. On the third
  // call n is 2, the wait is 300 s and the stored count becomes 3. A successful upload, a retry by
  // the tester or stop() starts the count over.
  const std::chrono::seconds wait = n == 0 ? 30s : n == 1 ? 120s : 300s;
  backoff_[path] = n + 1;
  log().w("⏱ Re-queueing " + path + " in " + std::to_string(wait.count()) + "s (backoff " + std::to_string(n + 1) +
          ")");
  requeueAfter(std::move(entry), wait);
}

// Keeps at most one timer per path, the latest replacing the one before. When it fires, the entry
// goes through enqueue again and so through its checks of path, sign-in and duplicates.
void UploadService::requeueAfter(Entry entry, std::chrono::milliseconds wait) {
  const std::string path = entry.path;
  if (path.empty()) return;
  retryTimers_.erase(path);
  retryTimers_[path] = clock_.singleShot(wait, life_.guard([this, path, entry] {
    retryTimers_.erase(path);
    enqueue(entry);
  }));
}

// Stores the state first and then tells the screens, which hear of it even if the write failed.
// Takes its arguments by value because callers may detach it and move on.
QCoro::Task<> UploadService::publishQueueState(Entry entry, std::string state) {
  auto life = life_.watch();
  const std::string path = entry.path;
  if (path.empty()) co_return;
  if (!entry.requestId.empty()) {
    try {
      co_await prefs().setQueueState(entry.requestId, path, state);
    } catch (const std::exception& e) {
      log().w("Could not persist queue state for " + path + ": " + e.what());
    }
    if (life.ended()) co_return;
  }
  if (state == "failed") {
    // The chunk itself is wholly in storage: only its submission failed.
    emitProgress({path, "100%", "0", UploadState::submitFailed, false, false, entry.requestId});
  } else if (state == "checking") {
    // Uploaded already: only whether the service took it is unknown.
    auto last = lastProgress_.find(path);
    emitProgress({path, last == lastProgress_.end() ? "100%" : last->second, "0", UploadState::submitting, false, false,
                  entry.requestId});
  } else if (state == "queued" || state == "uploading") {
    recordChanged(entry, UploadState::notStarted);
  } else {
    // The states left over, such as "paused" and "waitingForNetwork", are shown as a failed upload
    // at the last known percentage.
    recordChanged(entry, UploadState::uploadFailed);
  }
}

void UploadService::recordChanged(const Entry& entry, UploadState state, std::string speed) {
  if (entry.path.empty()) return;
  emitProgress({entry.path, shownProgress(entry), std::move(speed), state, false, false, entry.requestId});
}

// Prefers the percentage reported in this run, then the one stored with the record, then "0%".
std::string UploadService::shownProgress(const Entry& entry) const {
  auto last = lastProgress_.find(entry.path);
  if (last != lastProgress_.end()) return last->second;
  return entry.progress.empty() ? "0%" : entry.progress;
}

QCoro::Task<> UploadService::dropSpeed(Entry entry, std::optional<std::string> stuckAt) {
  auto life = life_.watch();
  if (!entry.requestId.empty())
    co_await noted(prefs().resetSpeed(entry.requestId, entry.path), "Could not reset speed: ");
  if (life.ended()) co_return;
  // The watchdogs pass the percentage where the transfer got stuck; a loss of the network passes
  // none and keeps the percentage on show.
  if (stuckAt)
    emitProgress({entry.path, *stuckAt, "0", UploadState::uploading, true, false, entry.requestId});
  else
    recordChanged(entry, UploadState::uploading);
}

// ---------------------------------------------------------------------------------------------
// Processing one entry

QCoro::Task<int64_t> UploadService::resolveDurationMs(const std::string& path, const std::string& requestId) {
  // Named, not a temporary inside the co_await: g++ 12 destroys such a temporary twice.
  const auto onFailedReading = [this, requestId](const std::string& reading) {
    // Called once per failed reading: silent media headers followed by a good sidecar give a
    // single event, with "ios" as the platform.
    auto props = baseProps(requestId);
    props["platform"] = reading;
    track("Error fetching video duration", props);
  };
  co_return co_await durations_.durationMs(path, onFailedReading);
}

// Clears away what cannot be uploaded, joins any kept sound, finds the duration, and then lets the
// stored state choose the rest. "submitting" is checked with the service, a file already in
// storage goes straight to submission, and anything else is uploaded first.
QCoro::Task<> UploadService::processUpload(Entry entry) {
  auto life = life_.watch();
  const std::string path = entry.path;
  const std::string key = entry.key;
  const std::string requestId = entry.requestId;
  const int64_t responseId = entry.responseId;

  if (path.empty()) {
    log().e("Queue entry has no file path, dropping the one of key \"" + entry.key + "\" for request \"" +
            entry.requestId + "\"");
    auto props = baseProps(requestId);
    props["reason"] = "missing path";
    track("Malformed upload entry", props);
    co_return;
  }
  if (key.empty()) {
    log().e("Queue entry has no S3 key, dropping: " + path);
    // Removed from the store as well, or the record would be read back at each resumption.
    co_await prefs().removeEntryForPath(path);
    if (life.ended()) co_return;
    recordChanged(entry, UploadState::uploadFailed);
    auto props = baseProps(requestId);
    props["reason"] = "missing key";
    track("Malformed upload entry", props);
    co_return;
  }
  log().d("🚀 Starting upload for reqId=" + requestId + " file=" + path + " progress=" + entry.progress);
  QFileInfo file(QString::fromStdString(path));
  if (!file.exists() || !file.isFile()) {
    log().e("File not found: " + path);
    // Nothing can ever upload it: drop every key the chunk left behind, and its sidecar, which a
    // stop right after the submitted chunk left the disk keeps beside a chunk that is gone (the
    // session would never be done with it).
    try {
      common_utils::deleteSharedVideo(path);
    } catch (const std::exception& e) {
      log().e("Could not delete what is left of " + path + ": " + e.what());
    }
    co_await forgetChunk(std::nullopt, path, key);
    if (life.ended()) co_return;
    forgetPath(path);
    recordChanged(entry, UploadState::uploadFailed);
    track("File not found", baseProps(requestId));
    co_return;
  }
  if (options_.joinKeptSound && QFileInfo::exists(QString::fromStdString(path + kKeptSoundSuffix))) {
    // The chunk's sound waits beside it for room to be joined: the upload is its last chance.
    try {
      if (co_await options_.joinKeptSound(path)) log().d("Joined the kept sound into " + path);
    } catch (const std::exception& e) {
      log().w("Could not join the kept sound of " + path + ": " + e.what());
    }
    if (life.ended()) co_return;
    // QFileInfo caches what it has read; without the refresh the size below could be that of the
    // file before the sound was joined.
    file.refresh();
  }
  const int64_t uploadStart = options_.epochSeconds();
  const int64_t size = file.size();

  int64_t durationMs = co_await resolveDurationMs(path, requestId);
  if (life.ended()) co_return;
  // A duration under a second still counts as a second, so such a chunk can be submitted.
  if (durationMs > 0 && durationMs < 1000) durationMs = 1000;
  const std::string durationText = common_utils::formatDuration(durationMs / 1000);
  int64_t failCount = 0;
  if (durationMs == 0) {
    // The count is kept in the store, so it adds up over passes; the submission step receives it
    // with the zero duration.
    failCount = co_await prefs().incrementDurationFailCount(path);
    if (life.ended()) co_return;
    log().w("Duration still zero after " + std::to_string(failCount) + " attempt(s) for " + path);
  } else {
    // Without a response id the count keeps counting passes that could not submit (see the
    // submission step), so it is not cleared.
    if (responseId != 0)
      co_await noted(prefs().clearDurationFailCount(path), "Could not clear the duration count of " + path + ": ");
    if (life.ended()) co_return;
    // Written only when the text differs, which spares a store write and a screen update on
    // repeated passes.
    if (!requestId.empty() && entry.duration != durationText) {
      try {
        co_await prefs().updateUploadDuration(requestId, key, durationText);
        if (!life.ended()) recordChanged(entry, UploadState::notStarted);
      } catch (const std::exception& e) {
        log().w("Could not persist duration for " + path + ": " + e.what());
      }
    }
    entry.duration = durationText;
  }
  if (life.ended()) co_return;

  ordered_json details = {
      {"video duration", durationText}, {"video size", common_utils::formatFileSize(size)}, {"video link", key}};

  const UploadState stored = co_await prefs().getUploadState(key);
  if (life.ended()) co_return;
  // A stop (a crash, a kill) while the service held its answer leaves the chunk "submitting",
  // though the service may have taken it: sending it again would count the video twice.
  if (stored == UploadState::submitting) {
    co_await confirmEarlierSubmission(entry, details, durationMs, failCount, uploadStart);
    co_return;
  }
  // The file is in storage already, so only the submission is left. The final argument is false
  // here and true after a transfer made in this pass.
  if (stored == UploadState::uploadCompleted || stored == UploadState::submitFailed) {
    co_await submissionStep(entry, details, durationMs, failCount, uploadStart, false);
    co_return;
  }

  track("Playtest video upload start", {{"page", "auto resume service"},
                                        {"title", "background upload"},
                                        {"game", requestId},
                                        {"details", detailsText(details)},
                                        {"event_type", "technical"}});
  int failures = 0;
  bool uploaded = false;
  while (failures < kAttempts) {
    // Attempts are numbered from 1, and each failed one has already paused before it returns.
    uploaded = co_await runAttempt(entry, failures + 1, details);
    if (life.ended()) co_return;
    if (uploaded) break;
    ++failures;
  }
  if (uploaded) {
    // The pauses counted upload failures, so a later problem with this chunk starts again from the
    // shortest one.
    backoff_.erase(path);
    co_await submissionStep(entry, details, durationMs, failCount, uploadStart, true);
    co_return;
  }
  trackUploaded("Max retries reached for " + path, requestId, details);
  toast(ToastKind::error, "Upload failed for " + fileNameOf(key));
  log().e("❌ Max retries reached for " + path);
  // This round is over but the chunk is not given up: scheduleRetry queues it again later for a
  // new set of kAttempts.
  co_await publishQueueState(entry, "paused");
  if (life.ended()) co_return;
  scheduleRetry(entry);
}
// Drops what the service remembers about a path in memory, including a pending retry timer that
// would otherwise queue it again. The store is not touched.
void UploadService::forgetPath(const std::string& path) {
  lastProgress_.erase(path);
  unconfirmed_.erase(path);
  missedAt_.erase(path);
  retryTimers_.erase(path);
  backoff_.erase(path);
}

// ---------------------------------------------------------------------------------------------
// Resumption and set-up

QCoro::Task<> UploadService::resumePendingUploads() {
  auto life = life_.watch();
  ordered_json all;
  try {
    all = co_await prefs().getAllUploadDataForUser();
  } catch (const std::exception& e) {
    // Nothing is lost: the records stay stored for the next start.
    log().e(std::string("Could not read the pending uploads: ") + e.what());
    co_return;
  }
  if (life.ended()) co_return;
  if (!all.is_object() || all.empty()) {
    log().d("No pending uploads to resume");
    co_return;
  }
  for (const auto& [requestId, list] : all.items()) {
    if (!list.is_array()) continue;
    for (const auto& stored : list) {
      if (!stored.is_object()) continue;
      // The request id is the key of the outer object, so it is put in first; a "reqId" in the
      // stored record overwrites it, and fromRecord prefers a "requestId" to both.
      ordered_json record = {{"reqId", requestId}};
      for (const auto& [k, v] : stored.items()) record[k] = v;
      // Safe to repeat for chunks already in hand, because enqueue ignores those that are queued
      // or active.
      enqueue(Entry::fromRecord(record));
    }
  }
}

// Builds the storage client once and keeps it, also across sign-outs. A caller that arrives during
// the set-up waits for its result and gets the same error if it fails.
QCoro::Task<> UploadService::configureCloudStorage() {
  if (storage_) co_return;
  if (storageSetUp_) {
    // Copied because the member is reset before the waiters are resumed.
    const upload::OneShot running = *storageSetUp_;
    co_await running;
    co_return;
  }
  const upload::OneShot setUp;
  storageSetUp_ = setUp;
  try {
    if (!options_.setUpStorage) throw std::runtime_error("no cloud storage client for this run");
    storage_ = options_.setUpStorage();
    if (!storage_) throw std::runtime_error("the cloud storage client could not be built");
    log().d("Cloud storage configured");
  } catch (const std::exception& e) {
    log().e(std::string("❌ Cloud storage config error: ") + e.what());
    // Reset before the failure is passed on, so that a later attempt starts a new set-up instead
    // of waiting on this one.
    storageSetUp_.reset();
    setUp.fail(std::current_exception());
    throw;
  }
  storageSetUp_.reset();
  setUp.complete();
}
