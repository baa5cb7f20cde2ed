// One upload attempt of the queue: the transfer to cloud storage, its progress reports, and the
// watchdogs that give it up when no byte moves or the network stays away.

#include <QFileInfo>
#include <exception>

#include "app/services/upload/upload_attempt.h"
#include "app/services/upload/upload_support.h"

using nlohmann::ordered_json;
using upload::AttemptTimeout;
using upload::detach;
using upload::detailsText;
using upload::log;
using upload::noted;
using upload::percentOf;
using upload::speedText;

// One attempt; true when the file reached cloud storage. Failures are reported here and
// followed by the pause before the next attempt.
QCoro::Task<bool> UploadService::runAttempt(const Entry& entry, int attemptNumber, const ordered_json& details) {
  auto life = life_.watch();
  const std::string path = entry.path;
  const std::string key = entry.key;
  const std::string requestId = entry.requestId;

  // Waiting in the attemptWait_ slot lets retryNow cut this wait short for the active chunk.
  co_await waitForConnectivity(entry, attemptWait_);
  if (life.ended()) co_return false;
  co_await publishQueueState(entry, "uploading");
  if (life.ended()) co_return false;
  co_await noted(prefs().setUploadState(key, UploadState::notStarted), "Could not store the state of " + path + ": ");
  if (life.ended()) co_return false;

  auto attempt = std::make_shared<Attempt>(clock_);
  attempt->path = path;
  attempt->key = key;
  attempt->requestId = requestId;
  attempt->entry = entry;
  attempt->details = details;
  // The former attempt's timers and signal connection go before the new token is set, so nothing
  // of it can act on this attempt.
  endAttempt();
  attempt_ = attempt;
  // The attempt owns the timers that own these callbacks: a shared pointer captured in them would
  // form a cycle and keep the attempt alive for good.
  std::weak_ptr<Attempt> weak = attempt;
  attempt->connectivity = connect(options_.connectivity, &Connectivity::onlineChanged, this, [this, weak](bool online) {
    if (auto a = weak.lock()) onConnectivityDuringAttempt(a, online);
  });
  // Covers the time until the first byte moves; onProgress drops it then, and the stall watchdog
  // takes over.
  attempt->startTimer = clock_.singleShot(kWatchdog, [this, weak] {
    auto a = weak.lock();
    if (!a) return;
    log().w("Upload stuck at start for " + a->path);
    detach(dropSpeed(a->entry, "0%"), "Could not report the stuck upload of " + a->path + ": ");
    track("Upload stuck at start", baseProps(a->requestId));
    if (attempt_ == a) tripStalledAttempt("no bytes transferred within 2 minutes");
  });

  // The exception is carried out of the handler because C++ allows no co_await inside a catch
  // block, and the steps below need to wait.
  std::exception_ptr failure;
  try {
    co_await configureCloudStorage();
    if (life.ended()) co_return false;
    // Checked again as it is opened: the file may have been swapped while it waited.
    if (const std::string refusal = upload::refusalOfChunk(recordingsDir(), path); !refusal.empty())
      throw std::runtime_error("refusing to upload " + path + ": " + refusal);
    auto op = storage_->uploadFile(path, key, [this, weak](int64_t transferred, int64_t total) {
      if (auto a = weak.lock()) onProgress(a, transferred, total);
    });
    // Registered so that stop() and abandonStalledAttempt can find the transfer and cancel it.
    running_[path] = op;
    // Settles the attempt with the upload's outcome; an outcome that arrives after the attempt
    // was given up is only logged.
    [](std::shared_ptr<upload::StorageUpload> op, upload::OneShot outcome, std::string path) -> QCoro::Task<> {
      // Everything used here is a parameter: captures would live in the temporary closure, which
      // is destroyed while this coroutine is still suspended.
      try {
        co_await op->result();
        if (!outcome.complete()) log().d("Abandoned attempt for " + path + " settled late: success");
      } catch (...) {
        if (!outcome.fail(std::current_exception()))
          log().d("Abandoned attempt for " + path + " settled late: " + errorText(std::current_exception()));
      }
    }(op, attempt->outcome, path);
    // Resumes on whichever settles the outcome first: the transfer's result, a watchdog, the
    // tester's retry or stop(). A failure is thrown here and caught below.
    co_await attempt->outcome;
    if (life.ended()) co_return false;
    if (running_[path] == op) running_.erase(path);
  } catch (...) {
    failure = std::current_exception();
  }
  // stop() ends the life before it fails the outcome, so a sign-out leaves here without a failure
  // report or a pause; stop() cancels the transfer itself.
  if (life.ended()) co_return false;
  // A tripped attempt left its transfer running, so that transfer has to be cancelled. After any
  // other failure it is enough to take it off the map.
  if (attempt->tripped) {
    auto it = running_.find(path);
    if (it != running_.end()) abandonStalledAttempt(path, it->second);
  } else if (failure) {
    running_.erase(path);
  }
  // The attempt is over: late progress reports of it change nothing from here on.
  if (attempt_ == attempt) endAttempt();

  if (!failure) {
    co_await noted(prefs().setUploadState(key, UploadState::uploadCompleted),
                   "Could not store the state of " + path + ": ");
    if (life.ended()) co_return false;
    emitProgress({path, "100%", "0", UploadState::uploadCompleted, false, false, requestId});
    trackUploaded("auto resume upload completed", requestId, details);
    co_return true;
  }

  const std::string message = errorText(failure);
  ordered_json props = baseProps(requestId);
  props["error"] = message;
  props["retry_count"] = attemptNumber;
  bool socket = false;
  try {
    // Rethrown only to sort it by type: storage errors and unknown errors are tracked at once,
    // network errors after the pause below.
    std::rethrow_exception(failure);
  } catch (const upload::StorageError& e) {
    if (e.kind() == upload::StorageError::Kind::storage) {
      log().e("Storage exception during upload of " + path + ": " + message);
      track("Storage exception during upload", props);
    } else {
      log().e("Network error during upload of " + path + ": " + message);
      socket = true;
    }
  } catch (...) {
    log().e("Unknown upload error: " + message + " (" + path + ")");
    track("Unknown upload error", props);
  }
  // The pause belongs to the attempt, so processUpload's loop can start the next one straight
  // away.
  co_await upload::delay(clock_, kAttemptPause);
  if (life.ended()) co_return false;
  if (socket) trackUploaded("network error", requestId, details);
  co_return false;
}

