// The upload queue's submission of an uploaded chunk to the service: the wait before it, the
// call, what an accepted or refused chunk leaves behind, and the chunk given up on.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>
#include <stdexcept>

#include "app/data/remote/server_exception.h"
#include "app/services/upload/upload_service.h"
#include "app/services/upload/upload_support.h"
#include "app/utils/common_utils.h"

using nlohmann::ordered_json;
using upload::log;

QCoro::Task<> UploadService::submissionStep(const Entry& entry, ordered_json details, int64_t durationMs,
                                            int64_t failCount, int64_t uploadStart, bool fresh) {
  auto life = life_.watch();
  const std::string path = entry.path;
  const std::string key = entry.key;
  const std::string requestId = entry.requestId;
  std::string failure;
  bool unsettled = false;  // the submission may have reached the service: it is looked up
  bool left = false;       // not sent: its tester is no longer signed in
  try {
    const int64_t responseId = entry.responseId;
    const int64_t seconds = durationMs / 1000;
    log().d("🚀 Uploading for resId=" + std::to_string(responseId) + " duration=" + std::to_string(seconds) +
            "s uploadStart=" + std::to_string(uploadStart) +
            " recordStart=" + (entry.recordStart ? std::to_string(*entry.recordStart) : std::string("none")));
    if (responseId != 0 && seconds != 0) {
      if (fresh) log().d("✅ Upload successful: " + key);
      co_await upload::delay(clock_, fresh ? kFreshSubmitWait : kResumedSubmitWait);
      if (life.ended()) co_return;
      if (!entry.recordStart) throw std::runtime_error("record start of " + path + " is not an integer");
      co_await submitUploadResponse(details, seconds, path, key, *entry.recordStart, requestId, responseId,
                                    uploadStart);
    } else {
      int64_t count = failCount;
      // A chunk without a response id can never be submitted: its passes are counted like
      // unreadable durations so it is given up in the end instead of staying forever.
      if (responseId == 0 && durationMs > 0) count = co_await prefs().incrementDurationFailCount(path);
      if (life.ended()) co_return;
      if (count < kGiveUpPasses) {
        if (fresh) co_await prefs().setUploadState(key, UploadState::submitFailed);
        if (life.ended()) co_return;
        auto props = baseProps(requestId);
        props["reason"] = responseId != 0 ? "zero duration" : "missing response id";
        props["duration_fail_count"] = count;
        track("Upload submission skipped", props);
        co_await publishQueueState(entry, "failed");
        if (life.ended()) co_return;
        toast(ToastKind::error, "Something went wrong!");
      } else {
        co_await abandonCorruptedUpload(path, key, requestId);
      }
    }
  } catch (const SubmissionUnsettled& e) {
    unsettled = true;
    failure = e.what();
  } catch (const SessionChangedError& e) {
    left = true;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (failure.empty() || life.ended()) co_return;
  if (left) {
    log().w("Submission of " + key + " stopped: " + failure);
    stop();
    co_return;
  }
  if (unsettled) {
    // Its stored state stays "submitting": a stop from here on also ends in the look-up.
    log().w("No answer tells whether " + key + " was taken (" + failure + "): checking before any other submission");
    co_await confirmEarlierSubmission(entry, details, durationMs, failCount, uploadStart);
    co_return;
  }
  auto props = baseProps(requestId);
  props["error"] = failure;
  if (fresh) {
    log().e("Unknown error submitting upload response: " + failure);
    track("Unknown upload error", props);
    toast(ToastKind::error, "Something went wrong! Please try again");
    try {
      co_await prefs().setUploadState(key, UploadState::submitFailed);
    } catch (const std::exception& e) {
      log().w("Could not store the upload state of " + path + ": " + e.what());
    }
    if (life.ended()) co_return;
  } else {
    log().e("Unexpected error resuming completed/submit-failed upload: " + failure);
    track("Unknown upload error", props);
  }
  co_await publishQueueState(entry, "failed");
}

QCoro::Task<> UploadService::submitUploadResponse(ordered_json details, int64_t durationSeconds, std::string path,
                                                  std::string key, int64_t recordStart, std::string requestId,
                                                  int64_t responseId, int64_t uploadStart) {
  auto life = life_.watch();
  co_await prefs().setUploadState(key, UploadState::submitting);
  if (life.ended()) co_return;
  auto repo = repository();
  const ordered_json answer = co_await repo->submitResponse(durationSeconds, recordStart, responseId, uploadStart, key);
  if (life.ended()) co_return;
  const bool accepted = answer.is_object() && answer.contains("success") && answer["success"].is_boolean() &&
                        answer["success"].get<bool>();
  if (accepted) {
    co_await acceptSubmission(details, path, key, requestId);
    co_return;
  }
  toast(ToastKind::error, "Something went wrong! Please try again");
  trackUploaded("submit api failed", requestId, details);
  co_await prefs().setUploadState(key, UploadState::submitFailed);
  if (life.ended()) co_return;
  Entry failed;
  failed.path = path;
  failed.key = key;
  failed.requestId = requestId;
  co_await publishQueueState(failed, "failed");
}

QCoro::Task<> UploadService::acceptSubmission(ordered_json details, std::string path, std::string key,
                                              std::string requestId) {
  auto life = life_.watch();
  // The chunk leaves the disk before its record leaves the store: a stop in between (a crash,
  // a kill) then leaves a record without its file, which the next start drops, never a file
  // without its record, which the next start would take for a new chunk and submit again.
  try {
    common_utils::deleteSharedVideo(path);
  } catch (const std::exception& e) {
    log().e("Could not delete the submitted chunk " + path + ": " + e.what());
  }
  co_await forgetChunk(requestId, path, key);
  if (life.ended()) co_return;
  forgetPath(path);
  trackUploaded("submit api success", requestId, details);
  emitProgress({path, "100%", "0", UploadState::uploadCompleted, false, true, requestId});
}

QCoro::Task<> UploadService::forgetChunk(std::optional<std::string> requestId, std::string path, std::string key) {
  // Every change is made before the first wait, and the waits touch nothing of the queue.
  SharedPrefsHelper& store = prefs();
  std::optional<QCoro::Task<>> fromRequest;
  std::optional<QCoro::Task<bool>> fromAnyRequest;
  if (requestId)
    fromRequest.emplace(store.removeUpload(*requestId, path));
  else
    fromAnyRequest.emplace(store.removeEntryForPath(path));
  QCoro::Task<> state = store.clearUploadState(key);
  QCoro::Task<> count = store.clearDurationFailCount(path);
  if (fromRequest)
    co_await std::move(*fromRequest);
  else
    co_await std::move(*fromAnyRequest);
  co_await std::move(state);
  co_await std::move(count);
}

// What the service's list of the response's submissions says of this chunk. Neither a failed
// call nor an answer without any submission (a slow service may not have stored the first one
// yet) tells whether it was taken.
QCoro::Task<UploadService::SubmissionLookup> UploadService::lookUpSubmission(const Entry& entry) {
  const std::string key = entry.key;
  const int64_t responseId = entry.responseId;
  // Without a response id the chunk is never submitted, so nothing can have been.
  if (responseId == 0) co_return SubmissionLookup::notListed;
  try {
    // The chunk's own tester: the queue works for nobody else.
    if (!owner_) co_return SubmissionLookup::unknown;
    const int64_t userId = std::stoll(*owner_);
    auto repo = repository();
    const SurveyResponse uploads = co_await repo->getUploads(responseId, userId);
    bool any = false;
    for (const auto& [day, data] : uploads.dataByDay)
      for (const Submission& submission : data.submissions) {
        if (submission.videoStub == key) co_return SubmissionLookup::listed;
        any = true;
      }
    if (any) co_return SubmissionLookup::notListed;
    log().w("The service lists no submission of response " + std::to_string(responseId) + " yet");
    co_return SubmissionLookup::empty;
  } catch (const std::exception& e) {
    log().w("Could not ask the service whether " + key + " was submitted: " + e.what());
  }
  co_return SubmissionLookup::unknown;
}

QCoro::Task<> UploadService::confirmEarlierSubmission(const Entry& entry, ordered_json details, int64_t durationMs,
                                                      int64_t failCount, int64_t uploadStart) {
  auto life = life_.watch();
  const std::string path = entry.path;
  const std::string key = entry.key;
  // Without a response id nothing can have been submitted.
  if (entry.responseId != 0) {
    co_await publishQueueState(entry, "checking");
    if (life.ended()) co_return;
  }
  const SubmissionLookup found = co_await lookUpSubmission(entry);
  if (life.ended()) co_return;
  std::string why;  // why the chunk is submitted again
  switch (found) {
    case SubmissionLookup::listed:
      unconfirmed_.erase(path);
      missedAt_.erase(path);
      log().d("Submitted already, not sent again: " + key);
      co_await acceptSubmission(details, path, key, entry.requestId);
      co_return;
    case SubmissionLookup::empty:
      // An answer without any submission that stays so for long is a service that never got
      // the first one (the stop came before it was sent): only then is it sent again.
      if (++unconfirmed_[path] < kUnconfirmedLookups) {
        log().w("⏱ Cannot confirm whether " + key + " was submitted — asking again later");
        scheduleRetry(entry);
        co_return;
      }
      why = "the service listed no submission of response " + std::to_string(entry.responseId) + " in " +
            std::to_string(kUnconfirmedLookups) + " look-ups";
      break;
    case SubmissionLookup::unknown:
      log().w("⏱ Cannot confirm whether " + key + " was submitted — asking again later");
      scheduleRetry(entry);
      co_return;
    case SubmissionLookup::notListed: {
      if (entry.responseId == 0) break;
      // A slow service may not have stored the last submission yet: it is asked once more when
      // that submission has had all its time.
      const auto now = clock_.now();
      const auto first = missedAt_.find(path);
      if (first == missedAt_.end()) {
        missedAt_[path] = now;
        log().w("⏱ The service does not list " + key + " yet — looking again in " +
                std::to_string(kSubmissionSettles.count()) + "s before sending it again");
        requeueAfter(entry, kSubmissionSettles);
        co_return;
      }
      const auto waited = now - first->second;
      if (waited < kSubmissionSettles) {
        requeueAfter(entry, kSubmissionSettles - waited);
        co_return;
      }
      why = "the service still does not list it " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
            "s after a look-up first missed it";
      break;
    }
  }
  unconfirmed_.erase(path);
  missedAt_.erase(path);
  if (!why.empty()) log().w("↻ Submitting " + key + " again: " + why);
  // The chunk is in the storage already (it was being submitted): only the submission is sent.
  co_await submissionStep(entry, details, durationMs, failCount, uploadStart, false);
}

QCoro::Task<> UploadService::abandonCorruptedUpload(std::string path, std::string key, std::string requestId) {
  auto life = life_.watch();
  log().e("❌ Giving up on " + path + " — duration read as zero repeatedly, treating as corrupted");
  // Kept for a person to look at, but out of "upload_queue" so the next start does not adopt it
  // again as a new chunk. Moved before its records go: a stop in between leaves records whose
  // file is gone, which the next start drops, never a chunk without records, which it would
  // take for a new one.
  try {
    const QFileInfo chunk(QString::fromStdString(path));
    const QString folder = chunk.absolutePath() + "/abandoned";
    QDir().mkpath(folder);
    for (const QString& name : {chunk.fileName(), chunk.fileName() + ".meta"}) {
      const QString from = chunk.absolutePath() + "/" + name;
      if (QFileInfo::exists(from) && !QFile::rename(from, folder + "/" + name))
        log().w("Could not move " + from.toStdString() + " aside");
    }
  } catch (const std::exception& e) {
    log().w("Could not move " + path + " aside: " + e.what());
  }
  co_await forgetChunk(std::nullopt, path, key);
  if (life.ended()) co_return;
  forgetPath(path);
  Entry dropped;
  dropped.path = path;
  dropped.key = key;
  dropped.requestId = requestId;
  recordChanged(dropped, UploadState::uploadFailed);
  toast(ToastKind::error, "An error occurred. Please restart your playtest.");
  track("Video upload abandoned - corrupted duration", baseProps(requestId));
}
