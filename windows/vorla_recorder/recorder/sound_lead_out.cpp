#include "windows/vorla_recorder/recorder/sound_lead_out.h"

void SoundLeadOut::write(const uint8_t* data, uint32_t bytes, int64_t chunkPts) {
  std::lock_guard lock(mutex_);
  if (closed_ || ended_) return;
  if (bytes == 0) {
    ended_ = true;
    cond_.notify_all();
    return;
  }
  // A chunk whose encoder never opened its sound input (it took no picture) takes none now:
  // the rest is not waited for, each block would hold up the next chunk's sound.
  if (encoder_->writeAudioSamplesAt(data, bytes, chunkPts) == S_FALSE) {
    ended_ = true;
    cond_.notify_all();
  }
}

void SoundLeadOut::close(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  cond_.wait_for(lock, wait, [this] { return ended_; });
  closed_ = true;
}
