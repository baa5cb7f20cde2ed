/*
 * Carries pictures, sound and the shutdown mark to the encoder thread in one queue, in the order
 * they were pushed. Pictures are limited by number and by how long the oldest has waited, sound by
 * bytes; what goes over is counted and not queued. videoQueued_ holds one entry for each Video
 * item in itemQueue_, in the same order, with the time it was queued. Those times come from a
 * backlog clock that stands still while the encoder waits for sound, so that such a wait does not
 * look like a slow encoder. One mutex guards all of this.
 */
#include "windows/vorla_recorder/recorder/encoder_queue.h"

#include <algorithm>
#include <climits>

EncoderQueue::EncoderQueue(int32_t maxVideoFrames, uint64_t maxAudioBytes, int32_t releaseAfterBacklog)
    : maxVideoFrames_(maxVideoFrames),
      maxAudioBytes_(maxAudioBytes),
      releaseAfterBacklog_(releaseAfterBacklog),
      videoQueueCap_(maxVideoFrames) {}

void EncoderQueue::setVideoCap(int32_t frames) {
  std::lock_guard lock(itemMutex_);
  videoQueueCap_ = frames;
}

void EncoderQueue::setMaxVideoWait(std::function<int64_t()> nowNs, int64_t maxWaitNs) {
  std::lock_guard lock(itemMutex_);
  nowNs_ = std::move(nowNs);
  maxVideoWaitNs_ = maxWaitNs;
}

void EncoderQueue::setWaitingForSound(bool waiting) {
  std::lock_guard lock(itemMutex_);
  waitingForSound_ = waiting;
  // Called after the flag changed, so the clock stops or runs on from this moment.
  updateBacklogClock(now());
}

void EncoderQueue::restartVideoWaits() {
  std::lock_guard lock(itemMutex_);
  // The queued frames start their wait anew, and the mark makes take() report no wait for them.
  const int64_t clock = backlogClock(now());
  for (QueuedFrame& frame : videoQueued_) {
    frame.at = clock;
    frame.ofGoneEncoder = true;
  }
}

// Time minus all standstills, the current one included. With 20 already counted and a standstill
// since 90, it reads 100 - 20 - 10 = 70 at 100 and still 110 - 20 - 20 = 70 at 110.
int64_t EncoderQueue::backlogClock(int64_t nowNs) const {
  const int64_t still = stillSince_ == kRunning ? 0 : std::max<int64_t>(0, nowNs - stillSince_);
  return nowNs - stillNs_ - still;
}

void EncoderQueue::updateBacklogClock(int64_t nowNs) {
  // The frames queued while the encoder waited for sound are taken only once it has them; the
  // frames behind them wait for that, not for a backlog.
  const bool still = waitingForSound_ || soundWaitFrames_ > 0;
  // Acts only on a change of state, so repeated calls do not move the start of a standstill or
  // count it twice.
  if (still && stillSince_ == kRunning) {
    stillSince_ = nowNs;
  } else if (!still && stillSince_ != kRunning) {
    stillNs_ += std::max<int64_t>(0, nowNs - stillSince_);
    stillSince_ = kRunning;
  }
}

int32_t EncoderQueue::videoCap() const {
  std::lock_guard lock(itemMutex_);
  return videoQueueCap_;
}

int32_t EncoderQueue::queuedVideoFrames() const {
  std::lock_guard lock(itemMutex_);
  return queuedVideoFrames_;
}

int64_t EncoderQueue::pushVideo(CapturedFrame& frame, int64_t pts) {
  std::unique_lock lock(itemMutex_);
  const int64_t clock = backlogClock(now());
  // The new frame is the one turned away, and it is left unmoved with the caller. The result is
  // then the total dropped so far, at least 1; 0 means queued.
  if (queuedVideoFrames_ >= videoQueueCap_ ||
      (!videoQueued_.empty() && clock - videoQueued_.front().at > maxVideoWaitNs_)) {
    return droppedVideoFrames_.fetch_add(1) + 1;
  }
  videoQueued_.push_back({clock, waitingForSound_, false});
  // Counted so that the clock keeps still until these frames have been taken, even after the sound
  // has come.
  if (waitingForSound_) ++soundWaitFrames_;
  EncoderItem item;
  item.kind = EncoderItemKind::Video;
  item.video = std::move(frame);
  item.pts = pts;
  itemQueue_.push_back(std::move(item));
  ++queuedVideoFrames_;
  lock.unlock();
  itemCond_.notify_one();
  return 0;
}

void EncoderQueue::pushAudio(std::vector<uint8_t> samples, int64_t pts) {
  std::unique_lock lock(itemMutex_);
  // A block goes in whole or not at all; one that exactly reaches the limit still fits.
  if (queuedAudioBytes_ + samples.size() > maxAudioBytes_) {
    droppedAudioChunks_.fetch_add(1);
    droppedAudioBytes_.fetch_add(int64_t(samples.size()));
    return;
  }
  queuedAudioBytes_ += samples.size();
  EncoderItem item;
  item.kind = EncoderItemKind::Audio;
  item.audioSamples = std::move(samples);
  item.pts = pts;
  itemQueue_.push_back(std::move(item));
  lock.unlock();
  itemCond_.notify_one();
}

