#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "windows/vorla_recorder/recorder/sound_lead_out.h"
#include "windows/vorla_recorder/recorder/worker_backends.h"

// A chunk cut in mid-recording, with the encoder that wrote it.
struct PendingChunk {
  std::unique_ptr<WorkerEncoder> encoder;
  std::u16string path;  // in "active"
  int32_t index = 0;
  int64_t startPts = 0;  // where it begins on the recording's time line
  int64_t durationMs = 0;
  bool stalled = false;  // cut because its encoder stopped taking input
  // The sound it still takes after its cut, waited for before it is finished; or none.
  std::shared_ptr<SoundLeadOut> leadOut;
};

// Finishes the chunks cut in mid-recording on a thread of its own, one after another in the
// order they were cut, while the next chunk already records. An abort reaches every encoder
// it holds, also the one being finished.
class ChunkFinalizer {
 public:
  // Finalizes one chunk's encoder and moves the chunk on; the encoder is reset afterwards.
  using Finish = std::function<void(PendingChunk& chunk)>;

  explicit ChunkFinalizer(Finish finish);
  ~ChunkFinalizer();

  void start();
  // Finishes what is queued, then ends the thread.
  void stop();
  void push(PendingChunk chunk);
  // Waits until every chunk handed over is finished.
  void waitUntilIdle();
  // Aborts `current` (the recording chunk's encoder), then the encoder of every chunk queued or
  // being finished, all under one lock: aborting one encoder may release another's blocked
  // finalize, and that chunk must not leave the finalizer's hands before its abort.
  void abortAll(WorkerEncoder& current);

 private:
  void loop();

  const Finish finish_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<PendingChunk> queue_;
  // The encoder being finished, for an abort to reach.
  WorkerEncoder* finalizing_ = nullptr;
  bool stop_ = false;
};
