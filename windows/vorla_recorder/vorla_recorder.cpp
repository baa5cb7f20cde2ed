/*
 * Drives one recording session at a time, from creating its folders and worker to stopping it, and
 * forwards the worker's events through one callback. Start and stop take turns on sessionMutex_;
 * pause and resume work on atomics and do not wait for it. Windows and workers are taken out of
 * their members under objectsMutex_ and closed or destroyed after the unlock. A worker's events
 * carry the generation it was started with, which tells a late worker from the current session.
 * Workers whose encoder outlives the stop are parked until a later start, stop or shutdown finds
 * them finished. The adapters at the end connect the real windows.
 */
#include "windows/vorla_recorder/vorla_recorder.h"

#include <malloc.h>

#include <thread>
#include <utility>

#include "platform/screen_awake/screen_awake.h"
#include "windows/vorla_recorder/headphone_warning_window.h"
#include "windows/vorla_recorder/overlay_window.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"
#if __has_include("windows/vorla_recorder/recorder/screen_record_worker.h")
// The engine is plain C++ and may use the word Qt reserves as a macro.
#pragma push_macro("emit")
#undef emit
#include "windows/vorla_recorder/recorder/screen_record_worker.h"
#pragma pop_macro("emit")
#endif

namespace {

constexpr const char* kTag = "Recorder";

void Log(const std::string& message) { RecorderLog(kTag, message); }

// "…/<session>/active/" → "…/<session>/".
std::u16string SessionDirOf(const std::u16string& activeDir) {
  // Removes one trailing slash, then cuts after the last one left: "a/b/active/" becomes
  // "a/b/active", whose last slash is at index 3, so the first 4 characters "a/b/" are returned.
  // Without a slash the result is empty, and the start then takes no session lock.
  std::u16string dir = activeDir;
  if (!dir.empty() && dir.back() == u'/') dir.pop_back();
  auto slash = dir.find_last_of(u'/');
  return slash == std::u16string::npos ? std::u16string() : dir.substr(0, slash + 1);
}

}  // namespace

VorlaRecorder::VorlaRecorder(Dependencies deps) : deps_(std::move(deps)) {
  // Kept apart from deps_ because setWindowActionRunner replaces it later under callbackMutex_.
  windowActionRunner_ = deps_.runWindowAction;
}

// Clears the callbacks first, so an event raised during the teardown finds none to call. The
// members are moved to locals and released after the unlock: the windows first, the current worker
// last.
VorlaRecorder::~VorlaRecorder() {
  setSegmentEventCallback(nullptr);
  setEventCallback(nullptr);
  std::shared_ptr<RecorderHeadphoneWarning> warning;
  std::shared_ptr<RecorderOverlay> overlay;
  std::vector<std::shared_ptr<RecordingWorker>> parked;
  std::shared_ptr<RecordingWorker> worker;
  {
    std::lock_guard lock(objectsMutex_);
    warning = std::move(headphoneWarning_);
    overlay = std::move(overlay_);
    parked = std::move(parkedWorkers_);
    worker = std::move(worker_);
  }
  warning.reset();
  overlay.reset();
  // The heap-allocated shared_ptr is deliberately never deleted. Its reference keeps the worker,
  // and the session lock held by the worker's deleter, until the process ends.
  for (auto& w : parked) {
    // Destroying a worker under its running encoder thread would pull the thread's state away.
    if (!w->encoderFinished()) new std::shared_ptr<RecordingWorker>(std::move(w));
  }
  parked.clear();
  worker.reset();
}

// Null before the first start and after a stop has dropped the worker, so callers test the result.
std::shared_ptr<RecordingWorker> VorlaRecorder::currentWorker() {
  std::lock_guard lock(objectsMutex_);
  return worker_;
}

std::shared_ptr<RecorderOverlay> VorlaRecorder::currentOverlay() {
  std::lock_guard lock(objectsMutex_);
  return overlay_;
}

std::shared_ptr<RecorderHeadphoneWarning> VorlaRecorder::currentWarning() {
  std::lock_guard lock(objectsMutex_);
  return headphoneWarning_;
}

