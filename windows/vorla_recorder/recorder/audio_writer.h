#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "windows/vorla_recorder/recorder/hresult.h"
#include "windows/vorla_recorder/recorder/sound_lead_out.h"

// Feeds the encoder's sound input on a thread of its own, so slow sound never holds up the
// pictures. Blocks are written in the order they were handed over; a block the encoder cannot
// take yet (S_FALSE) is written again after a short wait.
class AudioWriter {
 public:
  // Writes one block whose first sample belongs at `chunkPts` (100-ns units from the chunk's
  // start).
  using Write = std::function<HRESULT(const uint8_t* data, uint32_t bytes, int64_t chunkPts)>;

  AudioWriter(uint64_t maxQueuedBytes, Write write);
  ~AudioWriter();

  void start();
  // Writes what is queued, then ends the thread.
  void stop();
  // Wakes the thread (after an abort made every write fail).
  void wake();

  // Queues a block. A block that does not fit is dropped: it leaves a gap in the time stamps,
  // which the encoder fills with silence, so the sound after it keeps its place.
  void hand(std::vector<uint8_t> samples, int64_t chunkPts);
  // Queues a block for the chunk before the cut instead (`chunkPts` in that chunk), in line with
  // the others; no samples: the end of what that chunk takes.
  void handLeadOut(std::shared_ptr<SoundLeadOut> leadOut, std::vector<uint8_t> samples, int64_t chunkPts);
  // Waits until every queued block was written; after `timeout` what is still queued is given
  // up, unless `keepWaiting` (when given) says the writes are slow rather than stuck: then the
  // wait starts over.
  void drain(std::chrono::milliseconds timeout, const std::function<bool()>& keepWaiting = {});

  // Blocks dropped because the queue was full.
  int64_t dropped() const { return dropped_.load(); }

 private:
  // A sound block and where it belongs in its chunk: the current chunk, or the one before the
  // cut when `leadOut` is set.
  struct Block {
    std::vector<uint8_t> samples;
    int64_t chunkPts = 0;
    std::shared_ptr<SoundLeadOut> leadOut;
  };

  void queue(Block block);

  void loop();

  const uint64_t maxQueuedBytes_;
  const Write write_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Block> queue_;
  uint64_t queuedBytes_ = 0;
  // Counts the times the queue was given up, so a block taken out before that is not put back.
  uint64_t generation_ = 0;
  std::atomic<bool> inProgress_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> dropped_{0};
};
