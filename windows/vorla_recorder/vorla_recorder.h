#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "windows/vorla_recorder/overlay_types.h"
#include "windows/vorla_recorder/recorder/recording_worker.h"
#include "windows/vorla_recorder/recorder/session_recovery.h"

using SegmentEventCallback =
    std::function<void(const std::string& eventName, const std::map<std::string, std::string>&)>;
using TaskCompleteCallback = std::function<void(int32_t taskId, int64_t completedAt)>;

// The always-on-top bar of a running recording. Every operation may be called from any thread
// and returns without waiting for the GUI thread.
class RecorderOverlay {
 public:
  virtual ~RecorderOverlay() = default;  // closes the bar
  virtual void show(std::function<void(OverlayAction)> onAction, SegmentEventCallback onSegmentEvent) = 0;
  virtual void hide() = 0;
  virtual void setPaused(bool paused) = 0;
  virtual void setTasks(std::vector<OverlayTask> tasks, TaskCompleteCallback onTaskComplete) = 0;
  // Shows the bar without activating it, or hides it; nothing when it has no window.
  virtual void setVisible(bool visible) = 0;
};

// The "reconnect your headset" countdown. Same threading rules as the overlay.
class RecorderHeadphoneWarning {
 public:
  virtual ~RecorderHeadphoneWarning() = default;  // closes it
  // Closes a warning already shown and starts again with a fresh countdown.
  virtual void show(const std::string& endpointId, std::function<void()> onUploadAndExit,
                    std::function<void()> onReconnected) = 0;
  virtual void close() = 0;
};

// The one recording session controller of the process: starts, pauses, resumes and stops the
// worker, keeps a worker whose encoder thread outlived its stop until that thread ends, shows
// the overlay and the headphone warning, and passes every worker event on.
class VorlaRecorder {
 public:
  struct Dependencies {
    std::function<std::unique_ptr<RecordingWorker>()> makeWorker;
    std::function<std::unique_ptr<RecorderOverlay>()> makeOverlay;
    std::function<std::unique_ptr<RecorderHeadphoneWarning>()> makeHeadphoneWarning;
    std::function<SessionDirs(const std::string& responseId)> createSessionDirs;
    std::function<void(const std::u16string& sessionDir, const RecordingParams&)> writeSessionMeta;
    std::function<std::vector<RecoveredChunk>()> initializeRecovery;
    // Marks a session folder as in use for as long as the returned holder (kept with the
    // session's worker) lives, so recovery leaves a session alone while it is still written.
    std::function<std::shared_ptr<void>(const std::u16string& sessionDir)> lockSession;
    // Runs an action that a window raised (pause, resume, stop). Left empty it runs on the
    // window's own thread; the host points it at the platform thread so that a stop, which
    // waits for the last chunk, never freezes the GUI thread.
    std::function<void(std::function<void()>)> runWindowAction;
    // Keeps the screen from blanking or locking for as long as the returned holder lives; held
    // while a recording runs (paused or not).
    std::function<std::shared_ptr<void>()> keepScreenAwake;
    // How long the shutdown waits for a parked worker's encoder thread after killing its
    // encoder.
    std::chrono::milliseconds parkedWorkerExitWait{5000};

    static Dependencies production();
  };

  explicit VorlaRecorder(Dependencies deps);
  ~VorlaRecorder();
  VorlaRecorder(const VorlaRecorder&) = delete;
  VorlaRecorder& operator=(const VorlaRecorder&) = delete;

  void startScreenRecording(RecordingParams params);
  void stopScreenRecording();
  void pauseScreenRecording();
  void resumeScreenRecording();
  bool isRecording() const { return recording_.load(); }

  void setEventCallback(std::function<void(WorkerEventData)> callback);
  void setSegmentEventCallback(SegmentEventCallback callback);
  // Lets the host route window actions to its platform thread (see Dependencies).
  void setWindowActionRunner(std::function<void(std::function<void()>)> runner);

  void setOverlayTasks(std::vector<OverlayTask> tasks, TaskCompleteCallback onTaskComplete);
  void setOverlayVisible(bool visible);
  void showHeadphoneWarning(const std::string& endpointId, std::function<void()> onUploadAndExit,
                            std::function<void()> onReconnected);
  void hideHeadphoneWarning();

  std::vector<RecoveredChunk> initializeRecovery();

  // At process exit, while the GUI still runs: stops a running recording, closes the windows
  // and lets parked workers end (killing a hung encoder, bounded wait). A parked worker whose
  // encoder thread still runs after that is leaked rather than destroyed under its thread.
  void shutdown();

 private:
  // Events carry the generation of the worker that raised them; only the current one may
  // change the session flags.
  void onWorkerEvent(uint64_t generation, WorkerEventData event);
  void onOverlayAction(OverlayAction action);
  void reapParkedWorkers();
  void runWindowAction(std::function<void()> action);
  void releaseScreenAwake();
  std::shared_ptr<RecordingWorker> currentWorker();
  std::shared_ptr<RecorderOverlay> currentOverlay();
  std::shared_ptr<RecorderHeadphoneWarning> currentWarning();

  Dependencies deps_;

  // The worker and the windows are shared so that a pause arriving on another thread while a
  // stop replaces them keeps its object alive for the length of its call. `objectsMutex_` only
  // guards the pointers and is never held while calling into a worker or window.
  std::mutex objectsMutex_;
  std::shared_ptr<RecordingWorker> worker_;
  std::vector<std::shared_ptr<RecordingWorker>> parkedWorkers_;
  std::shared_ptr<RecorderOverlay> overlay_;
  std::shared_ptr<RecorderHeadphoneWarning> headphoneWarning_;
  std::shared_ptr<void> screenAwake_;

  std::mutex callbackMutex_;
  std::shared_ptr<const std::function<void(WorkerEventData)>> eventCallback_;
  SegmentEventCallback segmentEventCallback_;
  std::function<void(std::function<void()>)> windowActionRunner_;

  std::atomic<bool> recording_{false};
  std::atomic<bool> paused_{false};
  std::mutex sessionMutex_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> shutDown_{false};
};