void VorlaRecorder::startScreenRecording(RecordingParams params) {
  // Tested before taking sessionMutex_, which a running stop holds while it waits for the worker.
  // Without this the start would block and then begin a recording once the stop is done; instead
  // it is dropped.
  if (stopping_.load()) {
    Log("startScreenRecording ignored — a stop is still in progress");
    return;
  }
  std::lock_guard session(sessionMutex_);
  // Tested under the lock, so of two starts at the same time the second waits for the first and
  // then sees its flag.
  if (recording_.load()) {
    Log("startScreenRecording ignored — already recording");
    return;
  }
  reapParkedWorkers();

  SessionDirs dirs;
  if (deps_.createSessionDirs) dirs = deps_.createSessionDirs(params.responseId);
  // Directories and output path set by the caller are overwritten. The file name is simply
  // appended, so activeDir has to end in a slash: "s/active/" gives "s/active/chunk_000.mp4".
  params.activeDir = dirs.activeDir;
  params.uploadQueueDir = dirs.uploadQueueDir;
  params.outputPath = params.activeDir + u"chunk_000.mp4";
  const std::u16string sessionDir = SessionDirOf(params.activeDir);
  if (deps_.writeSessionMeta) deps_.writeSessionMeta(sessionDir, params);

  // Set before the worker starts. An Error raised during its start clears the flag, and setting it
  // afterwards would undo that.
  recording_ = true;
  paused_ = false;
  Log("startScreenRecording | output=" + WideToUtf8(params.outputPath));
  if (deps_.keepScreenAwake) {
    // Stored before the worker starts too, so that an early Error finds the holder and releases
    // it.
    std::shared_ptr<void> awake = deps_.keepScreenAwake();
    std::lock_guard lock(objectsMutex_);
    screenAwake_ = std::move(awake);
  }

  std::shared_ptr<RecordingWorker> next;
  if (deps_.makeWorker) {
    // The deleter below captures a copy of this lock, so it is let go only after the worker has
    // been deleted. If no worker is made, the lock ends with this block.
    std::shared_ptr<void> sessionLock;
    if (deps_.lockSession && !sessionDir.empty()) sessionLock = deps_.lockSession(sessionDir);
    if (std::unique_ptr<RecordingWorker> made = deps_.makeWorker()) {
      // The session stays locked until its worker (parked or not) is gone.
      next =
          std::shared_ptr<RecordingWorker>(made.release(), [sessionLock](RecordingWorker* worker) { delete worker; });
    }
  }
  // From here on, events of an earlier worker no longer match. For example, a first session runs
  // as 1, a stop that parks its worker raises the number to 2, and the next start uses 3; the
  // parked worker still reports with 1.
  const uint64_t generation = ++generation_;
  std::shared_ptr<RecordingWorker> previous;
  {
    std::lock_guard lock(objectsMutex_);
    // worker_ is still set here when the last session ended by its own Complete or Error, since
    // only a stop clears it. Such a worker is parked if its detached encoder still runs, otherwise
    // destroyed below, outside the lock.
    previous = std::exchange(worker_, next);
    if (previous && previous->encoderDetached() && !previous->encoderFinished()) {
      parkedWorkers_.push_back(std::move(previous));
    }
  }
  previous.reset();  // joins its capture thread, which has ended or is ending

  if (next) {
    // Called without objectsMutex_: an ending event raised inside start takes that mutex in
    // releaseScreenAwake, and std::mutex cannot be locked twice by one thread.
    next->start(params, [this, generation](WorkerEventData event) { onWorkerEvent(generation, std::move(event)); });
  } else {
    Log("startScreenRecording — no recording worker in this build");
    WorkerEventData failed;
    failed.type = WorkerEventType::Error;
    failed.errorCode = kWorkerErrorInitFailed;
    failed.reason = "Encoder init failed: no recording worker";
    // Takes the same path as a worker's own error, so the flags and the screen holder are reset.
    // It runs on this thread with sessionMutex_ held, so the event callback must not start or stop
    // a recording directly.
    onWorkerEvent(generation, std::move(failed));
  }

  std::shared_ptr<RecorderOverlay> overlay;
  if (deps_.makeOverlay) overlay = deps_.makeOverlay();
  std::shared_ptr<RecorderOverlay> oldOverlay;
  {
    std::lock_guard lock(objectsMutex_);
    // An overlay can be left over from a session that ended without a stop. It is released after
    // the unlock.
    oldOverlay = std::exchange(overlay_, overlay);
  }
  oldOverlay.reset();
  if (overlay) {
    SegmentEventCallback segment;
    {
      std::lock_guard lock(callbackMutex_);
      // The overlay gets its own copy, so a callback set later reaches only the next overlay.
      segment = segmentEventCallback_;
    }
    overlay->show([this](OverlayAction action) { onOverlayAction(action); }, std::move(segment));
  }
}

