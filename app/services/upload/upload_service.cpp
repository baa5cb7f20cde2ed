#include "app/services/upload/upload_service.h"

#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <set>
#include <stdexcept>

#include "app/services/analytics_helper.h"
#include "app/utils/common_utils.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"
#include "app/utils/process_wide.h"

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

common_utils::Logger& log() { return common_utils::logger(); }

// The recorder's name for a chunk's sound that a full disk kept beside it.
constexpr const char* kKeptSoundSuffix = ".audio.m4a.pending";

// A watchdog or the tester gave up on an attempt.
class AttemptTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string text(const ordered_json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return it->dump();
}

std::string requestIdOf(const ordered_json& entry) {
  std::string id = text(entry, "requestId");
  return id.empty() ? text(entry, "reqId") : id;
}

// The entry's response id as text read as an integer; 0 when absent or not a number.
int64_t responseIdOf(const ordered_json& entry) {
  const std::string t = text(entry, "responseId");
  if (t.empty()) return 0;
  try {
    size_t used = 0;
    const int64_t v = std::stoll(t, &used);
    return used == t.size() ? v : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string speedText(double kbps) { return kbps > 0 ? fmt::format("{:.2f}", kbps) : "0"; }

int percentOf(int64_t transferred, int64_t total) {
  if (total <= 0 || transferred <= 0) return 0;
  const double pct = std::round(static_cast<double>(transferred) * 100.0 / static_cast<double>(total));
  return pct >= 100.0 ? 100 : static_cast<int>(pct);
}

// "{video duration: 00:10:00, video size: 5.00 MB, video link: key}"
std::string detailsText(const ordered_json& details) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : details.items()) {
    if (!first) out += ", ";
    first = false;
    out += k + ": " + (v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out + "}";
}

std::string fileNameOf(const std::string& key) {
  const auto slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// Starts a task without holding the caller; a failure is only logged.
void detach(QCoro::Task<> task, std::string what) {
  [](QCoro::Task<> task, std::string what) -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (const std::exception& e) {
      log().w(what + e.what());
    }
  }(std::move(task), std::move(what));
}

// Awaits a write of the upload's bookkeeping; a failure (a full disk) is only logged, so the
// chunk still goes up: the file is safe, and a lost record costs at most a second upload.
QCoro::Task<> noted(QCoro::Task<> task, std::string what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    log().w(what + e.what());
  }
}

}  // namespace

// One upload attempt. The service's current attempt is its token: work of any other attempt is
// ignored.
struct UploadService::Attempt {
  Attempt(const Clock& clock) : speed(clock) {}
  std::string path;
  std::string key;
  std::string requestId;
  ordered_json details;
  upload::SpeedTracker speed;
  int64_t maxBytes = 0;
  // Settled by the upload's result, or failed by a watchdog or the tester's retry.
  upload::OneShot outcome;
  bool tripped = false;
  std::set<int> milestones;
  std::unique_ptr<Clock::Timer> startTimer, stallTimer, offlineTimer;
  QMetaObject::Connection connectivity;
  int lastReportedPct = -1;
  std::chrono::milliseconds lastReportAt{-1};
};

UploadService::UploadService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), clock_(options_.clock ? *options_.clock : Clock::system()) {
  if (!options_.connectivity) throw std::logic_error("the upload queue needs a connectivity source");
  if (!options_.track) options_.track = [](std::string e, ordered_json p) { AnalyticsHelper::trackEvent(std::move(e), std::move(p)); };
  if (!options_.epochSeconds)
    options_.epochSeconds = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
}

UploadService::~UploadService() {
  *alive_ = false;
  endAttempt();
}

UploadService& UploadService::instance() { return ProcessWide<UploadService>::get(); }

SharedPrefsHelper& UploadService::prefs() { return options_.prefs ? *options_.prefs : SharedPrefsHelper::instance(); }

