#include "platform/capture/frame_source.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/capture/x11_support.h"

namespace platform::capture {
namespace detail {

// Above a recording's encoder (its ffmpeg runs at -5), whose many threads would otherwise take
// turns with this one: a screen not read in time leaves a hole in the recording.
constexpr int kReaderNice = -10;

// Wakes a grab that waits for the first buffer to come back. Shared with the frames, which may
// outlive the source.
struct BufferReturn {
  std::mutex mutex;
  std::condition_variable cond;
};

struct FrameBuffer {
  std::unique_ptr<x11::ImageGrabber> grabber;
  std::atomic<bool> inUse{false};
  std::shared_ptr<BufferReturn> returned;
  // Its pixels are resident (grabber thread only).
  bool touched = false;
  std::chrono::steady_clock::time_point readAt;
};

struct FrameSourceState {
  x11::DisplayPtr display;
  // The pointer is drawn into every picture, as it shows on the screen (grabber thread only).
  std::optional<x11::PointerReader> pointer;
  PointerImage pointerImage;
  MonitorInfo monitor;
  bool monitorSelected = false;
  std::vector<std::shared_ptr<FrameBuffer>> buffers;
  std::shared_ptr<BufferReturn> returned = std::make_shared<BufferReturn>();
  std::function<void(Frame)> onFrame;
  std::thread thread;
  std::mutex stopMutex;
  std::condition_variable stopCond;
  bool stopping = false;
  // Grabs in a row that went into the first buffer (grabber thread only).
  int firstInARow = 0;

  // Takes the first free buffer. The first one is the buffer every picture goes into while the
  // reader keeps up; the others are touched only when it falls behind, and their memory is given
  // back once the first one has served alone for about a second, so a moment's delay does not
  // hold a whole screen's worth of memory for the rest of the recording. Not sooner: a reader
  // that falls behind every few frames (a busy machine) would have the system drop and fault in
  // a whole screen's pages again each time, for both the server and us.
  bool grabAndDeliver() {
    std::shared_ptr<FrameBuffer> free;
    for (auto& buffer : buffers) {
      bool expected = false;
      if (buffer->inUse.compare_exchange_strong(expected, true)) {
        free = buffer;
        break;
      }
    }
    if (!free) return false;
    if (free != buffers.front()) {
      firstInARow = 0;
    } else if (++firstInARow == FrameSource::kReleaseAfterGrabs) {
      releaseSpareBuffers();
    }
    free->touched = true;
    // Memory the server has not written to yet is filled before the clock starts: the picture
    // is timed by its own read alone.
    if (!free->grabber->fillIfCold()) {
      free->inUse.store(false);
      return false;
    }
    const auto before = std::chrono::steady_clock::now();
    if (!free->grabber->grab()) {
      free->inUse.store(false);
      return false;
    }
    free->readAt = before + (std::chrono::steady_clock::now() - before) / 2;
    if (pointer && pointer->read(pointerImage)) free->grabber->drawPointer(pointerImage);
    Frame frame;
    frame.buffer_ = std::move(free);
    onFrame(std::move(frame));
    return true;
  }

  void releaseSpareBuffers() {
    for (size_t i = 1; i < buffers.size(); ++i) {
      FrameBuffer& buffer = *buffers[i];
      bool expected = false;
      if (!buffer.touched || !buffer.inUse.compare_exchange_strong(expected, true)) continue;
      buffer.grabber->releasePages();
      buffer.touched = false;
      buffer.inUse.store(false);
    }
  }

  // Waits, until `deadline` at the latest, for the reader to give back the first buffer.
  void waitForFirstBuffer(std::chrono::steady_clock::time_point deadline) {
    if (buffers.empty()) return;
    const FrameBuffer& first = *buffers.front();
    std::unique_lock lock(returned->mutex);
    returned->cond.wait_until(lock, deadline, [&] { return !first.inUse.load(); });
  }