void VorlaRecorder::stopScreenRecording() {
  // The exchange lets one caller through. Others return at once without waiting, so their return
  // does not mean that the recording has ended.
  if (stopping_.exchange(true)) {
    Log("stopScreenRecording ignored — stop already in progress");
    return;
  }
  // Declared before the lock so that `stopping_` is cleared after the unlock, on every way out.
  struct ClearStopping {
    std::atomic<bool>& flag;
    ~ClearStopping() { flag = false; }
  } clearStopping{stopping_};
  std::lock_guard session(sessionMutex_);

  std::shared_ptr<RecorderHeadphoneWarning> warning;
  std::shared_ptr<RecorderOverlay> overlay;
  {
    std::lock_guard lock(objectsMutex_);
    // The windows go before the worker, whose stop can take a while; a pause or resume arriving
    // meanwhile finds no overlay to update.
    warning = std::move(headphoneWarning_);
    overlay = std::move(overlay_);
  }
  if (warning) {
    warning->close();
    warning.reset();
  }
  if (overlay) {
    overlay->hide();
    overlay.reset();
    Log("overlay hidden");
  }

  if (recording_.load()) {
    Log("stopScreenRecording — stopping worker");
    // Cleared before the wait below, so that a pause or resume from another thread returns early
    // instead of reaching a stopping worker.
    recording_ = false;
    std::shared_ptr<RecordingWorker> worker = currentWorker();
    if (worker) {
      Log("joining worker thread...");
      // The generation is still unchanged here, so a last chunk or Complete raised during this
      // call counts as the current session's and is passed on.
      worker->stop();
      if (worker->encoderDetached()) {
        Log("worker has a detached encoder thread — parking it instead of destroying");
        {
          std::lock_guard lock(objectsMutex_);
          // Parking and clearing happen under one lock, so a shutdown or destructor finds the
          // worker in exactly one place.
          parkedWorkers_.push_back(worker);
          worker_.reset();
        }
        // What it reports from now on belongs to a finished session.
        ++generation_;
        worker.reset();
      } else {
        {
          std::lock_guard lock(objectsMutex_);
          worker_.reset();
        }
        // Destroys the worker unless a pause or resume on another thread still holds a copy. It
        // comes before the trim, which can only give back memory already freed.
        worker.reset();
        // A recording passes hundreds of megabytes of frames through its threads; the allocator
        // would keep what they freed for the life of the process, and every recording added to it.
        ::malloc_trim(0);
        Log("worker stopped and destroyed");
      }
    }
    reapParkedWorkers();
  } else {
    // The session ended by its own Complete or Error. Its worker object stays in worker_ until the
    // next start or the destructor.
    Log("stopScreenRecording — overlay/timer cleaned up (worker already done)");
  }
  releaseScreenAwake();
}

// May be called twice for one session, by the ending event and by the stop; the second call finds
// a null pointer and does nothing. The holder is dropped on return, outside the lock.
void VorlaRecorder::releaseScreenAwake() {
  std::shared_ptr<void> awake;
  {
    std::lock_guard lock(objectsMutex_);
    awake = std::move(screenAwake_);
  }
  if (awake) Log("screen no longer kept awake");
}