std::shared_ptr<UploadRepository> UploadService::repository() {
  if (!repository_) {
    if (!options_.repository) throw std::logic_error("the upload queue has no repository");
    repository_ = options_.repository();
  }
  return repository_;
}

void UploadService::track(const std::string& event, ordered_json properties) {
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
  const std::string path = text(entry, "path");
  if (path.empty()) return;
  if (isQueuedOrActive(path)) {
    log().d("Upload already queued or active, duplicate ignored: " + path);
    return;
  }
  retryTimers_.erase(path);
  queue_.push_back(entry);
  log().d("➕ Queued upload: " + path + " (queue depth " + std::to_string(queue_.size()) + ")");
  detach(setQueueState(entry, "queued"), "Could not persist queue state for " + path + ": ");
  startNext();
}

bool UploadService::isQueuedOrActive(const std::string& path) const {
  if (isActive(path)) return true;
  for (const auto& e : queue_)
    if (text(e, "path") == path) return true;
  return false;
}

bool UploadService::isActive(const std::string& path) const { return activePath_ && *activePath_ == path; }

bool UploadService::retryNow(const std::string& path) {
  retryTimers_.erase(path);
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
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return text(e, "path") == path; });
  if (it == queue_.end()) return false;
  Entry entry = *it;
  queue_.erase(it);
  queue_.push_front(entry);
  log().d("[retry] " + path + " (queue depth " + std::to_string(queue_.size()) + ")");
  detach(setQueueState(entry, "queued"), "Could not persist queue state for " + path + ": ");
  if (consumerWait_) consumerWait_->complete();
  startNext();
  return true;
}

QCoro::Task<> UploadService::startNext() {
  if (processing_) co_return;
  processing_ = true;
  auto alive = alive_;
  while (!queue_.empty()) {
    co_await waitForConnectivity(queue_.front(), consumerWait_);
    if (!*alive) co_return;
    if (queue_.empty()) break;
    // The head may have changed during the wait (the tester's retry).
    Entry entry = queue_.front();
    queue_.pop_front();
    const std::string path = text(entry, "path");
    activePath_ = path;
    std::string escaped;
    try {
      co_await setQueueState(entry, "uploading");
      co_await processUpload(entry);
    } catch (const std::exception& e) {
      escaped = e.what();
    } catch (...) {
      escaped = "unknown error";
    }
    if (!*alive) co_return;
    if (!escaped.empty()) {
      log().e("❌ Upload item threw outside its retry loop: " + escaped);
      auto props = baseProps(requestIdOf(entry));
      props["error"] = escaped;
      track("Unknown upload error", props);
      co_await publishQueueState(entry, "paused");
      if (!*alive) co_return;
      scheduleRetry(entry);
    }
    activePath_.reset();
  }
  processing_ = false;
  if (!queue_.empty()) startNext();
}

QCoro::Task<> UploadService::waitForConnectivity(Entry entry, std::optional<upload::OneShot>& slot) {
  auto alive = alive_;
  try {
    if (options_.connectivity->isOnline()) co_return;
    // The wait exists from here on, so a retry during the state write below already ends it.
    upload::OneShot wait;
    slot = wait;
    co_await publishQueueState(entry, "waitingForNetwork");
    if (!*alive) co_return;
    if (options_.connectivity->isOnline()) wait.complete();
    auto connection = connect(options_.connectivity, &Connectivity::onlineChanged, this, [wait](bool online) {
      if (online) wait.complete();
    });
    auto limit = clock_.singleShot(kNetworkWait, [wait] { wait.complete(); });
    co_await wait;
    if (!*alive) co_return;
    disconnect(connection);
    if (slot && *slot == wait) slot.reset();
  } catch (const std::exception& e) {
    log().w(std::string("Connectivity check failed, proceeding anyway: ") + e.what());
  }
}

