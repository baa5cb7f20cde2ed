/*
 * Runs a real VorlaRecorder against a worker, overlay and headphone warning that do no real work.
 * The rig passes factories to the recorder, which owns what they make, while the rig keeps plain
 * pointers for the test. Calls from the recorder are counted in a shared ledger, and the callbacks
 * it hands over are stored so the test can fire them back. The ledger and the rig each have a
 * mutex, since calls may come from several threads.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths/paths.h"
#include "windows/vorla_recorder/recorder/recording_worker.h"
#include "windows/vorla_recorder/vorla_recorder.h"

// What happened to the fakes, shared so it outlives them.
struct FakeLedger {
  // Guards every field below. FakeRecorderRig::count() takes it for the int fields; a test reading
  // the vectors while the recorder may still be writing has to lock it itself.
  std::mutex mutex;
  int workersMade = 0;
  int workersDestroyed = 0;
  int starts = 0, stops = 0, pauses = 0, resumes = 0, aborts = 0;
  std::vector<RecordingParams> params;
  int overlaysMade = 0, overlaysDestroyed = 0, overlayShows = 0, overlayHides = 0;
  std::vector<bool> overlayPaused;
  std::vector<bool> overlayVisible;
  std::vector<std::vector<OverlayTask>> overlayTasks;
  int warningsMade = 0, warningShows = 0, warningCloses = 0;
  int awakeTaken = 0, awakeHeld = 0;  // screen-awake holds taken, and still held
};

// Emits events only from pause(), resume() and the test's own fire() calls. stop() sends none, so
// a test that needs one at that point fires it from onStop.
class FakeWorker : public RecordingWorker {
 public:
  explicit FakeWorker(std::shared_ptr<FakeLedger> ledger) : ledger_(std::move(ledger)) {
    std::lock_guard lock(ledger_->mutex);
    ledger_->workersMade++;
  }
  ~FakeWorker() override {
    std::lock_guard lock(ledger_->mutex);
    ledger_->workersDestroyed++;
  }
  void start(RecordingParams params, EventCallback callback) override {
    {
      std::lock_guard lock(ledger_->mutex);
      ledger_->starts++;
      ledger_->params.push_back(params);
    }
    // Stored outside the ledger lock, so events belong after start() has returned.
    callback_ = std::move(callback);
  }
  bool stop() override {
    {
      std::lock_guard lock(ledger_->mutex);
      ledger_->stops++;
    }
    // Set before the hook and the gate, so a test on another thread can wait for it, act while the
    // stop is in progress, and then call releaseStop().
    stopEntered = true;
    // Runs with no lock held, so the hook may fire events or read the ledger.
    if (onStop) onStop(*this);
    {
      std::unique_lock lock(gateMutex_);
      // The flag is checked under the gate's mutex, so a release that comes before the wait isn't
      // lost; with holdStop false the stop passes straight through.
      gate_.wait(lock, [this] { return !holdStop; });
    }
    return true;
  }
  void pause() override {
    {
      std::lock_guard lock(ledger_->mutex);
      ledger_->pauses++;
    }
    // Fired once the ledger lock is dropped: the callback runs on this thread, and if it led to a
    // call on another fake, that call would lock the same non-recursive mutex and hang.
    fire(WorkerEventType::Paused);
  }
  void resume() override {
    {
      std::lock_guard lock(ledger_->mutex);
      ledger_->resumes++;
    }
    fire(WorkerEventType::Resumed);
  }
  bool encoderDetached() const override { return detached; }
  bool encoderFinished() const override { return finished; }
  void abortEncoder() override {
    {
      std::lock_guard lock(ledger_->mutex);
      ledger_->aborts++;
    }
    // With finished false and finishOnAbort true, encoderFinished() turns true only after the
    // abort; with both false the encoder stays unfinished.
    if (finishOnAbort) finished = true;
  }

  void fire(WorkerEventData event) {
    // An event fired before start() has no callback and is dropped.
    if (callback_) callback_(std::move(event));
  }
  void fire(WorkerEventType type) {
    WorkerEventData event;
    event.type = type;
    fire(std::move(event));
  }
  void releaseStop() {
    // Notified under the lock: the woken stop may destroy this worker as soon as it returns.
    std::lock_guard lock(gateMutex_);
    holdStop = false;
    gate_.notify_all();
  }

  // These flags are atomic because a test may change them while the recorder reads them from
  // another thread. By default the encoder is attached and already finished.
  std::atomic<bool> detached{false};
  std::atomic<bool> finished{true};
  std::atomic<bool> finishOnAbort{false};
  std::atomic<bool> stopEntered{false};
  bool holdStop = false;  // set before the stop starts
  std::function<void(FakeWorker&)> onStop;

 private:
  std::shared_ptr<FakeLedger> ledger_;
  EventCallback callback_;
  std::mutex gateMutex_;
  std::condition_variable gate_;
};

// The test plays the user by calling the stored callbacks. It must not hold the ledger's mutex
// while doing so, as a recorder that answers with an overlay call would block on it.
class FakeOverlay : public RecorderOverlay {
 public:
  explicit FakeOverlay(std::shared_ptr<FakeLedger> ledger) : ledger_(std::move(ledger)) {
    std::lock_guard lock(ledger_->mutex);
    ledger_->overlaysMade++;
  }
  ~FakeOverlay() override {
    std::lock_guard lock(ledger_->mutex);
    ledger_->overlaysDestroyed++;
  }
  void show(std::function<void(OverlayAction)> onAction, SegmentEventCallback onSegmentEvent) override {
    std::lock_guard lock(ledger_->mutex);
    ledger_->overlayShows++;
    action = std::move(onAction);
    segment = std::move(onSegmentEvent);
  }
  void hide() override {
    std::lock_guard lock(ledger_->mutex);
    ledger_->overlayHides++;
  }
  void setPaused(bool paused) override {
    std::lock_guard lock(ledger_->mutex);
    ledger_->overlayPaused.push_back(paused);
  }
  void setTasks(std::vector<OverlayTask> tasks, TaskCompleteCallback callback) override {
    std::lock_guard lock(ledger_->mutex);
    // Each call adds a whole list, so the ledger keeps the history, while taskComplete keeps just
    // the latest callback.
    ledger_->overlayTasks.push_back(std::move(tasks));
    taskComplete = std::move(callback);
  }
  void setVisible(bool visible) override {
    std::lock_guard lock(ledger_->mutex);
    ledger_->overlayVisible.push_back(visible);
  }

  std::function<void(OverlayAction)> action;
  SegmentEventCallback segment;
  TaskCompleteCallback taskComplete;

 private:
  std::shared_ptr<FakeLedger> ledger_;
};

// Keeps the endpoint and callbacks of the latest show(); close() leaves them in place, so a test
// can still call them afterwards.
class FakeWarning : public RecorderHeadphoneWarning {
 public:
  explicit FakeWarning(std::shared_ptr<FakeLedger> ledger) : ledger_(std::move(ledger)) {
    std::lock_guard lock(ledger_->mutex);
    ledger_->warningsMade++;
  }
  void show(const std::string& endpointId, std::function<void()> onUploadAndExit,
            std::function<void()> onReconnected) override {
    std::lock_guard lock(ledger_->mutex);
    ledger_->warningShows++;
    this->endpointId = endpointId;
    upload = std::move(onUploadAndExit);
    reconnected = std::move(onReconnected);
  }
  void close() override {
    std::lock_guard lock(ledger_->mutex);
    ledger_->warningCloses++;
  }
  std::string endpointId;
  std::function<void()> upload;
  std::function<void()> reconnected;

 private:
  std::shared_ptr<FakeLedger> ledger_;
};

// A controller whose worker and windows are the fakes above; the last-made ones stay
// reachable (borrowed: the controller owns them).
struct FakeRecorderRig {
  FakeRecorderRig() : ledger(std::make_shared<FakeLedger>()) {
    VorlaRecorder::Dependencies deps;
    deps.makeWorker = [this]() -> std::unique_ptr<RecordingWorker> {
      auto worker = std::make_unique<FakeWorker>(ledger);
      // Runs before the recorder gets the worker, so settings such as holdStop are in place before
      // any stop. The hook is read at each making, so set it before the worker is made.
      if (prepareWorker) prepareWorker(*worker);
      std::lock_guard lock(mutex);
      workers.push_back(worker.get());
      return worker;
    };
    deps.makeOverlay = [this]() -> std::unique_ptr<RecorderOverlay> {
      auto overlay = std::make_unique<FakeOverlay>(ledger);
      std::lock_guard lock(mutex);
      overlay_ = overlay.get();
      return overlay;
    };
    deps.makeHeadphoneWarning = [this]() -> std::unique_ptr<RecorderHeadphoneWarning> {
      auto warning = std::make_unique<FakeWarning>(ledger);
      std::lock_guard lock(mutex);
      warning_ = warning.get();
      return warning;
    };
    // Builds path names only and creates nothing on disk: "r1" gives /tmp/sessions/r1/active/ and
    // /tmp/sessions/r1/upload_queue/. Characters are widened one by one, which suits ASCII ids.
    deps.createSessionDirs = [](const std::string& responseId) {
      std::u16string base = u"/tmp/sessions/" + std::u16string(responseId.begin(), responseId.end());
      return SessionDirs{base + u"/active/", base + u"/upload_queue/"};
    };
    deps.writeSessionMeta = [this](const std::u16string& dir, const RecordingParams&) {
      std::lock_guard lock(mutex);
      metaDirs.push_back(dir);
    };
    deps.initializeRecovery = [this] { return recovered; };
    // Captures the ledger instead of the rig, so a hold may outlive the rig and still be counted
    // on release.
    deps.keepScreenAwake = [ledger = ledger]() -> std::shared_ptr<void> {
      {
        std::lock_guard lock(ledger->mutex);
        ledger->awakeTaken++;
        ledger->awakeHeld++;
      }
      // The int is only something to point at; the deleter does the counting when the last copy
      // goes. After two holds and one release, awakeTaken is 2 and awakeHeld 1.
      return std::shared_ptr<void>(new int(0), [ledger](int* hold) {
        delete hold;
        std::lock_guard lock(ledger->mutex);
        ledger->awakeHeld--;
      });
    };
    deps.parkedWorkerExitWait = std::chrono::milliseconds(0);
    recorder = std::make_unique<VorlaRecorder>(std::move(deps));
  }

  // Workers are indexed in the order made, and null means not made yet, so a test can poll.
  // Entries stay after the recorder destroys a worker, so don't use the pointer past that point.
  FakeWorker* worker(size_t i) {
    std::lock_guard lock(mutex);
    return i < workers.size() ? workers[i] : nullptr;
  }
  FakeOverlay* overlay() {
    std::lock_guard lock(mutex);
    return overlay_;
  }
  FakeWarning* warning() {
    std::lock_guard lock(mutex);
    return warning_;
  }
  // Takes a pointer to member, as in count(&FakeLedger::starts), so one locked reader serves all
  // the counters.
  int count(int FakeLedger::*field) {
    std::lock_guard lock(ledger->mutex);
    return (*ledger).*field;
  }

  std::shared_ptr<FakeLedger> ledger;
  std::mutex mutex;
  std::vector<FakeWorker*> workers;
  FakeOverlay* overlay_ = nullptr;
  FakeWarning* warning_ = nullptr;
  std::vector<std::u16string> metaDirs;
  std::vector<RecoveredChunk> recovered;
  std::function<void(FakeWorker&)> prepareWorker;
  // Declared last so it is destroyed first: the factories and fakes may still use the members
  // above while the recorder shuts down.
  std::unique_ptr<VorlaRecorder> recorder;
};

// The recorder log of this test run.
inline std::string LogPath() { return platform::stateDir() + "vorla_recorder.log"; }
// A log that can't be opened reads as an empty string.
inline std::string ReadLog() {
  std::ifstream in(LogPath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void ClearLog() { std::ofstream(LogPath(), std::ios::trunc); }
inline int CountOccurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}
