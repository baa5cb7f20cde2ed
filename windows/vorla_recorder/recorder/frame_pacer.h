#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "windows/vorla_recorder/recorder/wgc_capture.h"

// Turns pictures that come when the screen changes into a steady stream of `fps` pictures a
// second: a slot that passes without a new picture shows the one before it. Times are 100-ns
// units from the start of the current chunk. Used by the encoder thread only.
class FramePacer {
 public:
  // A picture for the slot that starts at `slotPts`. `mayOmit`: it only repeats the picture
  // before it, and the slot is neither the chunk's first nor its last, so an encoder that keeps
  // each picture's time may be spared it (the picture before goes on showing).
  using Write = std::function<void(const std::vector<uint8_t>& picture, int64_t slotPts, bool mayOmit)>;
  // Gives a picture's memory back to the capture, whose next frame reuses it instead of
  // mapping and clearing megabytes anew.
  using Recycle = std::function<void(std::vector<uint8_t> pixels)>;

  FramePacer(int fps, Write write, Recycle recycle);

  int64_t slotPts() const { return slotPts_; }
  // Where the pictures written so far end in the current chunk: the end of the last slot.
  int64_t pictureEnd() const { return nextFramePts_; }
  // A picture has come (in this chunk or one before it), and every slot can show one.
  bool holdsPicture() const { return !lastFrame_.empty(); }
  // Forgets the held picture: a new recording starts.
  void reset();

  // Places the picture captured at `t`: the slots before it repeat the held picture, and it
  // becomes the held one (written for its own slot unless it came early for it).
  void place(CapturedFrame& picture, int64_t t);
  // Writes the held picture for every slot that ends by `t`.
  void repeatUpTo(int64_t t);
  // Ends the chunk at `length`: its last picture is held up to the end, and a chunk without a
  // picture of its own still gets one. The next chunk starts with the held picture.
  void endChunk(int64_t length);
  // The next chunk's slots count from its start.
  void startChunk() { nextFramePts_ = 0; }

 private:
  void hold(std::vector<uint8_t> picture);
  // repeatUpTo, whose slot that ends last is written whatever happens when `keepLast`.
  void repeat(int64_t t, bool keepLast);
  void writeSlot(bool mayOmit);

  const int64_t slotPts_;
  const Write write_;
  const Recycle recycle_;
  std::vector<uint8_t> lastFrame_;
  int64_t nextFramePts_ = 0;
};