void UploadService::scheduleRetry(Entry entry) {
  const std::string path = text(entry, "path");
  if (path.empty()) return;
  const int n = backoff_.count(path) ? backoff_[path] : 0;
  const std::chrono::seconds wait = n == 0 ? 30s : n == 1 ? 120s : 300s;
  backoff_[path] = n + 1;
  retryTimers_.erase(path);
  log().w("⏱ Re-queueing " + path + " in " + std::to_string(wait.count()) + "s (backoff " +
          std::to_string(n + 1) + ")");
  retryTimers_[path] = clock_.singleShot(wait, [this, path, entry, alive = std::weak_ptr<bool>(alive_)] {
    auto a = alive.lock();
    if (!a || !*a) return;
    retryTimers_.erase(path);
    enqueue(entry);
  });
}

QCoro::Task<> UploadService::setQueueStateFor(std::string requestId, std::string path, std::string state) {
  if (requestId.empty() || path.empty()) co_return;
  try {
    co_await prefs().setQueueState(requestId, path, state);
  } catch (const std::exception& e) {
    log().w("Could not persist queue state for " + path + ": " + e.what());
  }
}

QCoro::Task<> UploadService::setQueueState(const Entry& entry, std::string state) {
  co_await setQueueStateFor(requestIdOf(entry), text(entry, "path"), std::move(state));
}

QCoro::Task<> UploadService::publishQueueState(Entry entry, std::string state) {
  auto alive = alive_;
  co_await setQueueState(entry, state);
  if (!*alive) co_return;
  const std::string path = text(entry, "path");
  if (path.empty()) co_return;
  auto last = lastProgress_.find(path);
  emitProgress({path, last == lastProgress_.end() ? "0%" : last->second, "0", UploadState::uploadFailed, false,
                false, requestIdOf(entry)});
}

// ---------------------------------------------------------------------------------------------
// Processing one entry

// A probe that does not answer in time counts as no answer (0).
QCoro::Task<int64_t> UploadService::boundedProbe(std::function<QCoro::Task<int64_t>(std::string)> probe,
                                                 std::string path) {
  if (!probe) co_return 0;
  upload::OneShot done;
  auto value = std::make_shared<int64_t>(0);
  auto error = std::make_shared<std::exception_ptr>();
  runProbe(std::move(probe), std::move(path), done, value, error);
  auto limit = clock_.singleShot(kDurationProbeLimit, [done] { done.complete(); });
  co_await done;
  if (*error) std::rethrow_exception(*error);
  co_return *value;
}

QCoro::Task<> UploadService::runProbe(std::function<QCoro::Task<int64_t>(std::string)> probe, std::string path,
                                      upload::OneShot done, std::shared_ptr<int64_t> value,
                                      std::shared_ptr<std::exception_ptr> error) {
  try {
    auto reading = probe(path);
    const int64_t v = co_await std::move(reading);
    if (!done.isCompleted()) *value = v;
  } catch (...) {
    if (!done.isCompleted()) *error = std::current_exception();
  }
  done.complete();
}

QCoro::Task<int64_t> UploadService::resolveDurationMs(const std::string& path, const std::string& requestId) {
  auto alive = alive_;
  int64_t ms = 0;
  try {
    auto probe = boundedProbe(options_.mediaDuration, path);
    ms = co_await std::move(probe);
  } catch (const std::exception& e) {
    log().w("Error in fetching duration : " + std::string(e.what()));
    ms = 0;
  }
  if (!*alive) co_return 0;
  if (ms <= 0) {
    ms = 0;
    auto props = baseProps(requestId);
    props["platform"] = "ios";
    track("Error fetching video duration", props);
    try {
      const std::string sidecar = path + ".meta";
      if (QFileInfo::exists(QString::fromStdString(sidecar))) {
        QFile f(QString::fromStdString(sidecar));
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open " + sidecar);
        const ordered_json meta = json_read::parse(f.readAll().toStdString());
        if (!meta.is_object()) throw std::runtime_error("sidecar is not a JSON object");
        auto it = meta.find("durationMs");
        if (it != meta.end() && it->is_number_integer() && it->get<int64_t>() > 0) ms = it->get<int64_t>();
      }
      if (ms <= 0) {
        auto probe = boundedProbe(options_.hostDuration, path);
        ms = std::max<int64_t>(0, co_await std::move(probe));
      }
    } catch (const std::exception& e) {
      log().w("Windows duration fallback failed: " + std::string(e.what()));
      ms = 0;
    }
    if (!*alive) co_return 0;
    if (ms <= 0) {
      auto p = baseProps(requestId);
      p["platform"] = "windows";
      track("Error fetching video duration", p);
    }
  }
  co_return ms;
}