void VorlaRecorder::pauseScreenRecording() {
  if (!recording_.load() || paused_.load()) return;
  // The test above is only a shortcut. The exchange decides between two simultaneous pauses, so
  // that one of them reaches the worker.
  if (paused_.exchange(true)) return;
  if (auto worker = currentWorker()) worker->pause();
  if (auto overlay = currentOverlay()) overlay->setPaused(true);
}

void VorlaRecorder::resumeScreenRecording() {
  if (!recording_.load() || !paused_.load()) return;
  if (!paused_.exchange(false)) return;
  if (auto worker = currentWorker()) worker->resume();
  if (auto overlay = currentOverlay()) overlay->setPaused(false);
}

void VorlaRecorder::onWorkerEvent(uint64_t generation, WorkerEventData event) {
  const bool ends = event.type == WorkerEventType::Complete || event.type == WorkerEventType::Error;
  if (generation != generation_.load()) {
    // A parked worker finishing late: its chunk is the tester's data and still goes out, but it
    // must not end or report on the session that runs now.
    if (ends) {
      Log(std::string("onWorkerEvent: ") + (event.type == WorkerEventType::Complete ? "Complete" : "Error") +
          (event.reason.empty() ? "" : " reason=" + event.reason) + " (from an earlier session, not passed on)");
      return;
    }
    // Of an earlier worker's events only ChunkReady goes on to the callback, and it leaves the
    // flags alone.
    if (event.type != WorkerEventType::ChunkReady) return;
  } else if (ends) {
    Log(std::string("onWorkerEvent: ") + (event.type == WorkerEventType::Complete ? "Complete" : "Error") +
        (event.reason.empty() ? "" : " reason=" + event.reason));
    // Reset before the callback runs, so isRecording() is already false when the application hears
    // of the end. The worker stays in worker_, because it may be the caller of this method.
    recording_ = false;
    paused_ = false;
    releaseScreenAwake();
  }
  // The copied pointer keeps the function alive if the setter replaces it during the call. The
  // call is made without callbackMutex_, so the callback may use the setters; a replaced callback
  // can still be running after the setter returns.
  std::shared_ptr<const std::function<void(WorkerEventData)>> callback;
  {
    std::lock_guard lock(callbackMutex_);
    callback = eventCallback_;
  }
  if (callback && *callback) (*callback)(std::move(event));
}

// The queued actions hold a plain `this`, so the controller has to outlive whatever the runner
// still has waiting.
void VorlaRecorder::onOverlayAction(OverlayAction action) {
  switch (action) {
    case OverlayAction::Pause:
      runWindowAction([this] { pauseScreenRecording(); });
      break;
    case OverlayAction::Resume:
      runWindowAction([this] { resumeScreenRecording(); });
      break;
    case OverlayAction::Stop:
      runWindowAction([this] { stopScreenRecording(); });
      break;
  }
}

void VorlaRecorder::runWindowAction(std::function<void()> action) {
  std::function<void(std::function<void()>)> runner;
  {
    std::lock_guard lock(callbackMutex_);
    // Copied so that the action runs without callbackMutex_. A stop run directly here can raise
    // worker events, and onWorkerEvent locks that mutex.
    runner = windowActionRunner_;
  }
  if (runner) {
    runner(std::move(action));
  } else {
    action();
  }
}

