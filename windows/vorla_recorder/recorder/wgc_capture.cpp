#include "windows/vorla_recorder/recorder/wgc_capture.h"

#include <chrono>
#include <cstring>

#include "windows/vorla_recorder/recorder/recorder_log.h"

using platform::capture::Frame;
using platform::capture::FrameSource;

struct WgcCaptureState {
  platform::capture::MonitorInfo item;
  std::mutex frameMutex;
  std::atomic<bool> hasNewFrame{false};
  Frame latestFrame;
};

namespace {

constexpr const char* kTag = "WgcCapture";
// Like the three buffers of a compositor's frame pool: one stored, one being read, one being
// filled.
constexpr int kPoolBuffers = 3;

int64_t monotonicNow100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

}  // namespace

WgcCapture::WgcCapture() : WgcCapture(std::make_shared<FrameSource>()) {}

WgcCapture::WgcCapture(std::shared_ptr<FrameSource> source) : device(std::move(source)) {}

WgcCapture::~WgcCapture() {
  stop();
  state.reset();
  device.reset();
}

HRESULT WgcCapture::init(uint64_t monitor) {
  state = std::make_unique<WgcCaptureState>();
  capturing = false;

  if (const HRESULT hr = device->open(); hr != 0) {
    RecorderLog(kTag, "createD3DDevice FAILED hr=0x" + HresultHex(hr));
    return hr;
  }
  if (const HRESULT hr = createCaptureItem(monitor); hr != 0) {
    RecorderLog(kTag, "createCaptureItem FAILED hr=0x" + HresultHex(hr));
    return hr;
  }
  startTime = monotonicNow100ns();
  if (const HRESULT hr = createFramePool(); hr != 0) {
    RecorderLog(kTag, "createFramePool FAILED hr=0x" + HresultHex(hr));
    return hr;
  }
  return 0;
}

HRESULT WgcCapture::createCaptureItem(uint64_t monitor) {
  if (const HRESULT hr = device->selectMonitor(monitor); hr != 0) return hr;
  state->item = device->monitor();
  itemSize = Size{state->item.width, state->item.height};
  return 0;
}

HRESULT WgcCapture::createFramePool() {
  const HRESULT hr = device->start(kPoolBuffers, [this](Frame frame) {
    onFrameArrived(std::move(frame));
  });
  if (hr != 0) return hr;
  capturing = true;
  return 0;
}

void WgcCapture::onFrameArrived(Frame frame) {
  if (!frame) return;
  std::lock_guard lock(state->frameMutex);
  // The frame it replaces goes back to the source for reuse.
  state->latestFrame = std::move(frame);
  state->hasNewFrame.store(true);
}

CapturedFrame WgcCapture::acquireFrame() {
  if (!state || !capturing || paused.load() || !state->hasNewFrame.load()) return {};
  std::lock_guard lock(state->frameMutex);
  if (!state->latestFrame) return {};
  state->hasNewFrame.store(false);

  CapturedFrame result;
  const int width = state->latestFrame.width();
  const int height = state->latestFrame.height();
  if (readback(state->latestFrame, width, height, result.pixels) != 0) return {};
  result.width = width;
  result.height = height;
  result.timestamp = monotonicNow100ns() - startTime;
  state->latestFrame.close();
  return result;
}

HRESULT WgcCapture::readback(const Frame& frame, int width, int height,
                             std::vector<uint8_t>& out) {
  if (!frame || width <= 0 || height <= 0) return E_FAIL;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  out.resize(rowBytes * height);
  for (int y = 0; y < height; ++y) {
    // The fourth byte is unused by the display; it becomes an opaque alpha.
    const auto* src = reinterpret_cast<const uint32_t*>(frame.row(y));
    auto* dst = reinterpret_cast<uint32_t*>(out.data() + rowBytes * y);
    for (int x = 0; x < width; ++x) dst[x] = src[x] | 0xff000000u;
  }
  return 0;
}

void WgcCapture::stop() {
  if (!state) return;
  device->stop();
  state.reset();
  capturing = false;
  paused.store(false);
}

bool WgcCapture::isCaptureAvailable() { return platform::capture::isCaptureAvailable(); }