  void run(std::chrono::microseconds interval) {
    // A game loads every core while it is recorded: the screen is read on time where the user
    // may raise this thread above it (refused otherwise, and then left as it is).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kReaderNice);
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(stopMutex);
    while (!stopping) {
      lock.unlock();
      // A reader a few milliseconds late is waited for rather than given a second buffer.
      waitForFirstBuffer(std::chrono::steady_clock::now() + interval / 2);
      grabAndDeliver();
      lock.lock();
      next += interval;
      const auto now = std::chrono::steady_clock::now();
      // After a stall, start counting again instead of grabbing a burst to catch up.
      if (next < now) next = now;
      stopCond.wait_until(lock, next, [this] { return stopping; });
    }
  }
};

}  // namespace detail

Frame::Frame() = default;
Frame::Frame(Frame&& other) noexcept = default;
Frame& Frame::operator=(Frame&& other) noexcept {
  if (this != &other) {
    close();
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}
Frame::~Frame() { close(); }

int Frame::width() const { return buffer_ ? buffer_->grabber->width() : 0; }
int Frame::height() const { return buffer_ ? buffer_->grabber->height() : 0; }
size_t Frame::rowPitch() const { return buffer_ ? buffer_->grabber->rowPitch() : 0; }
const uint8_t* Frame::row(int y) const { return buffer_ ? buffer_->grabber->row(y) : nullptr; }
std::chrono::steady_clock::time_point Frame::readAt() const {
  return buffer_ ? buffer_->readAt : std::chrono::steady_clock::time_point{};
}

void Frame::close() {
  if (!buffer_) return;
  const std::shared_ptr<detail::BufferReturn> returned = buffer_->returned;
  buffer_->inUse.store(false);
  buffer_.reset();
  if (returned) {
    std::lock_guard lock(returned->mutex);
    returned->cond.notify_all();
  }
}

FrameSource::FrameSource() : FrameSource(Options{}) {}

FrameSource::FrameSource(Options options) : options_(options), state_(std::make_unique<detail::FrameSourceState>()) {}

FrameSource::~FrameSource() { stop(); }

Result FrameSource::open() {
  stop();
  state_->display = x11::openDisplay();
  return state_->display ? kOk : kErrorNoDisplay;
}

Result FrameSource::selectMonitor(uint64_t id) {
  if (!state_->display) return kErrorNoDisplay;
  const std::vector<MonitorInfo> monitors = x11::readMonitors(state_->display.get());
  const MonitorInfo* monitor = resolveMonitor(monitors, id);
  if (!monitor || monitor->width <= 0 || monitor->height <= 0) return kErrorInvalidMonitor;
  state_->monitor = *monitor;
  state_->monitorSelected = true;
  return kOk;
}

const MonitorInfo& FrameSource::monitor() const { return state_->monitor; }

Result FrameSource::start(int buffers, std::function<void(Frame)> onFrame) {
  if (!state_->display) return kErrorNoDisplay;
  if (!state_->monitorSelected) return kErrorInvalidMonitor;
  if (state_->thread.joinable() || !state_->buffers.empty() || buffers <= 0) return kErrorFail;
  for (int i = 0; i < buffers; ++i) {
    auto buffer = std::make_shared<detail::FrameBuffer>();
    buffer->returned = state_->returned;
    buffer->grabber = std::make_unique<x11::ImageGrabber>(state_->display.get(), state_->monitor);
    if (const Result result = buffer->grabber->create(); result != kOk) {
      for (auto& b : state_->buffers) b->grabber->detach();
      state_->buffers.clear();
      return result;
    }
    state_->buffers.push_back(std::move(buffer));
  }
  state_->pointer.emplace(state_->display.get());
  if (!state_->pointer->available()) state_->pointer.reset();
  state_->onFrame = std::move(onFrame);
  state_->stopping = false;
  if (!options_.manual) {
    try {
      state_->thread = std::thread([state = state_.get(), interval = options_.interval] { state->run(interval); });
    } catch (const std::system_error&) {
      for (auto& b : state_->buffers) b->grabber->detach();
      state_->buffers.clear();
      return kErrorFail;
    }
  }
  return kOk;
}

bool FrameSource::grabOnce() {
  if (!options_.manual || state_->buffers.empty() || !state_->onFrame) return false;
  return state_->grabAndDeliver();
}

void FrameSource::stop() {
  if (state_->thread.joinable()) {
    {
      std::lock_guard lock(state_->stopMutex);
      state_->stopping = true;
    }
    state_->stopCond.notify_all();
    state_->thread.join();
  }
  if (state_->display) {
    for (auto& buffer : state_->buffers) buffer->grabber->detach();
  }
  state_->buffers.clear();
  state_->onFrame = nullptr;
  state_->pointer.reset();
  state_->display.reset();
  state_->monitorSelected = false;
}

}  // namespace platform::capture