void VorlaRecorder::reapParkedWorkers() {
  std::vector<std::shared_ptr<RecordingWorker>> finished;
  {
    std::lock_guard lock(objectsMutex_);
    for (auto it = parkedWorkers_.begin(); it != parkedWorkers_.end();) {
      if ((*it)->encoderFinished()) {
        // Finished workers are only moved out here; destroying them under the lock would hold up
        // every pause, resume or window call.
        finished.push_back(std::move(*it));
        it = parkedWorkers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& worker : finished) {
    Log("reaped a parked worker (encoder thread finished)");
    worker.reset();
  }
}

void VorlaRecorder::setEventCallback(std::function<void(WorkerEventData)> callback) {
  // An empty function is stored as a null pointer, which is why onWorkerEvent tests both the
  // pointer and the function.
  auto shared = callback ? std::make_shared<const std::function<void(WorkerEventData)>>(std::move(callback)) : nullptr;
  std::lock_guard lock(callbackMutex_);
  eventCallback_ = std::move(shared);
}

void VorlaRecorder::setSegmentEventCallback(SegmentEventCallback callback) {
  std::lock_guard lock(callbackMutex_);
  segmentEventCallback_ = std::move(callback);
}

void VorlaRecorder::setWindowActionRunner(std::function<void(std::function<void()>)> runner) {
  std::lock_guard lock(callbackMutex_);
  windowActionRunner_ = std::move(runner);
}

void VorlaRecorder::setOverlayTasks(std::vector<OverlayTask> tasks, TaskCompleteCallback onTaskComplete) {
  // Without an overlay the tasks are dropped, not kept for the next one, so they have to be set
  // after the start.
  if (auto overlay = currentOverlay()) overlay->setTasks(std::move(tasks), std::move(onTaskComplete));
}

void VorlaRecorder::setOverlayVisible(bool visible) {
  if (auto overlay = currentOverlay()) overlay->setVisible(visible);
}

void VorlaRecorder::showHeadphoneWarning(const std::string& endpointId, std::function<void()> onUploadAndExit,
                                         std::function<void()> onReconnected) {
  // Pauses even if no warning can be made, and does nothing when no recording runs or it is
  // already paused.
  pauseScreenRecording();
  std::shared_ptr<RecorderHeadphoneWarning> warning;
  {
    std::lock_guard lock(objectsMutex_);
    if (!headphoneWarning_ && deps_.makeHeadphoneWarning) {
      // Created under the lock so that two calls at once share one warning. It is kept for further
      // calls until a hide or a stop takes it.
      headphoneWarning_ = deps_.makeHeadphoneWarning();
    }
    warning = headphoneWarning_;
  }
  if (!warning) return;
  // The warning's buttons run on the GUI thread; what they do (a stop, a resume) is a window
  // action like the overlay's.
  auto upload = std::make_shared<std::function<void()>>(std::move(onUploadAndExit));
  // Shared ownership keeps the callbacks alive for an action that is still queued when the warning
  // closes.
  auto reconnected = std::make_shared<std::function<void()>>(std::move(onReconnected));
  warning->show(
      endpointId,
      [this, upload] {
        runWindowAction([upload] {
          if (*upload) (*upload)();
        });
      },
      [this, reconnected] {
        runWindowAction([reconnected] {
          if (*reconnected) (*reconnected)();
        });
      });
}

// Only closes the window: the recording stays paused until resumeScreenRecording is called.
void VorlaRecorder::hideHeadphoneWarning() {
  std::shared_ptr<RecorderHeadphoneWarning> warning;
  {
    std::lock_guard lock(objectsMutex_);
    warning = std::move(headphoneWarning_);
  }
  if (warning) warning->close();
}

std::vector<RecoveredChunk> VorlaRecorder::initializeRecovery() {
  if (!deps_.initializeRecovery) return {};
  return deps_.initializeRecovery();
}

void VorlaRecorder::shutdown() {
  // Runs once; a later call returns without waiting for the first.
  if (shutDown_.exchange(true)) return;
  // Window actions raised from now on run directly on the thread that raises them.
  setWindowActionRunner(nullptr);
  // A running recording is stopped like the tester's own stop, so its last chunk is finished.
  stopScreenRecording();

  std::vector<std::shared_ptr<RecordingWorker>> parked;
  {
    std::lock_guard lock(objectsMutex_);
    // Catches a worker whose session ended by itself while its detached encoder kept running; the
    // stop above leaves it in worker_.
    if (worker_ && worker_->encoderDetached() && !worker_->encoderFinished()) {
      parkedWorkers_.push_back(std::move(worker_));
    }
    parked = std::move(parkedWorkers_);
  }
  for (auto& worker : parked) {
    if (worker->encoderFinished()) continue;
    Log("shutdown: ending the encoder of a parked worker");
    worker->abortEncoder();
    // The deadline is set anew for each parked worker, so two hung encoders at the default 5000 ms
    // can take 10 seconds in all.
    const auto deadline = std::chrono::steady_clock::now() + deps_.parkedWorkerExitWait;
    while (!worker->encoderFinished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (auto& worker : parked) {
    if (worker->encoderFinished()) {
      worker.reset();
    } else {
      Log("shutdown: a parked worker's encoder thread is still running — leaving it");
      // Leaked as in the destructor, which also keeps its session folder locked until the process
      // ends.
      new std::shared_ptr<RecordingWorker>(std::move(worker));
    }
  }
}

namespace {

// Adapts OverlayWindow to the interface the controller uses. The window is a member, so releasing
// the overlay destroys it as well.
class HostOverlay : public RecorderOverlay {
 public:
  void show(std::function<void(OverlayAction)> onAction, SegmentEventCallback onSegmentEvent) override {
    window_.show(nullptr, std::move(onAction), std::move(onSegmentEvent));
  }
  void hide() override { window_.hide(); }
  void setPaused(bool paused) override { window_.setPaused(paused); }
  void setTasks(std::vector<OverlayTask> tasks, TaskCompleteCallback onTaskComplete) override {
    window_.setTasks(std::move(tasks), std::move(onTaskComplete));
  }
  void setVisible(bool visible) override { window_.setVisible(visible); }

 private:
  OverlayWindow window_;
};

// The same adapter for the headphone warning; one object can be shown several times before it is
// closed.
class HostHeadphoneWarning : public RecorderHeadphoneWarning {
 public:
  void show(const std::string& endpointId, std::function<void()> onUploadAndExit,
            std::function<void()> onReconnected) override {
    window_.show(endpointId, std::move(onUploadAndExit), std::move(onReconnected));
  }
  void close() override { window_.close(); }

 private:
  HeadphoneWarningWindow window_;
};

}  // namespace

// Wires the real windows, worker and session folders. runWindowAction is left empty for
// setWindowActionRunner to fill in. In a build without the worker header makeWorker stays empty
// too, and a start then reports an init error.
VorlaRecorder::Dependencies VorlaRecorder::Dependencies::production() {
  Dependencies deps;
#if __has_include("windows/vorla_recorder/recorder/screen_record_worker.h")
  // One choice of H.264 encoder for the process: its ffmpeg runs cost a recording's start.
  auto probe = std::make_shared<H264EncoderProbe>();
  // The captured pointer keeps the probe alive between recordings and hands the same object to
  // each worker made here.
  deps.makeWorker = [probe]() -> std::unique_ptr<RecordingWorker> {
    FFmpegEncoderOptions encoder;
    encoder.probe = probe;
    return std::make_unique<ScreenRecordWorker>(makeProductionBackends(std::move(encoder)),
                                                ScreenRecordWorkerOptions{});
  };
#endif
  deps.makeOverlay = []() -> std::unique_ptr<RecorderOverlay> { return std::make_unique<HostOverlay>(); };
  deps.makeHeadphoneWarning = []() -> std::unique_ptr<RecorderHeadphoneWarning> {
    return std::make_unique<HostHeadphoneWarning>();
  };
  deps.createSessionDirs = &session_recovery::createSessionDirs;
  deps.writeSessionMeta = &session_recovery::writeSessionMeta;
  deps.initializeRecovery = [] { return session_recovery::initializeRecovery(); };
  deps.keepScreenAwake = []() -> std::shared_ptr<void> {
    std::shared_ptr<platform::screen_awake::Hold> hold =
        platform::screen_awake::keepAwake("Vorla", "Recording a playtest", &Log);
    Log(std::string("screen kept awake: session bus ") + (hold->inhibitedByService() ? "yes" : "no") + ", X server " +
        (hold->suspendedOnXServer() ? "yes" : "no"));
    // The conversion to shared_ptr<void> keeps the original deleter, so dropping the holder still
    // runs Hold's destructor.
    return hold;
  };
  deps.lockSession = [](const std::u16string& sessionDir) -> std::shared_ptr<void> {
    return std::make_shared<SessionLock>(SessionLock::acquire(sessionDir));
  };
  return deps;
}
