#include "windows/vorla_recorder/recorder/sound_lead_out.h"

void SoundLeadOut::write(const uint8_t* data, uint32_t bytes, int64_t chunkPts) {
  std::lock_guard lock(mutex_);
  if (closed_ || ended_) return;
  if (bytes == 0) {
    ended_ = true;
    cond_.notify_all();
    return;
  }
  // Its sound input is open (the chunk had sound), or this is given up: a chunk that never
  // took sound does not start now.
  encoder_->writeAudioSamplesAt(data, bytes, chunkPts);
}

void SoundLeadOut::close(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  cond_.wait_for(lock, wait, [this] { return ended_; });
  closed_ = true;
}