QCoro::Task<> UploadService::processUpload(Entry entry) {
  auto alive = alive_;
  const std::string path = text(entry, "path");
  const std::string key = text(entry, "uniqueId");
  const std::string requestId = requestIdOf(entry);
  const int64_t responseId = responseIdOf(entry);

  if (path.empty()) {
    log().e("Queue entry has no file path, dropping: " + entry.dump());
    auto props = baseProps(requestId);
    props["reason"] = "missing path";
    track("Malformed upload entry", props);
    co_return;
  }
  if (key.empty()) {
    log().e("Queue entry has no S3 key, dropping: " + path);
    co_await prefs().removeEntryForPath(path);
    auto props = baseProps(requestId);
    props["reason"] = "missing key";
    track("Malformed upload entry", props);
    co_return;
  }
  log().d("🚀 Starting upload for reqId=" + requestId + " file=" + path + " progress=" + text(entry, "progress"));
  QFileInfo file(QString::fromStdString(path));
  if (!file.exists() || !file.isFile()) {
    log().e("File not found: " + path);
    // Nothing can ever upload it: drop every key the chunk left behind.
    co_await prefs().removeEntryForPath(path);
    co_await prefs().clearUploadState(key);
    co_await prefs().clearDurationFailCount(path);
    if (!*alive) co_return;
    forgetPath(path);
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
    if (!*alive) co_return;
    file.refresh();
  }
  const int64_t uploadStart = options_.epochSeconds();
  const int64_t size = file.size();

  int64_t durationMs = co_await resolveDurationMs(path, requestId);
  if (!*alive) co_return;
  // A duration under a second still counts as a second, so such a chunk can be submitted.
  if (durationMs > 0 && durationMs < 1000) durationMs = 1000;
  const std::string durationText = common_utils::formatDuration(durationMs / 1000);
  int64_t failCount = 0;
  if (durationMs == 0) {
    failCount = co_await prefs().incrementDurationFailCount(path);
    log().w("Duration still zero after " + std::to_string(failCount) + " attempt(s) for " + path);
  } else {
    // Without a response id the count keeps counting passes that could not submit (see the
    // submission step), so it is not cleared.
    if (responseId != 0) co_await noted(prefs().clearDurationFailCount(path), "Could not clear the duration count of " + path + ": ");
    if (!requestId.empty() && text(entry, "duration") != durationText) {
      try {
        co_await prefs().updateUploadDuration(requestId, key, durationText);
      } catch (const std::exception& e) {
        log().w("Could not persist duration for " + path + ": " + e.what());
      }
    }
    entry["duration"] = durationText;
  }
  if (!*alive) co_return;

  ordered_json details = {{"video duration", durationText},
                          {"video size", common_utils::formatFileSize(size)},
                          {"video link", key}};

  const UploadState stored = co_await prefs().getUploadState(key);
  if (!*alive) co_return;
  // A stop (a crash, a kill) while the service held its answer leaves the chunk "submitting",
  // though the service may have taken it: sending it again would count the video twice.
  if (stored == UploadState::submitting && co_await listedAsSubmitted(entry)) {
    if (!*alive) co_return;
    log().d("Submitted before the last stop, not sent again: " + key);
    co_await acceptSubmission(details, path, key, requestId);
    co_return;
  }
  if (!*alive) co_return;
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
    uploaded = co_await runAttempt(entry, failures + 1, details);
    if (!*alive) co_return;
    if (uploaded) break;
    ++failures;
  }
  if (uploaded) {
    backoff_.erase(path);
    co_await submissionStep(entry, details, durationMs, failCount, uploadStart, true);
    co_return;
  }
  trackUploaded("Max retries reached for " + path, requestId, details);
  toast(ToastKind::error, "Upload failed for " + fileNameOf(key));
  log().e("❌ Max retries reached for " + path);
  co_await publishQueueState(entry, "paused");
  if (!*alive) co_return;
  scheduleRetry(entry);
}

