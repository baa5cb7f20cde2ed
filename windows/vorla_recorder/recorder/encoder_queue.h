#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "windows/vorla_recorder/recorder/encoder_item.h"

// The queue from the capture thread to the encoder thread: frames and sound blocks in the
// order they were captured, then one Shutdown. Frames are capped by count (the cap follows
// the picture size) and sound by bytes; what does not fit is dropped and counted.
class EncoderQueue {
 public:
  // One taken item and whether a backlog of at least `releaseAfterBacklog` frames has just
  // drained (its memory is worth giving back).
  struct Taken {
    EncoderItem item;
    bool backlogDrained = false;
  };

  EncoderQueue(int32_t maxVideoFrames, uint64_t maxAudioBytes, int32_t releaseAfterBacklog);

  // The most frames held at once (at most `maxVideoFrames`).
  void setVideoCap(int32_t frames);
  int32_t videoCap() const;

  // Queues the frame; when the queue is full it leaves `frame` as it was and returns how many
  // frames were dropped so far (0: queued).
  int64_t pushVideo(CapturedFrame& frame, int64_t pts);
  void pushAudio(std::vector<uint8_t> samples, int64_t pts);
  void pushShutdown(int64_t pts);

  // Waits for the next item. While it waits, `waiting()` is true.
  Taken take();
  bool waiting() const { return waiting_.load(); }

  // Takes the sound queued ahead of the Shutdown with a time before `before` (a block that
  // crosses it is split: its head is taken, its tail keeps its place), in queue order, with
  // the number of whole items taken. `sampleRate` of interleaved s16 stereo.
  std::vector<std::pair<std::vector<uint8_t>, int64_t>> takeAudioBefore(int64_t before, int sampleRate,
                                                                        int64_t* wholeItems);

  int32_t queuedVideoFrames() const;
  int64_t droppedVideoFrames() const { return droppedVideoFrames_.load(); }
  int64_t droppedAudioChunks() const { return droppedAudioChunks_.load(); }
  int64_t droppedAudioBytes() const { return droppedAudioBytes_.load(); }
  // Items the encoder thread has finished with.
  void markDone(int64_t items) { itemsDone_.fetch_add(items); }
  int64_t itemsDone() const { return itemsDone_.load(); }

 private:
  friend class ScreenRecordWorkerProbe;  // test access to the raw queue

  const int32_t maxVideoFrames_;
  const uint64_t maxAudioBytes_;
  const int32_t releaseAfterBacklog_;

  mutable std::mutex itemMutex_;
  std::condition_variable itemCond_;
  std::deque<EncoderItem> itemQueue_;
  int32_t queuedVideoFrames_ = 0;
  uint64_t queuedAudioBytes_ = 0;
  int32_t videoQueueCap_;
  // The deepest the video backlog was since it was last empty (the taker's side).
  int32_t backlog_ = 0;
  std::atomic<bool> waiting_{false};
  std::atomic<int64_t> droppedVideoFrames_{0};
  std::atomic<int64_t> droppedAudioChunks_{0};
  std::atomic<int64_t> droppedAudioBytes_{0};
  std::atomic<int64_t> itemsDone_{0};
};