// Takes the token away first: a callback that compares attempt_ with its own attempt then finds no
// match. The local pointer keeps the attempt alive while its timers are dropped. Calling it
// without a current attempt does nothing.
void UploadService::endAttempt() {
  if (!attempt_) return;
  auto a = std::move(attempt_);
  attempt_.reset();
  a->startTimer.reset();
  a->stallTimer.reset();
  a->offlineTimer.reset();
  disconnect(a->connectivity);
}

void UploadService::onProgress(std::shared_ptr<Attempt> attempt, int64_t transferred, int64_t total) {
  if (attempt_ != attempt) return;
  const int pct = percentOf(transferred, total);
  const double speed = attempt->speed.update(transferred);
  if (transferred > 0) attempt->startTimer.reset();
  // Only a new maximum counts as movement. Reports of 500, 300 and 500 bytes arm the watchdog
  // once, so a transfer that starts over and gets no further still trips it.
  if (transferred > attempt->maxBytes) {
    attempt->maxBytes = transferred;
    armStallWatchdog(attempt, pct);
  }
  // The store and the screens get a report per whole percent or per interval, and the last one.
  const auto now = clock_.now();
  const bool last = total > 0 && transferred >= total;
  // A second report at 40% within kReportInterval is skipped, while 41% passes at once. The
  // starting value of -1 ms means the interval never holds back the first report, and the last one
  // passes whatever its percentage.
  if (!last && pct == attempt->lastReportedPct && attempt->lastReportAt.count() >= 0 &&
      now - attempt->lastReportAt < kReportInterval)
    return;
  attempt->lastReportedPct = pct;
  attempt->lastReportAt = now;
  reportProgress(attempt, transferred, total, speed);
}

