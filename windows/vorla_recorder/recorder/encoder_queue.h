#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "windows/vorla_recorder/recorder/encoder_item.h"

// The queue from the capture thread to the encoder thread: frames and sound blocks in the
// order they were captured, then one Shutdown. Frames are capped by how long the oldest of them
// has waited for an encoder that is behind, and by count (the cap follows the picture size, to
// bound their memory); sound by bytes only. What does not fit is dropped and counted. On a
// machine that cannot keep up, a cap by count alone would let seconds of recording wait in
// memory, where a power cut or a kill loses them, and hold back the sound encoded with them.
class EncoderQueue {
 public:
  // One taken item and whether a backlog of at least `releaseAfterBacklog` frames has just
  // drained (its memory is worth giving back).
  struct Taken {
    EncoderItem item;
    bool backlogDrained = false;
    // A taken picture has a newer one queued behind it, and how long it waited for an encoder
    // that is behind (0 for one that waited for sound, or for an encoder that is gone).
    bool newerPictureQueued = false;
    int64_t waitedNs = 0;
  };

  EncoderQueue(int32_t maxVideoFrames, uint64_t maxAudioBytes, int32_t releaseAfterBacklog);

  // The steady clock (ns) that frames' waits are measured on, and the longest a queued frame
  // waits for an encoder that is behind: a frame captured while the oldest one queued has waited
  // longer is dropped.
  void setMaxVideoWait(std::function<int64_t()> nowNs, int64_t maxWaitNs);
  // From the encoder thread: whether the encoder now waits for sound it has not been given (a
  // microphone late with its first sound) rather than for its own work. Such a wait is no
  // backlog: the frames queued during it, and those behind them until the encoder has taken
  // them, do not age; the count cap alone bounds them.
  void setWaitingForSound(bool waiting);
  // The frames queued so far waited for an encoder that is gone (a stuck one, replaced): their
  // wait for the one that takes them counts from now.
  void restartVideoWaits();

  // The most frames held at once (at most `maxVideoFrames`).
  void setVideoCap(int32_t frames);
  int32_t videoCap() const;

  // Queues the frame; when the queue is full, or its oldest frame has waited too long, it leaves
  // `frame` as it was and returns how many frames were dropped so far (0: queued).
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
  std::function<int64_t()> nowNs_;
  int64_t maxVideoWaitNs_ = INT64_MAX;
  // Each queued frame, oldest first: when it was queued on the backlog clock, whether the
  // encoder was waiting for sound then, and whether it waited for an encoder that is gone.
  struct QueuedFrame {
    int64_t at;
    bool ofSoundWait;
    bool ofGoneEncoder;
  };
  std::deque<QueuedFrame> videoQueued_;
  bool waitingForSound_ = false;
  int32_t soundWaitFrames_ = 0;
  // The backlog clock: steady time less the time it stood still, while the encoder waited for
  // sound or frames queued during such a wait were still queued (from stillSince_, when that is
  // not kRunning).
  static constexpr int64_t kRunning = INT64_MIN;
  int64_t stillNs_ = 0;
  int64_t stillSince_ = kRunning;
  // The deepest the video backlog was since it was last empty (the taker's side).
  int32_t backlog_ = 0;
  std::atomic<bool> waiting_{false};
  std::atomic<int64_t> droppedVideoFrames_{0};
  std::atomic<int64_t> droppedAudioChunks_{0};
  std::atomic<int64_t> droppedAudioBytes_{0};
  std::atomic<int64_t> itemsDone_{0};

  // With itemMutex_ held.
  int64_t now() const { return nowNs_ ? nowNs_() : 0; }
  int64_t backlogClock(int64_t nowNs) const;
  // Starts or ends a time the backlog clock stands still, as the wait for sound requires.
  void updateBacklogClock(int64_t nowNs);
};