// No limit applies here: the mark must get through, behind everything pushed before it.
void EncoderQueue::pushShutdown(int64_t pts) {
  EncoderItem item;
  item.kind = EncoderItemKind::Shutdown;
  item.pts = pts;
  {
    std::lock_guard lock(itemMutex_);
    itemQueue_.push_back(std::move(item));
  }
  itemCond_.notify_one();
}

EncoderQueue::Taken EncoderQueue::take() {
  Taken taken;
  std::unique_lock lock(itemMutex_);
  if (itemQueue_.empty()) {
    waiting_.store(true);
    itemCond_.wait(lock, [this] { return !itemQueue_.empty(); });
  }
  waiting_.store(false);
  taken.item = std::move(itemQueue_.front());
  itemQueue_.pop_front();
  if (taken.item.kind == EncoderItemKind::Video) {
    // Keeps the highest count since the queue last ran out of pictures, with the one being taken
    // included. With a release limit of 5, a backlog of 6 makes backlogDrained true on the frame
    // that empties it.
    backlog_ = std::max(backlog_, queuedVideoFrames_);
    --queuedVideoFrames_;
    taken.newerPictureQueued = queuedVideoFrames_ > 0;
    if (!videoQueued_.empty()) {
      const QueuedFrame& frame = videoQueued_.front();
      // Worked out before pop_front() below, which ends the life of the entry the reference names.
      taken.waitedNs =
          frame.ofSoundWait || frame.ofGoneEncoder ? 0 : std::max<int64_t>(0, backlogClock(now()) - frame.at);
      // When the last frame queued during a sound wait leaves, the clock may run again, provided
      // that wait is over too.
      if (videoQueued_.front().ofSoundWait && --soundWaitFrames_ == 0) updateBacklogClock(now());
      videoQueued_.pop_front();
    }
    if (queuedVideoFrames_ == 0) {
      taken.backlogDrained = backlog_ >= releaseAfterBacklog_;
      backlog_ = 0;
    }
  } else if (taken.item.kind == EncoderItemKind::Audio) {
    queuedAudioBytes_ -= std::min<uint64_t>(queuedAudioBytes_, taken.item.audioSamples.size());
  }
  return taken;
}

// Takes the sound before a cut out of the queue, passing over pictures and stopping at a shutdown
// mark. `wholeItems` counts only items removed entirely; a split one stays queued with its rest
// and is not counted.
std::vector<std::pair<std::vector<uint8_t>, int64_t>> EncoderQueue::takeAudioBefore(int64_t before, int sampleRate,
                                                                                    int64_t* wholeItems) {
  constexpr int64_t kFrameBytes = 4;
  std::vector<std::pair<std::vector<uint8_t>, int64_t>> blocks;
  int64_t whole = 0;
  std::lock_guard lock(itemMutex_);
  for (auto it = itemQueue_.begin(); it != itemQueue_.end();) {
    if (it->kind == EncoderItemKind::Shutdown) break;
    if (it->kind != EncoderItemKind::Audio || it->pts >= before) {
      ++it;
      continue;
    }
    std::vector<uint8_t>& samples = it->audioSamples;
    // Turns 100-ns units into sample frames: a cut 1,000,000 units (0.1 s) after the item's start
    // gives 4410 frames at 44100 Hz, or 17640 bytes. INT64_MAX means no cut and is kept out of the
    // multiplication, which would overflow; the cap in the next line does the same for the bytes.
    const int64_t headFrames = before == INT64_MAX ? INT64_MAX : (before - it->pts) * sampleRate / 10000000;
    const auto headBytes = static_cast<uint64_t>(std::min<int64_t>(headFrames, INT64_MAX / kFrameBytes) * kFrameBytes);
    if (headBytes < samples.size()) {
      // It crosses the cut: its first part goes now, the rest stays for the next chunk.
      if (headBytes == 0) {
        // The item starts less than one sample frame before the cut, so there is nothing to split
        // off and it stays whole.
        ++it;
        continue;
      }
      blocks.emplace_back(std::vector<uint8_t>(samples.begin(), samples.begin() + headBytes), it->pts);
      samples.erase(samples.begin(), samples.begin() + headBytes);
      queuedAudioBytes_ -= std::min<uint64_t>(queuedAudioBytes_, headBytes);
      // The rest now starts later by the length of the part taken: 4410 frames at 44100 Hz move it
      // by 1,000,000 units.
      it->pts += int64_t(headBytes / kFrameBytes) * 10000000 / sampleRate;
      ++it;
      continue;
    }
    // Subtracted before the move, which empties `samples`; the min keeps the unsigned counter from
    // wrapping below zero.
    queuedAudioBytes_ -= std::min<uint64_t>(queuedAudioBytes_, samples.size());
    blocks.emplace_back(std::move(samples), it->pts);
    it = itemQueue_.erase(it);
    ++whole;
  }
  *wholeItems = whole;
  return blocks;
}
