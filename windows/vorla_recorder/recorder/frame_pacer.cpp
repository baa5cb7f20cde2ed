#include "windows/vorla_recorder/recorder/frame_pacer.h"

FramePacer::FramePacer(int fps, Write write, Recycle recycle)
    : slotPts_(10000000 / fps), write_(std::move(write)), recycle_(std::move(recycle)) {}

void FramePacer::reset() {
  nextFramePts_ = 0;
  lastFrame_.clear();
}

void FramePacer::place(CapturedFrame& picture, int64_t t) {
  // A picture early for its slot only becomes the one the next slot repeats.
  const bool early = !lastFrame_.empty() && t < nextFramePts_;
  // Slots that passed without a picture show the previous one (across a chunk cut too).
  if (!early) repeatUpTo(t);
  if (picture.source) {
    // Converted straight into the held picture, which has been written for its slots:
    // no second picture is needed for it.
    std::vector<uint8_t> converted;
    std::vector<uint8_t>& into = lastFrame_.empty() ? converted : lastFrame_;
    if (WgcCapture::convert(picture, into) && lastFrame_.empty()) {
      lastFrame_ = std::move(converted);
    }
  } else {
    hold(std::move(picture.pixels));
  }
  if (!early && !lastFrame_.empty()) {
    // The recording's first picture opens it in slot 0, and when it comes late it also
    // covers the slots up to its own time, so the picture stays in step with the sound.
    repeatUpTo(t);
    writeSlot(false);
  }
}

void FramePacer::repeatUpTo(int64_t t) { repeat(t, false); }

void FramePacer::repeat(int64_t t, bool keepLast) {
  if (lastFrame_.empty()) return;
  while (t >= nextFramePts_ + slotPts_) {
    const bool last = keepLast && t < nextFramePts_ + 2 * slotPts_;
    writeSlot(nextFramePts_ > 0 && !last);
  }
}

void FramePacer::writeSlot(bool mayOmit) {
  write_(lastFrame_, nextFramePts_, mayOmit);
  nextFramePts_ += slotPts_;
}

void FramePacer::endChunk(int64_t length) {
  // When the chunk's last frames were dropped (a full queue) or the cut came with a sound
  // block, its picture would end early and the chunk would be shorter on screen than its
  // duration. A chunk shorter than one slot still gets its picture, even one of no time at all
  // (a stop on the very tick of a cut): without one its file holds no playable picture and the
  // chunk could never be uploaded.
  // Its last slot is written even where the ones before it may be left out: the chunk's
  // picture lasts to its end.
  repeat(length, true);
  if (!lastFrame_.empty() && nextFramePts_ == 0 && length >= 0) writeSlot(false);
}

void FramePacer::hold(std::vector<uint8_t> picture) {
  recycle_(std::move(lastFrame_));
  lastFrame_ = std::move(picture);
}
