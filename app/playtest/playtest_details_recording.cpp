// The recorder half of the session controller: starting a recording and everything the recorder
// reports back on its channel (chunks above all, which become upload records).
#include <QDateTime>
#include <cmath>
#include <filesystem>

#include "app/playtest/playtest_details_bloc.h"
#include "app/services/windows_game_service.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "platform/paths/paths.h"

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using nlohmann::ordered_json;

namespace {

common_utils::Logger& log() { return common_utils::logger(); }

// The recorder's "onError" code for a recording that stopped itself on a full disk.
constexpr int64_t kRecorderErrorDiskFull = 112;
const ordered_json kRecorderPage = {{"event_type", "technical"}, {"page", "Screen Recorder"}};

ordered_json recorderProps(ordered_json more) {
  ordered_json props = kRecorderPage;
  for (auto& [k, v] : more.items()) props[k] = v;
  return props;
}

// A whole number as a service text ("900"); anything else fails the start.
int64_t integerText(const std::optional<std::string>& text) {
  // An absent text counts as 0, while a present but empty one fails like any other text that is
  // not a number.
  const std::string t = text.value_or("0");
  size_t used = 0;
  int64_t v = 0;
  try {
    v = std::stoll(t, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stoll stops at the first character it can't use, so the whole text must have been consumed:
  // "900" uses 3 of 3 and passes, "900s" uses 3 of 4 and throws. A failed parse leaves used at 0,
  // which an empty text would match by size, hence the separate test.
  if (t.empty() || used != t.size()) throw std::runtime_error("not an integer: \"" + t + "\"");
  return v;
}

// A whole number may arrive in either width, so both are tried. Any other type, a double or a
// numeric text included, gives none rather than a conversion.
std::optional<int64_t> intOf(const EncodableValue* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->getIf<int32_t>()) return *i;
  if (const auto* i = v->getIf<int64_t>()) return *i;
  return std::nullopt;
}

// No map, a missing key and an explicit null all come back as nullptr, so callers test one thing.
// The pointer looks into the map and is valid only while that map lives and keeps the entry.
const EncodableValue* field(const EncodableMap* map, const std::string& key) {
  if (!map) return nullptr;
  auto it = map->find(key);
  return it == map->end() || it->second.isNull() ? nullptr : &it->second;
}

EncodableValue text(const std::optional<std::string>& v) { return v ? EncodableValue(*v) : EncodableValue(); }
EncodableValue flag(const std::optional<bool>& v) { return v ? EncodableValue(*v) : EncodableValue(); }
EncodableValue number(const std::optional<int64_t>& v) { return v ? EncodableValue(*v) : EncodableValue(); }

std::string valueText(const EncodableValue& v) {
  if (const auto* s = v.getIf<std::string>()) return *s;
  if (const auto i = intOf(&v)) return std::to_string(*i);
  if (const auto* d = v.getIf<double>()) return std::to_string(*d);
  if (const auto* b = v.getIf<bool>()) return *b ? "true" : "false";
  return {};
}

ordered_json toJson(const EncodableValue& v) {
  if (v.isNull()) return nullptr;
  if (const auto* b = v.getIf<bool>()) return *b;
  if (const auto i = intOf(&v)) return *i;
  if (const auto* d = v.getIf<double>()) return *d;
  if (const auto* s = v.getIf<std::string>()) return *s;
  if (const auto* l = v.getIf<EncodableList>()) {
    ordered_json a = ordered_json::array();
    for (const auto& e : *l) a.push_back(toJson(e));
    return a;
  }
  if (const auto* m = v.getIf<EncodableMap>()) {
    ordered_json o = ordered_json::object();
    for (const auto& [k, e] : *m) o[k] = toJson(e);
    return o;
  }
  return nullptr;
}

bool isSession(const PlaytestRequestDetail& r, SessionType::Value type) {
  return r.sessionType && r.sessionType->value == type;
}

}  // namespace

int64_t PlaytestDetailsBloc::epochNow() const {
  return deps_.epochSeconds ? deps_.epochSeconds() : QDateTime::currentSecsSinceEpoch();
}

// Joins game, user, local time and chunk index into one key. "Star Run" and "Ann" at 15:04:05 with
// chunk 3 give a key that begins star_run/Ann/video- and ends 03-04-05-PM-3.mp4. The index keeps
// chunks apart that are keyed within the same second.
std::string PlaytestDetailsBloc::chunkStorageKey(const std::optional<std::string>& gameName,
                                                 const std::optional<std::string>& username, int64_t epochSeconds,
                                                 int64_t chunkIndex) {
  const auto blank = [](const std::optional<std::string>& s) {
    return !s || s->find_first_not_of(" \t\r\n") == std::string::npos;
  };
  std::string game = "unknown_game";
  if (!blank(gameName)) {
    game = *gameName;
    for (char& c : game) {
      if (c == ' ') c = '_';
    }
    game = QString::fromStdString(game).toLower().toStdString();
  }
  const std::string user = blank(username) ? std::string("unknown_user") : *username;
  // The marker is fixed ASCII so the key does not depend on the tester's locale.
  const QDateTime local = QDateTime::fromSecsSinceEpoch(epochSeconds).toLocalTime();
  // The hour is put on a 12-hour clock by arithmetic and padded to two digits: 0 gives (0 + 11) %
  // 12 + 1 = 12, and 13 gives 24 % 12 + 1 = 1, written 01. Qt's own hour pattern would count to 23
  // without its AM/PM marker.
  const QString date = local.toString(QStringLiteral("dd-MM-yyyy-")) +
                       QStringLiteral("%1-").arg((local.time().hour() + 11) % 12 + 1, 2, 10, QLatin1Char('0')) +
                       local.toString(QStringLiteral("mm-ss-")) +
                       (local.time().hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
  return game + "/" + user + "/video-" + date.toStdString() + "-" + std::to_string(chunkIndex) + ".mp4";
}

void PlaytestDetailsBloc::fireAndForget(std::string method, EncodableValue arguments) {
  if (!deps_.recorder) return;
  // The lambda captures nothing and takes all it needs as parameters, because those are copied
  // into the coroutine's frame; captures would die with the lambda object at the end of this
  // statement while the call may still be waiting. For the same reason it doesn't touch the
  // holder, which may close before the answer.
  [](auto recorder, std::string method, EncodableValue arguments) -> QCoro::Task<> {
    try {
      co_await recorder(method, std::move(arguments));
    } catch (const std::exception& e) {
      log().w("\"" + method + "\" failed: " + e.what());
    }
  }(deps_.recorder, std::move(method), std::move(arguments));
}

// ---------------------------------------------------------------------------------------------
// Recording start

QCoro::Task<> PlaytestDetailsBloc::onStartRecording(const StartRecordingEvent&, Emit out) {
  // A double press, or "Playtest Now" while recording, would re-stamp the chunk start and could
  // download the same build twice into one file.
  if (starting_ || recording_) {
    log().d("Recording start ignored: a start or a recording is already running");
    co_return;
  }
  // onRecorderError reads this flag too: an error that arrives while it is set belongs to the
  // start in progress. It must therefore stay set until startRecording has ended, by success,
  // early return or exception.
  starting_ = true;
  const auto core = out;  // the emitter outlives the holder; `this` is touched only while open
  try {
    co_await startRecording(out);
  } catch (...) {
    if (!core.isClosed()) starting_ = false;
    throw;
  }
  if (!core.isClosed()) starting_ = false;
}

// Works through tokens, time left, the downloaded game and the requirement dialog before it calls
// the recorder. A co_return on the way ends the attempt without a recording and, apart from a
// failed download, without an error state. Other failures are thrown to the handler at the end,
// which logs, tracks and emits the error.
QCoro::Task<> PlaytestDetailsBloc::startRecording(Emit out) {
  const std::optional<PlaytestItem> item = out.state().response;
  const std::optional<PlaytestRequestDetail> request = item ? item->request : std::nullopt;
  const std::string requestId = request && request->id ? std::to_string(*request->id) : std::string();
  try {
    const std::optional<std::string> token = co_await out.guard(deps_.prefs->getAuthToken());
    const std::optional<std::string> refreshToken = co_await out.guard(deps_.prefs->getRefreshToken());
    // Taken before the game and requirement steps on purpose: the service counts the session
    // from the tester's press.
    nextChunkRecordStartAt_ = epochNow();

    const std::optional<PlaytestStatusResponse> graph = out.state().graphResponse;
    int64_t recorded = 0;
    if (graph && graph->dayWise) {
      const std::string day = std::to_string(out.state().onGoingDay.value_or(1));
      for (const auto& [key, data] : *graph->dayWise) {
        // Only the entry of the ongoing day counts, day 1 when none is known, and discarded time
        // is given back to the tester. A text that is not a whole number throws here and fails the
        // start.
        if (key == day) recorded = integerText(data.totalLength) - integerText(data.totalDiscardedLength);
      }
    }
    const int64_t pending = co_await out.guard(deps_.prefs->getTotalPendingUploadDuration(requestId));
    // A duration of 3600 with a day total of 900, 120 of it discarded, and 300 still waiting to
    // upload leaves 3600 - (780 + 300) = 2520.
    const int64_t remainingTime = (request ? request->duration.value_or(0) : 0) - (recorded + pending);

    const std::string apkPath = request ? request->apkPath.value_or("") : "";
    if (request && !isSession(*request, SessionType::conceptTest) && !apkPath.empty()) {
      const std::optional<std::string> stored =
          deps_.games.storedPath ? deps_.games.storedPath(requestId) : std::nullopt;
      if (!stored) {
        const std::string gameName = request->game && request->game->name ? *request->game->name : "game";
        auto emitter = out;
        // The callback reads the state afresh on each report, so that a change made by another
        // event during the download isn't overwritten with an old copy.
        std::function<void(double)> onProgress = [emitter, requestId](double percent) {
          emitter(emitter.state().copyWith(
              {.downloadPercentage = ordered_json{{"progress", percent}, {"req_id", requestId}}}));
        };
        std::string saved;
        std::string failure;
        std::string told = "Game download failed. Please try again.";
        try {
          auto download = deps_.games.download(gameName, onProgress, requestId, apkPath);
          saved = co_await out.guard(std::move(download));
        } catch (const BlocClosed&) {
          throw;
        } catch (const GameDownloadError& ex) {
          failure = ex.what();
          told = ex.testerMessage();
        } catch (const std::exception& ex) {
          failure = ex.what();
        }
        if (!failure.empty()) {
          log().e("Windows game download failed: " + failure);
          if (deps_.track)
            deps_.track("Game download failed", recorderProps({{"request_id", requestId}, {"error", failure}}));
          // The tester learns why there is no game: a refused address is not fixed by trying again.
          if (deps_.showErrorToast) deps_.showErrorToast(told);
          out(out.state().copyWith({.result = Result::error, .downloadPercentage = ordered_json::object()}));
          co_return;
        }
        // Progress is cleared with an empty object, since leaving the field out of copyWith would
        // keep the last percentage.
        out(out.state().copyWith({.downloadPercentage = ordered_json::object()}));
        if (deps_.games.showDownloaded) {
          auto notice = deps_.games.showDownloaded(saved);
          co_await out.guard(std::move(notice));
        }
        // A press that had to download ends here: the recording takes another press, which goes
        // through the checks above again.
        co_return;
      }
      if (!deps_.games.askInstalled) co_return;
      auto question = deps_.games.askInstalled(*stored);
      const bool installed = co_await out.guard(std::move(question));
      if (!installed) co_return;
    }

    const bool headphones = request && request->isHeadphonesMandatory == true;
    if (!deps_.requirementDialog) throw std::runtime_error("no window to ask for the screen and microphone");
    auto dialog = deps_.requirementDialog(headphones, !apkPath.empty());
    const std::optional<PlaytestRequirementResult> choice = co_await out.guard(std::move(dialog));
    if (!choice) co_return;

    const std::optional<User> user = out.state().user;
    const std::optional<int64_t> responseId = out.state().responseId();
    EncodableMap args;
    const PlaytestRequestDetail r = request.value_or(PlaytestRequestDetail{});
    const std::optional<std::string> gameName = r.game ? r.game->name : std::nullopt;
    args["reqId"] = r.id ? EncodableValue(requestId) : EncodableValue();
    args["apkExtLink"] = text(r.apkExtLink);
    args["gameName"] = text(gameName);
    args["gameImage"] = text(r.game ? r.game->image : std::nullopt);
    args["projectName"] = text(r.projectName);
    args["instructions"] = r.instructions ? EncodableValue(r.instructions->str()) : EncodableValue();
    args["responseId"] = number(responseId);
    args["isMock"] = flag(r.isMock);
    args["isLongitudinal"] = isSession(r, SessionType::longitudinal);
    args["isHeadphoneRequired"] = headphones;
    args["isKillSwitch"] = r.killswitchEnabled == true;
    args["isConceptTesting"] = isSession(r, SessionType::conceptTest);
    args["conceptTestUrl"] = text(r.conceptTestUrl);
    args["onGoingDay"] = number(graph ? graph->ongoingDay : std::nullopt);
    args["token"] = text(token);
    args["refreshToken"] = text(refreshToken);
    args["userName"] = text(user ? std::optional<std::string>(user->username) : std::nullopt);
    args["userId"] = user ? EncodableValue(std::to_string(user->id)) : EncodableValue();
    args["requestType"] = r.requestType ? EncodableValue(r.requestType->name()) : EncodableValue();
    args["apkPath"] = text(r.apkPath);
    args["remainingTime"] = remainingTime;
    args["genre"] = r.genres && !r.genres->empty() ? common_utils::formatGenreTitle(r.genres->front()) : std::string();
    args["orientation"] = std::string(
        r.orientation && r.orientation->value == PlaytestRequestOrientation::landscape ? "LandScape" : "Portrait");
    // Absent flags have different defaults: voice recording is on unless the request turns it off,
    // while the two flags below are off unless it turns them on.
    args["isVoiceRecordingEnabled"] = r.isVoiceRecordingEnabled.value_or(true);
    args["hasTasks"] = r.hasTasks.value_or(false);
    args["hasReelInConceptUrl"] = r.hasReelInConceptUrl.value_or(false);
    args["screenSourceId"] = choice->screenSourceId;
    args["micDeviceId"] = choice->micDeviceId;
    args["chunkDurationMs"] = deps_.chunkDurationMs;

    // The session the chunks will belong to, taken before the call: the first chunk may arrive
    // before the answer.
    const std::optional<User> stored = co_await out.guard(deps_.prefs->getUser());
    session_ =
        RecordingSession{r, r.id ? requestId : std::string(), responseId,
                         stored ? std::optional<std::string>(stored->username) : std::nullopt, out.state().onGoingDay};
    // Set before the call, because an error may come in before the answer and must be able to
    // switch it off again. failedWhileStarting_ is cleared at the same point, so that only an
    // error from this start can set it.
    setRecording(true);
    failedWhileStarting_ = false;
    // The map carries the tokens: only the answer is logged.
    auto call = deps_.recorder("startRecording", EncodableValue(std::move(args)));
    EncodableValue answer;
    try {
      answer = co_await out.guard(std::move(call));
    } catch (...) {
      // The flag was raised in advance, so a call that fails has to lower it, or later starts
      // would be ignored.
      if (!out.isClosed()) setRecording(false);
      throw;
    }
    log().d("startRecording answered: " + valueText(answer));
    const auto* started = answer.getIf<std::string>();
    if (!started || *started != "started") {
      setRecording(false);
      throw std::runtime_error("the recorder did not start (answer \"" + valueText(answer) + "\")");
    }
    // An error reported before the answer has already stopped the recording.
    if (failedWhileStarting_) throw std::runtime_error("the recorder reported an error while starting");
    out(out.state().copyWith({.result = Result::success}));
    // The headset is watched only when the request demands it and the dialog named a microphone,
    // as the watch looks for that id in the device list.
    if (headphones && !choice->micDeviceId.empty()) startHeadphoneMonitoring(choice->micDeviceId);
    if (r.hasTasks == true && responseId)
      add(FetchRequestsTask{*responseId, graph ? graph->ongoingDay.value_or(1) : 1});
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& ex) {
    log().e(std::string("Recording start failed: ") + ex.what());
    if (deps_.track)
      deps_.track("Recording start failed", recorderProps({{"request_id", requestId}, {"error", ex.what()}}));
    out(out.state().copyWith({.result = Result::error}));
  }
}

// ---------------------------------------------------------------------------------------------
// Recorder events

QCoro::Task<> PlaytestDetailsBloc::onRecorderEvent(std::string method, EncodableValue arguments) {
  if (isClosed()) co_return;
  // Null when the arguments are not a map, which field() accepts. The arguments are taken by
  // value, so this pointer stays good while onChunkReady waits. A method name that matches no
  // branch is ignored.
  const auto* map = arguments.getIf<EncodableMap>();
  if (method == "onStart") {
    const PlaytestRequestDetail r = session_                                        ? session_->request
                                    : state().response && state().response->request ? *state().response->request
                                                                                    : PlaytestRequestDetail{};
    add(WindowsOpenGameEvent{r.apkPath.value_or(""), r.apkExtLink.value_or(""), r.conceptTestUrl.value_or(""),
                             isSession(r, SessionType::conceptTest)});
  } else if (method == "onPause") {
    add(RecordingPausedEvent{});
  } else if (method == "onResume") {
    add(RecordingResumedEvent{});
  } else if (method == "onMicLevel") {
    const double level = arguments.getIf<double>() ? arguments.as<double>()
                         : intOf(&arguments)       ? double(*intOf(&arguments))
                                                   : 0.0;
    if (deps_.micLevels) deps_.micLevels->add(level);
  } else if (method == "onTaskComplete") {
    const auto taskId = intOf(field(map, "taskId"));
    const auto completedAt = intOf(field(map, "completedAt"));
    log().d("Task completed on the overlay: " + std::to_string(taskId.value_or(0)));
    // The session's response wins over the loaded one, so that the task is credited to the
    // recording it was done in. Without a response id or a task id nothing is submitted.
    const std::optional<int64_t> responseId =
        session_ && session_->responseId ? session_->responseId : state().responseId();
    if (responseId && taskId) add(SubmitRequestTask{*taskId, *responseId, completedAt.value_or(0)});
  } else if (method == "onChunkReady") {
    co_await onChunkReady(map);
  } else if (method == "onComplete") {
    setRecording(false);
    stopHeadphoneMonitoring();
  } else if (method == "onHeadphoneWarningResume") {
    fireAndForget("resumeRecording");
    // headphoneTick ends its watch when it pauses but keeps the microphone id, so the watch can
    // start anew here. After stopHeadphoneMonitoring the id is gone and only the resume is sent.
    if (micDeviceId_) startHeadphoneMonitoring(*micDeviceId_);
  } else if (method == "onError") {
    onRecorderError(map);
  } else if (method == "onEncoderStalled") {
    const int64_t chunkIndex = intOf(field(map, "chunkIndex")).value_or(0);
    log().w("[onEncoderStalled] the encoder of chunk " + std::to_string(chunkIndex) + " was replaced");
    add(EncoderStalledEvent{chunkIndex});
  } else if (method == "onRecordingGap") {
    const RecordingGapEvent gap{intOf(field(map, "atMs")).value_or(0), intOf(field(map, "pictureMs")).value_or(0),
                                intOf(field(map, "soundMs")).value_or(0)};
    log().w("[onRecordingGap] at " + std::to_string(gap.atMs) + " ms: " + std::to_string(gap.pictureMs) +
            " ms of picture and " + std::to_string(gap.soundMs) + " ms of sound not kept");
    add(gap);
  } else if (method == "trackSegmentEvent") {
    const auto* name = field(map, "eventName");
    // A name that was found also proves that map is not null, which the loop below relies on.
    if (!name || !name->is<std::string>() || !deps_.track) co_return;
    ordered_json props = ordered_json::object();
    for (const auto& [k, v] : *map) {
      if (k != "eventName") props[k] = toJson(v);
    }
    deps_.track(name->as<std::string>(), std::move(props));
  }
}

void PlaytestDetailsBloc::onRecorderError(const EncodableMap* map) {
  const auto* code = field(map, "errorCode");
  const auto* reason = field(map, "reason");
  log().e("Recorder error " + (code ? valueText(*code) : std::string()) + ": " +
          (reason ? valueText(*reason) : std::string()));
  if (deps_.track)
    deps_.track("Recording error", recorderProps({{"error_code", code ? toJson(*code) : ordered_json()},
                                                  {"reason", reason ? toJson(*reason) : ordered_json()}}));
  setRecording(false);
  // starting_ is still set while startRecording waits for the recorder's answer. This then makes
  // it throw after the answer, even if that was "started", instead of reporting success. For an
  // error in a running recording the value is false.
  failedWhileStarting_ = starting_;
  fireAndForget("stopRecording");
  if (!deps_.showErrorToast) return;
  if (code && intOf(code) == kRecorderErrorDiskFull)
    deps_.showErrorToast(
        "The recording stopped because the disk is full. What was recorded so far is kept and will be uploaded.");
  else
    deps_.showErrorToast("Recording could not start. Please try again.");
}

// Accepts a chunk only at a fixed depth under the recordings folder. With root R,
// R/s1/upload_queue/c0.mp4 passes; R/s1/c0.mp4 fails on the folder name and
// R/a/s1/upload_queue/c0.mp4 on the root. A missing root or a path that can't be resolved gives
// false.
bool PlaytestDetailsBloc::isQueueableChunk(const std::string& path) const {
  namespace fs = std::filesystem;
  const std::string rootText = deps_.recordingsDir.empty() ? platform::recordingsDir() : deps_.recordingsDir;
  if (rootText.empty()) return false;
  std::error_code ec;
  // weakly_canonical resolves links and ".." and tolerates a tail that doesn't exist, so both
  // sides are compared in the same form and the depth is counted on the resolved path, not on its
  // spelling.
  const fs::path root = fs::weakly_canonical(rootText, ec);
  if (ec) return false;
  const fs::path chunk = fs::weakly_canonical(path, ec);
  if (ec || !chunk.has_parent_path() || chunk.parent_path().filename() != "upload_queue") return false;
  // <recordings>/<session>/upload_queue/<chunk>
  return chunk.parent_path().parent_path().parent_path() == root;
}

// Checks come before any bookkeeping: a chunk without a path or outside the queues leaves the
// running start time alone. The map belongs to onRecorderEvent, whose frame waits for this
// coroutine, so the pointer holds until the end.
QCoro::Task<> PlaytestDetailsBloc::onChunkReady(const EncodableMap* map) {
  const auto* pathValue = field(map, "chunkPath");
  const int64_t chunkIndex = intOf(field(map, "chunkIndex")).value_or(0);
  const auto* finalValue = field(map, "isFinal");
  const bool isFinal = finalValue && finalValue->is<bool>() ? finalValue->as<bool>() : true;
  int64_t durationMs = intOf(field(map, "durationMs")).value_or(0);
  if (durationMs < 0) {
    log().w("[onChunkReady] negative duration " + std::to_string(durationMs) + " counted as 0");
    durationMs = 0;
  }
  const std::string path = pathValue && pathValue->is<std::string>() ? pathValue->as<std::string>() : std::string();
  log().d("[onChunkReady] path=" + path + " durationMs=" + std::to_string(durationMs) +
          " isFinal=" + (isFinal ? "true" : "false"));
  if (path.empty()) co_return;
  if (!isQueueableChunk(path)) {
    log().e("[onChunkReady] refused a chunk outside the recordings' upload queues: " + path);
    co_return;
  }
  const int64_t chunkStart = nextChunkRecordStartAt_;
  // Each chunk starts where the one before ended, rounded to whole seconds: a start of 1000 and
  // 60400 ms give 1060, and 1500 ms would add 2. The sum is moved before the first wait, so a
  // chunk that arrives meanwhile gets the right start, and before the session check, so one that
  // can't be queued still takes up its time.
  nextChunkRecordStartAt_ += std::llround(static_cast<double>(durationMs) / 1000.0);
  log().d("[onChunkReady] chunk start " + std::to_string(chunkStart) + ", next " +
          std::to_string(nextChunkRecordStartAt_));
  if (!session_ || session_->requestId.empty() || !session_->responseId) {
    log().w("[onChunkReady] no active request/response — cannot queue " + path);
    co_return;
  }
  co_await enqueueChunk(*session_, chunkIndex, path, durationMs, isFinal, chunkStart);
}

// Saves the record, reports a final chunk, readies the cloud storage and only then queues the
// upload, so that a stop in between leaves a record to resume from. The session is a copy, because
// a new recording may replace session_ during the waits.
QCoro::Task<> PlaytestDetailsBloc::enqueueChunk(RecordingSession session, int64_t chunkIndex, std::string path,
                                                int64_t durationMs, bool isFinal, int64_t recordStartAt) {
  // Everything this needs is copied before the first wait: the holder may close meanwhile.
  SharedPrefsHelper* prefs = deps_.prefs;
  UploadService* uploads = deps_.uploads;
  // The flag is shared and outlives the holder. Each wait is followed by a look at it before a
  // member is touched; prefs and uploads are plain pointers and must live longer than these waits.
  const std::shared_ptr<bool> open = open_;
  // Made once and reused for the record, the notification and the queue, since a second call could
  // fall into another second and give another key.
  const std::string key = chunkStorageKey(session.request.game ? session.request.game->name : std::nullopt,
                                          session.username, epochNow(), chunkIndex);
  const std::string duration = common_utils::formatDurationForUploads(std::chrono::milliseconds(durationMs));
  const int64_t responseId = *session.responseId;
  // Named before the wait: g++ 12 mishandles temporaries inside co_await.
  const std::string zero = "0%";
  ordered_json record = {{"path", path},
                         {"uniqueId", key},
                         {"duration", duration},
                         {"startedAt", epochNow()},
                         {"recordStartAt", recordStartAt},
                         {"responseId", responseId},
                         {"requestId", session.requestId},
                         {"progress", zero}};
  try {
    auto saving = prefs->saveUpload(session.requestId, std::move(record));
    co_await std::move(saving);
  } catch (const std::exception& e) {
    // Most often a full disk. The record is in the store's memory and reaches its file with the
    // next save that succeeds; the chunk itself is on disk, so it is queued all the same.
    log().e("[onChunkReady] could not save the upload record of " + path + ", queued anyway: " + e.what());
  }
  if (!*open) co_return;
  if (isFinal) {
    if (!isSession(session.request, SessionType::multiSession)) add(UploadAndInfoTabEvent{1});
    try {
      // Thrown into the handler right below, so a missing repository, like an id that is not a
      // number or a failed request, costs a warning and the upload still goes on. A missing day is
      // sent as 0.
      if (!repository_) throw std::runtime_error("no repository");
      auto notify =
          repository_->notifyVideoUploadFailure(std::stoll(session.requestId), session.onGoingDay.value_or(0), key);
      co_await std::move(notify);
    } catch (const std::exception& e) {
      log().w(std::string("notifyVideoUploadFailure failed: ") + e.what());
    }
    if (!*open) co_return;
  }
  try {
    co_await uploads->configureCloudStorage();
    if (!*open) co_return;
  } catch (const std::exception& e) {
    // The record is stored: the start-up resumption of the next run queues it.
    log().e("[onChunkReady] cloud storage not ready, " + path + " waits for the next start: " + e.what());
    co_return;
  }
  uploads->enqueue(ordered_json{{"reqId", session.requestId},
                                {"path", path},
                                {"uniqueId", key},
                                {"duration", duration},
                                {"startedAt", recordStartAt},
                                {"recordStartAt", recordStartAt},
                                {"responseId", responseId},
                                {"requestId", session.requestId},
                                {"progress", zero}});
  add(UploadProgressEvent{0, zero, path, 0, session.requestId, false});
}

// ---------------------------------------------------------------------------------------------
// Headphone watch

void PlaytestDetailsBloc::startHeadphoneMonitoring(const std::string& micDeviceId) {
  // On a resume the argument refers to the text inside micDeviceId_ itself, so this assigns the
  // string to itself, which is allowed. Resetting micDeviceId_ before this line would leave the
  // argument dangling.
  micDeviceId_ = micDeviceId;
  ++headphoneWatch_;
  deps_.prefs->setHeadphoneStateInBackground(HeadphoneState::connected);
  scheduleHeadphonePoll();
}

void PlaytestDetailsBloc::stopHeadphoneMonitoring() {
  // Resetting the timer doesn't recall a headphoneTick that is already waiting for the device
  // list; the changed number makes it drop its answer.
  ++headphoneWatch_;
  headphonePoll_.reset();
  micDeviceId_.reset();
}

void PlaytestDetailsBloc::scheduleHeadphonePoll() {
  const uint64_t watch = headphoneWatch_;
  headphonePoll_ = clock_.singleShot(kHeadphonePoll, [this, watch] {
    if (isClosed() || !micDeviceId_ || watch != headphoneWatch_) return;
    // Armed again before the tick, so polling goes on while a device query is slow or fails. Ticks
    // can therefore overlap, and the watch number settles which may act.
    scheduleHeadphonePoll();
    headphoneTick(*micDeviceId_, watch);
  });
}

QCoro::Task<> PlaytestDetailsBloc::headphoneTick(std::string micDeviceId, uint64_t watch) {
  const std::shared_ptr<bool> open = open_;
  try {
    auto call = deps_.recorder("getAudioInputDevices", EncodableValue());
    const EncodableValue answer = co_await std::move(call);
    // The open flag is tested first: headphoneWatch_ is a member and may be read only while the
    // holder is open.
    if (!*open || watch != headphoneWatch_) co_return;
    // An answer that is not a list names no device, so the headset counts as gone; a call that
    // fails outright is no evidence either way and only skips this poll (below).
    static const EncodableList kNoDevices;
    const auto* list = answer.getIf<EncodableList>();
    bool present = false;
    for (const auto& device : list ? *list : kNoDevices) {
      const auto* id = field(device.getIf<EncodableMap>(), "id");
      present = present || (id && id->is<std::string>() && id->as<std::string>() == micDeviceId);
    }
    // The microphone is gone from the list: the recording pauses at once, on this poll.
    if (present) co_return;
    // Ends the watch before the waits below, so an overlapping tick can't pause and warn a second
    // time. micDeviceId_ stays set for the restart in onHeadphoneWarningResume.
    ++headphoneWatch_;
    headphonePoll_.reset();
    SharedPrefsHelper* prefs = deps_.prefs;
    auto recorder = deps_.recorder;
    co_await prefs->setHeadphoneState(HeadphoneState::disconnected);
    try {
      auto pausing = recorder("pauseRecording", EncodableValue());
      co_await std::move(pausing);
    } catch (const std::exception& e) {
      log().w(std::string("pauseRecording failed: ") + e.what());
    }
    if (!*open) co_return;
    fireAndForget("showHeadphoneWarning", EncodableValue(micDeviceId));
  } catch (const std::exception& e) {
    log().w(std::string("Headphone check failed: ") + e.what());
  }
}