// Holds the attempt by shared pointer, so its fields stay valid across the awaits even when the
// service has moved on to another attempt.
QCoro::Task<> UploadService::reportProgress(std::shared_ptr<Attempt> attempt, int64_t transferred, int64_t total,
                                            double speed) {
  auto life = life_.watch();
  const int pct = percentOf(transferred, total);
  const std::string pctText = std::to_string(pct) + "%";
  const std::string speedStr = speedText(speed);
  try {
    // Each await may outlive the attempt: nothing is written or shown for an attempt that ended,
    // so a late report never turns a finished upload back into "uploading".
    co_await prefs().setUploadState(attempt->key, UploadState::uploading);
    if (life.ended() || attempt_ != attempt) co_return;
    if (!attempt->requestId.empty())
      co_await prefs().updateProgress(attempt->requestId, attempt->path, pctText, speedStr);
    if (life.ended() || attempt_ != attempt) co_return;
  } catch (const std::exception& e) {
    log().w("Could not store upload progress for " + attempt->path + ": " + e.what());
    // A failed write does not end the report: the screens still get the progress that could not be
    // stored.
    if (life.ended() || attempt_ != attempt) co_return;
  }
  lastProgress_[attempt->path] = pctText;
  emitProgress({attempt->path, pctText, speedStr, UploadState::uploading, false, false, attempt->requestId});
  for (int milestone : {25, 50, 75}) {
    // A jump from 20% to 80% sends 25, 50 and 75 in one go, and the set keeps each from being sent
    // twice. The set belongs to the attempt, so a new attempt sends them again.
    if (pct < milestone || attempt->milestones.count(milestone)) continue;
    attempt->milestones.insert(milestone);
    ordered_json details = attempt->details;
    details["progress"] = std::to_string(milestone) + "%";
    track("Playtest video upload progress", {{"page", "auto resume service"},
                                             {"title", "background upload"},
                                             {"game", attempt->requestId},
                                             {"details", detailsText(details)}});
  }
  log().d("📦 Upload progress: " + pctText + " at " + speedStr + " KB/s (" + attempt->path + ")");
}

void UploadService::armStallWatchdog(const std::shared_ptr<Attempt>& attempt, int pct) {
  std::weak_ptr<Attempt> weak = attempt;
  // Assigning the new timer drops the one before it, so the time limit starts over with each
  // advance. The captured pct is where the transfer stood at that advance, and is shown as the
  // point where it got stuck.
  attempt->stallTimer = clock_.singleShot(kWatchdog, [this, weak, pct] {
    auto a = weak.lock();
    if (!a) return;
    log().w("🚨 Upload stalled for " + a->path);
    detach(dropSpeed(a->entry, std::to_string(pct) + "%"), "Could not report the stalled upload of " + a->path + ": ");
    track("Upload stalled", baseProps(a->requestId));
    if (attempt_ == a) tripStalledAttempt("no bytes transferred for 2 minutes mid-upload");
  });
}

void UploadService::onConnectivityDuringAttempt(const std::shared_ptr<Attempt>& attempt, bool online) {
  if (!online) detach(dropSpeed(attempt->entry, std::nullopt), "Could not drop the speed of " + attempt->path + ": ");
  if (attempt_ != attempt) return;
  // Either change ends the running countdown: coming back cancels it, and a new loss of the
  // network starts a full one below.
  attempt->offlineTimer.reset();
  if (online) {
    log().d("🌐 Connectivity back during upload of " + attempt->path);
    return;
  }
  std::weak_ptr<Attempt> weak = attempt;
  attempt->offlineTimer = clock_.singleShot(kOfflineLimit, [this, weak] {
    auto a = weak.lock();
    if (a && attempt_ == a) tripStalledAttempt("offline for 30s during upload");
  });
}

void UploadService::tripStalledAttempt(const std::string& reason) {
  // The first outcome stands: an attempt that has already settled cannot be tripped afterwards.
  if (!attempt_ || attempt_->outcome.isCompleted()) return;
  log().w("🚨 Abandoning upload attempt: " + reason);
  // Must be set before fail(), which resumes runAttempt within the call; runAttempt reads the flag
  // to decide whether to cancel the transfer.
  attempt_->tripped = true;
  attempt_->outcome.fail(std::make_exception_ptr(AttemptTimeout(reason)));
}

void UploadService::abandonStalledAttempt(const std::string& path, std::shared_ptr<upload::StorageUpload> op) {
  // Taken off the map before the cancel starts, so the next attempt for this path can register its
  // own transfer.
  running_.erase(path);
  if (!op) return;
  // Cancelled in the background: the next attempt never waits for a transfer that hangs.
  [](UploadService* self, std::string path, std::shared_ptr<upload::StorageUpload> op) -> QCoro::Task<> {
    upload::OneShot done;
    [](std::shared_ptr<upload::StorageUpload> op, upload::OneShot done) -> QCoro::Task<> {
      try {
        co_await op->cancel();
        done.complete();
      } catch (...) {
        done.fail(std::current_exception());
      }
    }(op, done);
    // self is used only up to here, before this coroutine first suspends; what follows the wait
    // needs just its own copies, so it may outlast the service.
    auto limit = self->clock_.singleShot(kCancelLimit, [done] {
      done.fail(std::make_exception_ptr(AttemptTimeout("cancellation took longer than 10s")));
    });
    try {
      co_await done;
    } catch (...) {
      log().w("Abandoned attempt for " + path + " did not cancel cleanly: " + errorText(std::current_exception()));
    }
  }(this, path, std::move(op));
}