// One attempt; true when the file reached cloud storage. Failures are reported here and
// followed by the pause before the next attempt.
QCoro::Task<bool> UploadService::runAttempt(const Entry& entry, int attemptNumber, const ordered_json& details) {
  auto alive = alive_;
  const std::string path = text(entry, "path");
  const std::string key = text(entry, "uniqueId");
  const std::string requestId = requestIdOf(entry);

  co_await waitForConnectivity(entry, attemptWait_);
  if (!*alive) co_return false;
  co_await setQueueState(entry, "uploading");
  co_await noted(prefs().setUploadState(key, UploadState::notStarted), "Could not store the state of " + path + ": ");
  if (!*alive) co_return false;

  auto attempt = std::make_shared<Attempt>(clock_);
  attempt->path = path;
  attempt->key = key;
  attempt->requestId = requestId;
  attempt->details = details;
  endAttempt();
  attempt_ = attempt;
  std::weak_ptr<Attempt> weak = attempt;
  attempt->connectivity = connect(options_.connectivity, &Connectivity::onlineChanged, this, [this, weak](bool online) {
    if (auto a = weak.lock()) onConnectivityDuringAttempt(a, online);
  });
  attempt->startTimer = clock_.singleShot(kWatchdog, [this, weak] {
    auto a = weak.lock();
    if (!a) return;
    log().w("Upload stuck at start for " + a->path);
    if (!a->requestId.empty()) detach(prefs().resetSpeed(a->requestId, a->path), "Could not reset speed: ");
    emitProgress({a->path, "0%", "0", UploadState::uploading, true, false, a->requestId});
    track("Upload stuck at start", baseProps(a->requestId));
    if (attempt_ == a) tripStalledAttempt("no bytes transferred within 2 minutes");
  });

  std::exception_ptr failure;
  try {
    co_await configureCloudStorage();
    if (!*alive) co_return false;
    auto op = storage_->uploadFile(path, key, [this, weak](int64_t transferred, int64_t total) {
      if (auto a = weak.lock()) onProgress(a, transferred, total);
    });
    running_[path] = op;
    // Settles the attempt with the upload's outcome; an outcome that arrives after the attempt
    // was given up is only logged.
    [](std::shared_ptr<upload::StorageUpload> op, upload::OneShot outcome, std::string path) -> QCoro::Task<> {
      try {
        co_await op->result();
        if (!outcome.complete()) log().d("Abandoned attempt for " + path + " settled late: success");
      } catch (...) {
        if (!outcome.fail(std::current_exception()))
          log().d("Abandoned attempt for " + path + " settled late: " + errorText(std::current_exception()));
      }
    }(op, attempt->outcome, path);
    co_await attempt->outcome;
    if (!*alive) co_return false;
    if (running_[path] == op) running_.erase(path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return false;
  if (attempt->tripped) {
    auto it = running_.find(path);
    if (it != running_.end()) abandonStalledAttempt(path, it->second);
  } else if (failure) {
    running_.erase(path);
  }
  // The attempt is over: late progress reports of it change nothing from here on.
  if (attempt_ == attempt) endAttempt();

  if (!failure) {
    co_await noted(prefs().setUploadState(key, UploadState::uploadCompleted), "Could not store the state of " + path + ": ");
    if (!*alive) co_return false;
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
  co_await upload::delay(clock_, kAttemptPause);
  if (!*alive) co_return false;
  if (socket)
    trackUploaded("network error", requestId, details);
  co_return false;
}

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
  if (transferred > attempt->maxBytes) {
    attempt->maxBytes = transferred;
    armStallWatchdog(attempt, pct);
  }
  // The store and the screens get a report per whole percent or per interval, and the last one.
  const auto now = clock_.now();
  const bool last = total > 0 && transferred >= total;
  if (!last && pct == attempt->lastReportedPct && attempt->lastReportAt.count() >= 0 &&
      now - attempt->lastReportAt < kReportInterval)
    return;
  attempt->lastReportedPct = pct;
  attempt->lastReportAt = now;
  reportProgress(attempt, transferred, total, speed);
}

QCoro::Task<> UploadService::reportProgress(std::shared_ptr<Attempt> attempt, int64_t transferred, int64_t total,
                                            double speed) {
  auto alive = alive_;
  const int pct = percentOf(transferred, total);
  const std::string pctText = std::to_string(pct) + "%";
  const std::string speedStr = speedText(speed);
  try {
    // Each await may outlive the attempt: nothing is written or shown for an attempt that ended,
    // so a late report never turns a finished upload back into "uploading".
    co_await prefs().setUploadState(attempt->key, UploadState::uploading);
    if (!*alive || attempt_ != attempt) co_return;
    if (!attempt->requestId.empty()) co_await prefs().updateProgress(attempt->requestId, attempt->path, pctText, speedStr);
    if (!*alive || attempt_ != attempt) co_return;
  } catch (const std::exception& e) {
    log().w("Could not store upload progress for " + attempt->path + ": " + e.what());
    if (!*alive || attempt_ != attempt) co_return;
  }
  lastProgress_[attempt->path] = pctText;
  emitProgress({attempt->path, pctText, speedStr, UploadState::uploading, false, false, attempt->requestId});
  for (int milestone : {25, 50, 75}) {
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
  attempt->stallTimer = clock_.singleShot(kWatchdog, [this, weak, pct] {
    auto a = weak.lock();
    if (!a) return;
    log().w("🚨 Upload stalled for " + a->path);
    if (!a->requestId.empty()) detach(prefs().resetSpeed(a->requestId, a->path), "Could not reset speed: ");
    emitProgress({a->path, std::to_string(pct) + "%", "0", UploadState::uploading, true, false, a->requestId});
    track("Upload stalled", baseProps(a->requestId));
    if (attempt_ == a) tripStalledAttempt("no bytes transferred for 2 minutes mid-upload");
  });
}

void UploadService::onConnectivityDuringAttempt(const std::shared_ptr<Attempt>& attempt, bool online) {
  if (!online && !attempt->requestId.empty())
    detach(prefs().resetSpeed(attempt->requestId, attempt->path), "Could not reset speed: ");
  if (attempt_ != attempt) return;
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
  if (!attempt_ || attempt_->outcome.isCompleted()) return;
  log().w("🚨 Abandoning upload attempt: " + reason);
  attempt_->tripped = true;
  attempt_->outcome.fail(std::make_exception_ptr(AttemptTimeout(reason)));
}

void UploadService::abandonStalledAttempt(const std::string& path, std::shared_ptr<upload::StorageUpload> op) {
  running_.erase(path);
  if (!op) return;
  // Cancelled in the background: the next attempt never waits for a transfer that hangs.
  [](UploadService* self, std::shared_ptr<bool> alive, std::string path,
     std::shared_ptr<upload::StorageUpload> op) -> QCoro::Task<> {
    upload::OneShot done;
    [](std::shared_ptr<upload::StorageUpload> op, upload::OneShot done) -> QCoro::Task<> {
      try {
        co_await op->cancel();
        done.complete();
      } catch (...) {
        done.fail(std::current_exception());
      }
    }(op, done);
    auto limit = self->clock_.singleShot(kCancelLimit, [done] {
      done.fail(std::make_exception_ptr(AttemptTimeout("cancellation took longer than 10s")));
    });
    try {
      co_await done;
    } catch (...) {
      log().w("Abandoned attempt for " + path + " did not cancel cleanly: " + errorText(std::current_exception()));
    }
    (void)alive;
  }(this, alive_, path, std::move(op));
}

// ---------------------------------------------------------------------------------------------
// Submission

QCoro::Task<> UploadService::submissionStep(const Entry& entry, ordered_json details, int64_t durationMs,
                                            int64_t failCount, int64_t uploadStart, bool fresh) {
  auto alive = alive_;
  const std::string path = text(entry, "path");
  const std::string key = text(entry, "uniqueId");
  const std::string requestId = requestIdOf(entry);
  std::string failure;
  try {
    const int64_t responseId = responseIdOf(entry);
    const int64_t seconds = durationMs / 1000;
    auto recordIt = entry.find("recordStartAt");
    if (recordIt == entry.end() || recordIt->is_null()) recordIt = entry.find("startedAt");
    log().d("🚀 Uploading for resId=" + std::to_string(responseId) + " duration=" + std::to_string(seconds) +
            "s uploadStart=" + std::to_string(uploadStart) +
            " recordStart=" + (recordIt == entry.end() ? std::string("none") : recordIt->dump()));
    if (responseId != 0 && seconds != 0) {
      if (fresh) log().d("✅ Upload successful: " + key);
      co_await upload::delay(clock_, fresh ? kFreshSubmitWait : kResumedSubmitWait);
      if (!*alive) co_return;
      if (recordIt == entry.end() || !recordIt->is_number_integer())
        throw std::runtime_error("record start of " + path + " is not an integer");
      co_await submitUploadResponse(details, seconds, path, key, recordIt->get<int64_t>(), requestId, responseId,
                                    uploadStart);
    } else {
      int64_t count = failCount;
      // A chunk without a response id can never be submitted: its passes are counted like
      // unreadable durations so it is given up in the end instead of staying forever.
      if (responseId == 0 && durationMs > 0) count = co_await prefs().incrementDurationFailCount(path);
      if (!*alive) co_return;
      if (count < kGiveUpPasses) {
        if (fresh) co_await prefs().setUploadState(key, UploadState::submitFailed);
        auto props = baseProps(requestId);
        props["reason"] = responseId != 0 ? "zero duration" : "missing response id";
        props["duration_fail_count"] = count;
        track("Upload submission skipped", props);
        co_await setQueueStateFor(requestId, path, "failed");
        toast(ToastKind::error, "Something went wrong!");
      } else {
        co_await abandonCorruptedUpload(path, key, requestId);
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (failure.empty() || !*alive) co_return;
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
  } else {
    log().e("Unexpected error resuming completed/submit-failed upload: " + failure);
    track("Unknown upload error", props);
  }
  co_await setQueueStateFor(requestId, path, "failed");
}

QCoro::Task<> UploadService::submitUploadResponse(ordered_json details, int64_t durationSeconds, std::string path,
                                                  std::string key, int64_t recordStart, std::string requestId,
                                                  int64_t responseId, int64_t uploadStart) {
  auto alive = alive_;
  co_await prefs().setUploadState(key, UploadState::submitting);
  auto repo = repository();
  const ordered_json answer = co_await repo->submitResponse(durationSeconds, recordStart, responseId, uploadStart, key);
  if (!*alive) co_return;
  const bool accepted = answer.is_object() && answer.contains("success") && answer["success"].is_boolean() &&
                        answer["success"].get<bool>();
  if (accepted) {
    co_await acceptSubmission(details, path, key, requestId);
    co_return;
  }
  toast(ToastKind::error, "Something went wrong! Please try again");
  trackUploaded("submit api failed", requestId, details);
  co_await prefs().setUploadState(key, UploadState::submitFailed);
  co_await setQueueStateFor(requestId, path, "failed");
  if (!*alive) co_return;
  emitProgress({path, "100%", "0", UploadState::submitFailed, false, false, requestId});
}

QCoro::Task<> UploadService::acceptSubmission(ordered_json details, std::string path, std::string key,
                                              std::string requestId) {
  auto alive = alive_;
  // The chunk leaves the disk before its record leaves the store: a stop in between (a crash,
  // a kill) then leaves a record without its file, which the next start drops, never a file
  // without its record, which the next start would take for a new chunk and submit again.
  try {
    common_utils::deleteSharedVideo(path);
  } catch (const std::exception& e) {
    log().e("Could not delete the submitted chunk " + path + ": " + e.what());
  }
  co_await prefs().removeUpload(requestId, path);
  co_await prefs().clearUploadState(key);
  co_await prefs().clearDurationFailCount(path);
  if (!*alive) co_return;
  forgetPath(path);
  trackUploaded("submit api success", requestId, details);
  emitProgress({path, "100%", "0", UploadState::uploadCompleted, false, true, requestId});
}

// Whether the response's submissions on the service name this chunk's key. False when they do
// not, and when the service cannot tell (no response id, no signed-in user, a failed call).
QCoro::Task<bool> UploadService::listedAsSubmitted(const Entry& entry) {
  const std::string key = text(entry, "uniqueId");
  const int64_t responseId = responseIdOf(entry);
  if (responseId == 0) co_return false;
  auto alive = alive_;
  try {
    const std::optional<User> user = co_await prefs().getUser();
    if (!*alive || !user) co_return false;
    auto repo = repository();
    const SurveyResponse uploads = co_await repo->getUploads(responseId, user->id);
    for (const auto& [day, data] : uploads.dataByDay)
      for (const Submission& submission : data.submissions)
        if (submission.videoStub == key) co_return true;
  } catch (const std::exception& e) {
    log().w("Could not ask the service whether " + key + " was submitted: " + e.what());
  }
  co_return false;
}

QCoro::Task<> UploadService::abandonCorruptedUpload(std::string path, std::string key, std::string requestId) {
  auto alive = alive_;
  log().e("❌ Giving up on " + path + " — duration read as zero repeatedly, treating as corrupted");
  co_await prefs().removeEntryForPath(path);
  co_await prefs().clearUploadState(key);
  co_await prefs().clearDurationFailCount(path);
  if (!*alive) co_return;
  // Kept for a person to look at, but out of "upload_queue" so the next start does not adopt it
  // again as a new chunk.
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
  forgetPath(path);
  toast(ToastKind::error, "An error occurred. Please restart your playtest.");
  track("Video upload abandoned - corrupted duration", baseProps(requestId));
}

void UploadService::forgetPath(const std::string& path) {
  lastProgress_.erase(path);
  retryTimers_.erase(path);
  backoff_.erase(path);
}

// ---------------------------------------------------------------------------------------------
// Resumption and set-up

QCoro::Task<> UploadService::resumePendingUploads() {
  ordered_json all;
  try {
    all = co_await prefs().getAllUploadDataForUser();
  } catch (const std::exception& e) {
    // Nothing is lost: the records stay stored for the next start.
    log().e(std::string("Could not read the pending uploads: ") + e.what());
    co_return;
  }
  if (!all.is_object() || all.empty()) {
    log().d("No pending uploads to resume");
    co_return;
  }
  for (const auto& [requestId, list] : all.items()) {
    if (!list.is_array()) continue;
    for (const auto& stored : list) {
      if (!stored.is_object()) continue;
      Entry entry = {{"reqId", requestId}};
      for (const auto& [k, v] : stored.items()) entry[k] = v;
      enqueue(std::move(entry));
    }
  }
}

QCoro::Task<> UploadService::configureCloudStorage() {
  if (storage_) co_return;
  if (storageSetUp_) {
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
    storageSetUp_.reset();
    setUp.fail(std::current_exception());
    throw;
  }
  storageSetUp_.reset();
  setUp.complete();
}
