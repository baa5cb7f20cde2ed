/*
 * Turns events into successive playtest states: the constructor binds each event type to a
 * coroutine handler, and a handler emits copies of the current state as its awaited calls finish.
 * Loading runs as a chain, from InitEvent through PlaytestDetailsDataEvent to FetchRequestsTask,
 * each step adding the next. Upload reports arrive by signal and are turned into events too, so
 * they change the state through the same handlers. Handlers can overlap at their awaits, so values
 * that others may change are read from the state again after an await. Closing ends the signal
 * connection and the timers before the base class closes.
 */
#include "app/playtest/playtest_details_bloc.h"

#include <algorithm>
#include <cstdio>

#include "app/utils/logger.h"

using nlohmann::ordered_json;

namespace {

common_utils::Logger& log() { return common_utils::logger(); }

// Parses the leading number and ignores what follows it, so "12.5 KB" gives 12.5. Empty,
// non-numeric or out-of-range text makes stod throw and yields 0, so a malformed report cannot
// stop the caller.
double number(const std::string& text) {
  try {
    size_t used = 0;
    const double v = std::stod(text, &used);
    return used > 0 ? v : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// std::to_string writes six decimals. The trailing zeros go, but one digit stays after the point:
// 12.5 becomes "12.500000" and then "12.5", while 50 ends as "50." and gets its zero back as
// "50.0".
std::string speedText(double speed) {
  std::string t = std::to_string(speed);
  while (t.size() > 1 && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t += '0';
  return t;
}

// Addresses from the service are opened only as web pages: any other scheme could start a
// program through its handler.
bool isWebAddress(const QUrl& url) {
  // QUrl gives the scheme in lower case, so an address typed in capitals matches as well. The host
  // test turns away addresses that have a web scheme but name no server.
  return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
         !url.host().isEmpty();
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string clockText(int64_t ms) {
  // Negative times count as 0 and part seconds are cut off, not rounded: 65,900 ms is 65 s and
  // reads "1:05", and 3,725,000 ms reads "1:02:05".
  const int64_t s = std::max<int64_t>(0, ms) / 1000;
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  }
  return text;
}

// Whole seconds, at least one.
std::string secondsText(int64_t ms) {
  // Adding 500 rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2. A gap below half
  // a second would round to 0, so the lower bound reports it as "1 second".
  const int64_t s = std::max<int64_t>(1, (ms + 500) / 1000);
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Picks the wording by what was lost: sound alone, picture alone, or both. With atMs 65000,
// pictureMs 2400 and soundMs 0 the tester reads that the recording fell behind at 1:05 and that 2
// seconds of picture could not be kept, though the sound was.
std::string recordingGapNotice(const RecordingGapEvent& e) {
  // Sound alone: a microphone that delivered more than the time that passed.
  if (e.pictureMs <= 0 && e.soundMs > 0) {
    return "At " + clockText(e.atMs) + ", " + secondsText(e.soundMs) +
           " of sound could not be kept (the picture was). The recording goes on.";
  }
  std::string text = "The computer could not keep up with the recording at " + clockText(e.atMs) + ": " +
                     secondsText(e.pictureMs) + " of picture";
  text += e.soundMs > 0 ? " and " + secondsText(e.soundMs) + " of sound could not be kept"
                        : " could not be kept (the sound was)";
  return text + ". The recording goes on.";
}

}  // namespace

// The clock is chosen from deps_, not from the moved-from parameter. This relies on deps_ being
// declared before clock_ in the class, because members are initialised in declaration order.
PlaytestDetailsBloc::PlaytestDetailsBloc(Dependencies deps, QObject* parent)
    : Bloc<PlaytestDetailsState>(PlaytestDetailsState{}, parent),
      deps_(std::move(deps)),
      clock_(deps_.clock ? *deps_.clock : Clock::system()) {
  // These two are used without a null check from here on, so construction fails at once when
  // either is absent.
  if (!deps_.prefs || !deps_.uploads)
    throw std::logic_error("the playtest controller needs the store and the upload queue");
  // The upload repository is fetched once and kept for the controller's life, whereas the homepage
  // repository is asked for anew at each use.
  repository_ = deps_.uploadRepository ? deps_.uploadRepository() : nullptr;
  // Only the detail load is restartable: a newer load makes an older one's emits stale.
  on<InitEvent>([this](const InitEvent& e, Emit out) { return init(e, out); });
  // Reloads can come in quick succession, for instance from refreshAfterSubmit, and the answer of
  // an older one must not replace that of a newer one.
  on<PlaytestDetailsDataEvent>(
      [this](const PlaytestDetailsDataEvent& e, Emit out) { return playtestDetailsData(e, out); },
      bloc::Transformer::restartable);
  on<UploadProgressEvent>([this](const UploadProgressEvent& e, Emit out) { return onUploadProgress(e, out); });
  on<UploadStartEvent>([this](const UploadStartEvent& e, Emit out) { return onUploadStart(e, out); });
  on<UpdateOnGoingDayEvent>([](const UpdateOnGoingDayEvent& e, Emit out) -> QCoro::Task<> {
    out(out.state().copyWith({.onGoingDay = e.day}));
    co_return;
  });
  on<FetchRequestsTask>([this](const FetchRequestsTask& e, Emit out) { return onFetchRequestTask(e, out); });
  on<SubmitRequestTask>([this](const SubmitRequestTask& e, Emit out) { return onSubmitRequestTask(e, out); });
  on<WindowsOpenGameEvent>([this](const WindowsOpenGameEvent& e, Emit out) { return openGameWindows(e, out); });
  on<UploadAndInfoTabEvent>([](const UploadAndInfoTabEvent& e, Emit out) -> QCoro::Task<> {
    out(out.state().copyWith({.tabIndex = e.index}));
    co_return;
  });
  on<SetTimeZoneEvent>([this](const SetTimeZoneEvent& e, Emit out) { return onSetTimeZone(e, out); });
  on<SlowNetworkEvent>([this](const SlowNetworkEvent& e, Emit out) { return onSlowNetwork(e, out); });
  // The event counts chunks from 0 and the tester reads parts from 1, so index 2 is shown as part
  // 3.
  on<EncoderStalledEvent>([](const EncoderStalledEvent& e, Emit out) -> QCoro::Task<> {
    out(out.state().copyWith({.recorderNotice = "The recorder stopped responding in part " +
                                                std::to_string(e.chunkIndex + 1) +
                                                " and was restarted: a few seconds of picture may be missing there. "
                                                "The recording goes on."}));
    co_return;
  });
  on<RecordingGapEvent>([](const RecordingGapEvent& e, Emit out) -> QCoro::Task<> {
    out(out.state().copyWith({.recorderNotice = recordingGapNotice(e)}));
    co_return;
  });
  // Pausing changes only this flag. isRecording stays as it is, since a paused recording has not
  // ended.
  on<RecordingPausedEvent>([](const RecordingPausedEvent&, Emit out) -> QCoro::Task<> {
    out(out.state().copyWith({.isRecordingPaused = true}));
    co_return;
  });
  on<RecordingResumedEvent>([](const RecordingResumedEvent&, Emit out) -> QCoro::Task<> {
    out(out.state().copyWith({.isRecordingPaused = false}));
    co_return;
  });
  on<StartRecordingEvent>([this](const StartRecordingEvent& e, Emit out) { return onStartRecording(e, out); });
  // The handler holds its own reference to the open flag, so a call that comes after the
  // controller is gone reads the flag, finds it false and does not touch `this`.
  if (deps_.listenRecorder)
    deps_.listenRecorder([this, open = open_](std::string method, engine::EncodableValue arguments) -> QCoro::Task<> {
      if (*open) co_await onRecorderEvent(std::move(method), std::move(arguments));
    });
  uploadSubscription_ = connect(deps_.uploads, &UploadService::progressStream, this,
                                [this](const UploadProgressUpdate& u) { onUploadUpdate(u); });
}

// The controller may already have been closed by its owner, so the steps of close() must tolerate
// a second run. Inside a destructor the virtual call resolves to this class's own version.
PlaytestDetailsBloc::~PlaytestDetailsBloc() { close(); }

// Silences the sources of new events first: the upload signal, the delayed refresh and the
// headphone poll. The flag turns false before the base closes, so work resuming outside a handler
// can see that it must stop.
void PlaytestDetailsBloc::close() {
  disconnect(uploadSubscription_);
  refreshTimer_.reset();
  *open_ = false;
  headphonePoll_.reset();
  Bloc<PlaytestDetailsState>::close();
}

// The break starts when the criteria of the day before the ongoing one were met. For ongoing day 3
// the entry "2" is looked up; if it was met at 1000, the break is 600 and the service's time is
// 1300, then 300 of 600 have passed and 300 remain. Playtests that are not multi-session have no
// break.
int64_t PlaytestDetailsBloc::breakTime(const PlaytestItem& item, const PlaytestStatusResponse& graph) {
  if (!item.request || !item.request->sessionType || item.request->sessionType->value != SessionType::multiSession)
    return 0;
  // Without an ongoing day, day 2 is assumed, so the break is measured from day 1.
  const int64_t day = graph.ongoingDay.value_or(2);
  int64_t met = 0;
  if (graph.dayWise) {
    const std::string previous = std::to_string(day - 1);
    for (const auto& [key, data] : *graph.dayWise)
      if (key == previous) met = data.criteriaMetAt.value_or(0);
  }
  const int64_t brk = item.request->sessionBreak.value_or(0);
  const int64_t now = graph.currentTimeInUtc.value_or(0);
  if (now - met < brk) return std::max<int64_t>(0, met + brk - now);
  return 0;
}

// With no request loaded there is nothing to look up, so the answer is an empty object and the
// store is not read.
QCoro::Task<ordered_json> PlaytestDetailsBloc::storedUploads(std::optional<int64_t> requestId) {
  if (!requestId) co_return ordered_json::object();
  co_return co_await deps_.prefs->getAllUploads(std::to_string(*requestId));
}

// Takes no Emit, so it can be called outside an event handler. The member is always updated, but a
// state goes out only when the shown flag differs, which spares listeners a repeated one.
void PlaytestDetailsBloc::setRecording(bool running) {
  recording_ = running;
  if (state().isRecording != running) emitState(state().copyWith({.isRecording = running}));
}

// Tells the tester and changes the route, each only if its callback is set. It emits no state;
// that is left to the caller.
void PlaytestDetailsBloc::goHome() {
  // The tester is told why the playtest they chose is not what they see.
  if (deps_.showErrorToast) deps_.showErrorToast(std::string(kCannotOpenMessage));
  // On the home tab: the shell must not open these details again.
  if (deps_.replaceRoute)
    deps_.replaceRoute("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", "Homepage"}, {"initialTabIndex", 0}});
}

// ---------------------------------------------------------------------------------------------

QCoro::Task<> PlaytestDetailsBloc::init(const InitEvent& e, Emit out) {
  // A first load or a reload of the same request keeps the fields already shown and only marks
  // them as loading, so a reload does not blank the screen.
  const auto loaded = out.state().requestId();
  if (!loaded || *loaded == e.requestId) {
    out(out.state().copyWith({.result = Result::loading}));
  } else {
    // Another request: its own fields start over, the game window's flag with them (it only
    // holds back the overview that a multi-day playtest opens by itself), while the pause
    // belongs to the session that may still be recording the previous request.
    PlaytestDetailsState fresh;
    fresh.isRecordingPaused = out.state().isRecordingPaused;
    fresh.isRecording = out.state().isRecording;
    out(fresh);
  }
  const std::string id = std::to_string(e.requestId);
  const std::optional<bool> taskEnabled = co_await out.guard(deps_.prefs->isTaskEnabled(id));
  // Starts empty so that a failed read of the store still lets the details load. Closing has its
  // own catch because it must end the handler and not count as a failed read.
  ordered_json uploads = ordered_json::object();
  try {
    uploads = co_await out.guard(deps_.prefs->getAllUploads(id));
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& ex) {
    log().e(std::string("Could not read the stored uploads of request ") + id + ": " + ex.what());
  }
  Changes c{.result = Result::loading, .allUploads = uploads};
  c.isTaskEnable = taskEnabled;
  out(out.state().copyWith(c));
  // Added last, once the stored uploads and the task flag are in the state. The result stays at
  // loading until the details handler settles it.
  add(PlaytestDetailsDataEvent{e.requestId});
}

// Loads in two stages. The request itself must arrive, otherwise the tester is sent home. The
// status, submissions and stored uploads come second, and a failure there still ends with the
// request on screen.
QCoro::Task<> PlaytestDetailsBloc::playtestDetailsData(const PlaytestDetailsDataEvent& e, Emit out) {
  out(out.state().copyWith({.result = Result::loading}));
  PlaytestDetailRequestResponse answer;
  try {
    // The local shared pointer keeps the repository alive while the coroutine is suspended in the
    // call below.
    auto homepage = deps_.homepageRepository();
    answer = co_await out.guard(homepage->getPlaytestDetailById(e.requestId));
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& ex) {
    log().e(std::string("Error fetching playtest requests: ") + ex.what());
    goHome();
    out(out.state().copyWith({.result = Result::error}));
    co_return;
  }
  if (!answer.data) {
    log().e("Error fetching playtest requests: no playtest " + std::to_string(e.requestId));
    goHome();
    co_return;
  }
  const PlaytestItem item = *answer.data;
  const std::optional<int64_t> responseId = item.response ? item.response->id : std::nullopt;
  // The NDA flag is stored under the response's id, not the request's, and is written only when
  // the response has one. A present ndaApprovedId counts as signed.
  if (item.response && item.response->id)
    co_await out.guard(deps_.prefs->setNdaSignedForRequest(item.response->ndaApprovedId.has_value(),
                                                           std::to_string(*item.response->id)));
  const std::optional<User> user = co_await out.guard(deps_.prefs->getUser());
  // Status and submissions are looked up by response and user id, so without either the request is
  // shown alone, with no break and no task fetch.
  if (!user || !responseId) {
    Changes c{.result = Result::success, .response = item, .breaktime = 0};
    c.user = user;
    out(out.state().copyWith(c));
    co_return;
  }
  // Declared outside the try because the closing emit uses it too. It stays 0 when one of the
  // three reads below fails.
  int64_t breaktime = 0;
  try {
    // The reads run one after another and the state goes out only after the last, so listeners do
    // not see a new status beside old submissions.
    const PlaytestStatusResponse graph = co_await out.guard(repository_->fetchGraphData(*responseId));
    const SurveyResponse submissions = co_await out.guard(repository_->getUploads(*responseId, user->id));
    const ordered_json uploads = co_await out.guard(deps_.prefs->getAllUploads(std::to_string(e.requestId)));
    breaktime = breakTime(item, graph);
    out(out.state().copyWith({.result = Result::success,
                              .user = *user,
                              .uploadResponse = submissions,
                              .graphResponse = graph,
                              .response = item,
                              .allUploads = uploads,
                              .onGoingDay = graph.ongoingDay.value_or(0),
                              .breaktime = breaktime}));
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& ex) {
    // Shown as an error, then as a success with the request alone: the request itself loaded.
    log().e(std::string("Error fetching playtest requests: ") + ex.what());
    out(out.state().copyWith({.result = Result::error}));
  }
  if (isClosed()) co_return;
  // The day comes from the state, not from the status answer, which may have failed to arrive. In
  // that case the day of an earlier load is used, or 1 when there is none.
  add(FetchRequestsTask{*responseId, out.state().onGoingDay.value_or(1)});
  out(out.state().copyWith({.result = Result::success, .user = *user, .response = item, .breaktime = breaktime}));
}

// Sorts each queue report into events. A stuck upload is checked first and ends there, so its
// progress is neither stored nor shown. A failed one keeps its percentage but gets speed 0 and no
// slow mark.
void PlaytestDetailsBloc::onUploadUpdate(const UploadProgressUpdate& u) {
  if (isClosed()) return;
  std::string pctText = u.progress;
  // The percent sign is dropped for the number only: "45%" gives 45 for the progress value, while
  // the original text is passed on for storage and display.
  if (!pctText.empty() && pctText.back() == '%') pctText.pop_back();
  const double pct = number(pctText);
  // Text without a number reads as 0, which is below kSlowSpeedKbps and so counts as slow while
  // the upload is running. The limit itself, 50, does not.
  const double speed = number(u.speed);
  if (u.isStuck) {
    add(SlowNetworkEvent{true});
    return;
  }
  if (u.state == UploadState::uploadFailed) {
    add(UploadProgressEvent{pct, u.progress, u.path, 0, u.requestId});
    return;
  }
  // The slow-network event is added once this progress is out, so it is the one that ends up
  // shown (handlers run concurrently and would otherwise finish in either order).
  add(UploadProgressEvent{pct, u.progress, u.path, speed, u.requestId,
                          u.state == UploadState::uploading && speed < kSlowSpeedKbps});
  if (u.submitSucceeded) {
    // Not awaited: the reload does not wait for the flag.
    deps_.prefs->setHeadphoneStateInBackground(HeadphoneState::none);
    refreshAfterSubmit();
  }
}

// Reloads at once and again after kDelayedRefresh. Further submits in the meantime reload at once
// but leave the running timer alone: submits at 0 s and 5 s give reloads at 0, 5 and 8 s.
void PlaytestDetailsBloc::refreshAfterSubmit() {
  const auto loaded = state().requestId();
  if (!loaded) return;
  add(PlaytestDetailsDataEvent{*loaded});
  if (refreshPending_) return;
  refreshPending_ = true;
  refreshTimer_ = clock_.singleShot(kDelayedRefresh, [this] {
    refreshPending_ = false;
    // The request is read when the timer fires, so if the tester has moved to another playtest,
    // that one is reloaded.
    const auto now = state().requestId();
    if (!isClosed() && now) add(PlaytestDetailsDataEvent{*now});
  });
}

// Stores the progress under the chunk's owner, then shows it. The owner is the event's request id,
// else the one in the chunk's stored entry, else the loaded request. A failed write is only
// logged, so the screen still gets the progress.
QCoro::Task<> PlaytestDetailsBloc::onUploadProgress(const UploadProgressEvent& e, Emit out) {
  const auto loaded = out.state().requestId();
  // The chunk's own request gets the progress, whichever request is on screen.
  std::string owner = e.requestId;
  try {
    if (owner.empty()) {
      const auto entry = co_await out.guard(deps_.prefs->getUniqueIdForPath(e.path));
      if (entry && entry->contains("requestId")) {
        const auto& id = (*entry)["requestId"];
        // A numeric id is turned into text by dump(), 42 becoming "42". A string must be taken
        // with get, because dump() would keep its JSON quotes and the key would not match.
        owner = id.is_string() ? id.get<std::string>() : id.dump();
      }
    }
    if (owner.empty() && loaded) owner = std::to_string(*loaded);
    if (!owner.empty())
      co_await out.guard(deps_.prefs->updateProgress(owner, e.path, e.progressText, speedText(e.speed)));
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& ex) {
    log().w("Could not store the progress of " + e.path + ": " + ex.what());
  }
  ordered_json uploads = ordered_json::object();
  try {
    // Reads the request id again, because another request may have been loaded during the awaits
    // above and the list must be that of the one on screen.
    uploads = co_await out.guard(storedUploads(out.state().requestId()));
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& ex) {
    log().w(std::string("Could not read the stored uploads: ") + ex.what());
  }
  // Copied only after the last await. Progress of other paths may have been emitted in between,
  // and copies taken earlier would overwrite it with old values.
  auto progress = out.state().progress;
  auto progressText = out.state().progressText;
  auto speed = out.state().speedKbps;
  progress[e.path] = e.progress;
  progressText[e.path] = e.progressText;
  speed[e.path] = e.speed;
  out(out.state().copyWith({.result = Result::success,
                            .progress = progress,
                            .progressText = progressText,
                            .allUploads = uploads,
                            .speedKbps = speed,
                            .hasUploadStuck = false}));
  // The follow-up empties the speed map just emitted, so a slow upload keeps its percentage but
  // shows no speed.
  if (e.slow && !isClosed()) add(SlowNetworkEvent{false});
}

QCoro::Task<> PlaytestDetailsBloc::onSlowNetwork(const SlowNetworkEvent& e, Emit out) {
  // Starts from the list already shown, so a failed read of the store leaves it in place.
  ordered_json uploads = out.state().allUploads.value_or(ordered_json::object());
  if (const auto loaded = out.state().requestId()) {
    try {
      uploads = co_await out.guard(storedUploads(loaded));
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& ex) {
      log().w(std::string("Could not read the stored uploads: ") + ex.what());
    }
  }
  out(out.state().copyWith(
      {.allUploads = uploads, .speedKbps = std::map<std::string, double>{}, .hasUploadStuck = e.isStuck}));
}

// Tries the cheapest way first: the queue retries an upload it still knows. One that is already
// running only gets a notice, and one the queue does not know is rebuilt from its stored entry and
// queued again.
QCoro::Task<> PlaytestDetailsBloc::onUploadStart(const UploadStartEvent& e, Emit out) {
  const auto loaded = out.state().requestId();
  if (!loaded) co_return;
  UploadService& uploads = *deps_.uploads;
  if (!uploads.retryNow(e.path)) {
    if (uploads.isActive(e.path)) {
      if (deps_.showInfoToast) deps_.showInfoToast();
      co_return;
    }
    const auto entry = co_await out.guard(deps_.prefs->getUniqueIdForPath(e.path));
    if (!entry) {
      if (deps_.showErrorToast) deps_.showErrorToast("Something went wrong!");
      co_return;
    }
    try {
      // Must succeed before anything is queued. On failure the handler ends here, and the progress
      // shown stays as it was.
      co_await out.guard(uploads.configureCloudStorage());
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& ex) {
      log().e(std::string("Cloud storage not ready for the retry: ") + ex.what());
      co_return;
    }
    ordered_json queued = *entry;
    if (queued.contains("requestId")) {
      const auto& id = queued["requestId"];
      // Adds the id as text under a second key and leaves "requestId" as stored, whether that was
      // a number or a string.
      queued["reqId"] = id.is_string() ? id.get<std::string>() : id.dump();
    }
    uploads.enqueue(queued);
  }
  // Reached after both a retry and a new queueing, to show the path at 0% again. The request id is
  // left empty, so onUploadProgress finds the owner from the stored entry.
  add(UploadProgressEvent{0, "0%", e.path, 0, "", false});
}

QCoro::Task<> PlaytestDetailsBloc::onFetchRequestTask(const FetchRequestsTask& e, Emit out) {
  out(out.state().copyWith({.result = Result::loading}));
  try {
    const std::optional<TaskResponse> tasks = co_await out.guard(repository_->fetchRequestsTask(e.responseId, e.day));
    // A missing answer takes the same path as a failed call, so the state ends in error and does
    // not stay at loading.
    if (!tasks) throw std::runtime_error("no task list");
    // all_of is true for an empty list, so a day without tasks counts as completed.
    const bool allDone =
        std::all_of(tasks->data.begin(), tasks->data.end(), [](const Task& t) { return t.isCompleted; });
    out(out.state().copyWith({.result = Result::success, .taskResponse = *tasks, .isTaskCompleted = allDone}));
    if (deps_.recorder) {
      engine::EncodableList overlay;
      for (const Task& t : tasks->data)
        overlay.push_back(engine::EncodableMap{{"id", engine::EncodableValue(t.id)},
                                               {"title", engine::EncodableValue(t.taskTitle)},
                                               {"isCompleted", engine::EncodableValue(t.isCompleted)}});
      // Not awaited: the overlay is a convenience, the state is already out.
      [](auto recorder, engine::EncodableValue list) -> QCoro::Task<> {
        // The recorder and the list are parameters taken by value, so they live in this
        // coroutine's own frame and outlast the handler that started it. Nobody awaits the task,
        // so its errors have to be caught here.
        try {
          co_await recorder("setOverlayTasks", std::move(list));
        } catch (const std::exception& ex) {
          log().w(std::string("Failed to push tasks to overlay: ") + ex.what());
        }
      }(deps_.recorder, engine::EncodableValue(std::move(overlay)));
    }
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& ex) {
    log().e(std::string("Error fetching playtest request task: ") + ex.what());
    out(out.state().copyWith({.result = Result::error}));
  }
}

QCoro::Task<> PlaytestDetailsBloc::onSubmitRequestTask(const SubmitRequestTask& e, Emit out) {
  out(out.state().copyWith({.result = Result::loading}));
  const auto loaded = out.state().requestId();
  // Built before the call is awaited, so both the success and the error report name the request
  // that was loaded when the tester submitted.
  const ordered_json props = {{"event_type", "technical"},
                              {"request_id", loaded ? std::to_string(*loaded) : std::string()},
                              {"page", "Playtest request details"}};
  std::string failure;
  try {
    const auto answer = co_await out.guard(repository_->submitRequestsTask(e.taskId, e.completedAt));
    // The repository reports its failures as no answer: that is not a success.
    if (!answer) throw std::runtime_error("the task completion was not accepted");
    // No success is emitted here: fetching the tasks again ends the loading state and brings the
    // new completion marks with it.
    add(FetchRequestsTask{e.responseId, out.state().onGoingDay.value_or(1)});
    if (deps_.track) deps_.track("Submit task api call success", props);
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& ex) {
    failure = ex.what();
  }
  if (failure.empty()) co_return;
  if (deps_.track) deps_.track("Submit task api call error", props);
  log().e("Submit task failed: " + failure);
  out(out.state().copyWith({.result = Result::error}));
}

// The kinds of game exclude one another in this order: concept test, downloaded build, external
// link. The window flag is set before any of them is opened.
QCoro::Task<> PlaytestDetailsBloc::openGameWindows(const WindowsOpenGameEvent& e, Emit out) {
  out(out.state().copyWith({.isGameWindowOpen = true}));
  if (e.isConceptTest) {
    const QUrl url(QString::fromStdString(e.conceptTestUrl));
    // An empty address opens nothing. A refused or failed one is only logged, so the task panel is
    // still enabled below.
    if (!e.conceptTestUrl.empty()) {
      if (!isWebAddress(url))
        log().w("Concept test address refused: only web addresses are opened");
      else if (deps_.openExternalUrl && !deps_.openExternalUrl(url))
        log().w("Could not open the concept test in the browser");
    }
  } else if (!e.apkPath.empty()) {
    // A downloaded game: the tester starts it.
  } else if (!e.apkExtLink.empty()) {
    // Unlike the concept test, a refused game address throws, which leaves the handler before the
    // task panel is enabled.
    if (!isWebAddress(QUrl(QString::fromStdString(e.apkExtLink))))
      throw std::runtime_error("game address refused: only web addresses are opened");
    if (deps_.recorder) co_await out.guard(deps_.recorder("openGameUrl", engine::EncodableValue(e.apkExtLink)));
  }
  const auto loaded = out.state().requestId();
  // Not awaited.
  [](SharedPrefsHelper* prefs, std::string id) -> QCoro::Task<> {
    // The id is copied into this coroutine, but the store is held by plain pointer and must
    // outlive the write. A failed write is logged, and the panel is enabled in the state
    // regardless.
    try {
      co_await prefs->setTaskEnabledForRequest(id);
    } catch (const std::exception& ex) {
      log().w(std::string("Could not store the task panel flag: ") + ex.what());
    }
  }(deps_.prefs, loaded ? std::to_string(*loaded) : std::string());
  out(out.state().copyWith({.isTaskEnable = true}));
}

QCoro::Task<> PlaytestDetailsBloc::onSetTimeZone(const SetTimeZoneEvent& e, Emit out) {
  try {
    // Without a time zone callback an empty name is sent. The handler emits no state, so the
    // outcome shows only in the log.
    const std::string zone = deps_.timeZone ? deps_.timeZone() : std::string();
    auto homepage = deps_.homepageRepository();
    co_await out.guard(homepage->setTimeZone(e.responseId, zone));
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& ex) {
    log().e(std::string("Error in setTimeZone: ") + ex.what());
  }
}
