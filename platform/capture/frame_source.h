#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/capture/capture_result.h"
#include "platform/capture/monitors.h"

namespace platform::capture {

namespace detail {
struct FrameBuffer;
struct FrameSourceState;
}  // namespace detail

// One picture of a FrameSource, holding one of the source's buffers until it is closed or
// destroyed. Pixels are B, G, R and one unused byte per pixel; rows may be padded, so read
// them through row().
class Frame {
 public:
  Frame();
  Frame(Frame&& other) noexcept;
  Frame& operator=(Frame&& other) noexcept;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame();

  explicit operator bool() const { return buffer_ != nullptr; }
  int width() const;
  int height() const;
  size_t rowPitch() const;
  const uint8_t* row(int y) const;
  // When its pixels were read from the screen (the middle of the read).
  std::chrono::steady_clock::time_point readAt() const;
  // Gives the buffer back to the source so a later picture can use it.
  void close();

 private:
  friend struct detail::FrameSourceState;
  std::shared_ptr<detail::FrameBuffer> buffer_;
};

// Grabs one monitor of the X display repeatedly and hands each picture to a callback, like a
// compositor delivering frames: the callback runs on the source's own grabber thread, and a
// picture is taken only when one of the buffers is free, so a slow reader holds back at most
// the buffers it keeps. Owns one display connection (Xlib connections are not shared between
// threads here), used by the calling thread until start() and by the grabber thread after.
class FrameSource {
 public:
  struct Options {
    // Time between two grabs: 30 per second, the rate recordings are encoded at. Grabbing
    // more often only reads whole screens that the encoder then drops.
    std::chrono::microseconds interval{33333};
    // No grabber thread: pictures are taken only by grabOnce(), on the calling thread.
    bool manual = false;
  };

  // A buffer beyond the first keeps its memory until the first has taken this many pictures
  // in a row (about a second at the recording's rate).
  static constexpr int kReleaseAfterGrabs = 30;

  FrameSource();
  explicit FrameSource(Options options);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Opens the display connection.
  Result open();
  // Chooses the monitor (0 = primary) and fixes the picture size to its present size.
  Result selectMonitor(uint64_t id);
  const MonitorInfo& monitor() const;

  // Creates `buffers` picture buffers of the monitor's size and starts delivering.
  Result start(int buffers, std::function<void(Frame)> onFrame);
  // Manual mode: takes one picture now and delivers it on this thread. False when no buffer is
  // free or the grab failed.
  bool grabOnce();
  // Ends delivery (joins the grabber thread) and closes the connection. Frames still held stay
  // readable until they are closed.
  void stop();

 private:
  Options options_;
  std::unique_ptr<detail::FrameSourceState> state_;
};

}  // namespace platform::capture
