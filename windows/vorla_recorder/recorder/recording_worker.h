#pragma once

#include <functional>
#include <memory>

#include "windows/vorla_recorder/recorder/recording_params.h"
#include "windows/vorla_recorder/recorder/worker_event.h"

// The capture-and-encode worker of one recording, as the session controller drives it.
class RecordingWorker {
 public:
  using EventCallback = std::function<void(WorkerEventData)>;

  // Stops the worker (joins its capture thread). Must not run while its encoder thread is
  // still running: the controller keeps such a worker parked until `encoderFinished`.
  virtual ~RecordingWorker() = default;

  // Starts the capture thread and returns at once; events arrive through `callback` on the
  // worker's threads. Failures to create the thread are thrown.
  virtual void start(RecordingParams params, EventCallback callback) = 0;
  // Asks the capture thread to finish the recording and waits for it; the previous value of
  // the running flag.
  virtual bool stop() = 0;
  // Emit Paused / Resumed on the calling thread.
  virtual void pause() = 0;
  virtual void resume() = 0;
  // After a stop: the encoder thread did not end in time and was detached.
  virtual bool encoderDetached() const = 0;
  // The encoder thread has ended.
  virtual bool encoderFinished() const = 0;
  // At process exit: kills the encoder's child processes so that a detached encoder thread
  // can end.
  virtual void abortEncoder() = 0;
};

using RecordingWorkerFactory = std::function<std::unique_ptr<RecordingWorker>()>;
