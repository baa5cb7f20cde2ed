#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "windows/vorla_recorder/recorder/worker_backends.h"

// The sound that a chunk cut in mid-recording still takes after its cut. The next chunk's
// encoder cannot play the first moment of its sound at its time (its sound codec's own start
// is there), so the chunk before the cut plays it, right after its last picture, where it
// belongs in time. The audio writer writes it to the finished chunk's encoder; the finalizer
// waits for it, for a bounded time, before it finishes that chunk.
class SoundLeadOut {
 public:
  explicit SoundLeadOut(WorkerEncoder& encoder) : encoder_(&encoder) {}

  // On the audio writer's thread: one block, whose first sample belongs at `chunkPts` in the
  // finished chunk, or (no bytes) the end: no more sound comes for it.
  void write(const uint8_t* data, uint32_t bytes, int64_t chunkPts);
  // On the finalizer's thread: waits until the end was written or `wait` passed. Nothing is
  // written to the encoder after this returns.
  void close(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  WorkerEncoder* encoder_;
  bool ended_ = false;
  bool closed_ = false;
};
