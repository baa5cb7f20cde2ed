#include "windows/vorla_recorder/recorder/wgc_capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/capture/yuv.h"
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
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

}  // namespace

WgcCapture::WgcCapture(PixelFormat format) : WgcCapture(std::make_shared<FrameSource>(), format) {}

WgcCapture::WgcCapture(std::shared_ptr<FrameSource> source, PixelFormat format)
    : device(std::move(source)), format(format) {}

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
  const HRESULT hr = device->start(kPoolBuffers, [this](Frame frame) { onFrameArrived(std::move(frame)); });
  if (hr != 0) return hr;
  capturing = true;
  return 0;
}

void WgcCapture::onFrameArrived(Frame frame) {
  if (!frame) return;
  std::lock_guard lock(state->frameMutex);
  if (paused.load()) {
    // Nothing is handed out while paused: the frames go straight back to the source instead of
    // holding its buffers, and the first picture after resuming is one taken after it.
    state->latestFrame.close();
    state->hasNewFrame.store(false);
    return;
  }
  // The frame it replaces goes back to the source for reuse.
  state->latestFrame = std::move(frame);
  state->hasNewFrame.store(true);
}

CapturedFrame WgcCapture::acquireFrame(bool deferConversion) {
  if (!state || !capturing || paused.load() || !state->hasNewFrame.load()) return {};
  CapturedFrame result;
  {
    std::lock_guard lock(state->frameMutex);
    if (!state->latestFrame) return {};
    state->hasNewFrame.store(false);
    result.source = std::move(state->latestFrame);
  }
  result.width = result.source.width();
  result.height = result.source.height();
  if (format == PixelFormat::I420) {
    result.width = (result.width + 1) & ~1;
    result.height = (result.height + 1) & ~1;
  }
  result.format = format;
  // The picture is as old as its read, not as its taking: under load the taker comes late.
  const auto readAt = result.source.readAt();
  result.timestamp =
      std::chrono::duration_cast<std::chrono::nanoseconds>(readAt.time_since_epoch()).count() / 100 - startTime;
  if (deferConversion) {
    // The taker converts into a picture of its own: a spare kept for it would only sit there
    // once it does so for good.
    {
      std::lock_guard lock(spareMutex);
      if (++deferredInARow >= kSpareIdleFrames) spare.clear();
    }
  } else {
    std::vector<uint8_t> pixels = takeSpare();
    if (!convert(result, pixels)) return {};
    result.pixels = std::move(pixels);
  }
  // Its age as it is handed over, after the conversion: the taker places the read on its own
  // clock by that, and an age taken before a conversion of tens of milliseconds would move every
  // picture of the recording that much later.
  const auto now = std::chrono::steady_clock::now();
  result.ageNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - std::min(readAt, now)).count();
  return result;
}

bool WgcCapture::convert(CapturedFrame& frame, std::vector<uint8_t>& into) {
  if (!frame.source) return false;
  const bool converted = frame.format == PixelFormat::I420
                             ? platform::capture::frameToI420(frame.source, frame.width, frame.height, into)
                             : readback(frame.source, frame.width, frame.height, into) == 0;
  frame.source.close();
  return converted;
}

HRESULT WgcCapture::readback(const Frame& frame, int width, int height, std::vector<uint8_t>& out) {
  if (!frame || width <= 0 || height <= 0) return E_FAIL;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // Every byte is written below: a recycled buffer of the right size is used as it is.
  if (out.size() != rowBytes * height) out.resize(rowBytes * height);
  // The fourth byte is unused by the display; it becomes an opaque alpha. Sixteen bytes at a
  // time: this runs over every pixel of every frame.
  using Pixels4 = uint32_t __attribute__((vector_size(16)));
  const Pixels4 opaque = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
  const size_t blocks = rowBytes / sizeof(Pixels4);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = frame.row(y);
    uint8_t* dst = out.data() + rowBytes * y;
    for (size_t b = 0; b < blocks; ++b) {
      Pixels4 v;
      std::memcpy(&v, src + b * sizeof v, sizeof v);
      v |= opaque;
      std::memcpy(dst + b * sizeof v, &v, sizeof v);
    }
    for (size_t x = blocks * 4; x < static_cast<size_t>(width); ++x) {
      uint32_t p;
      std::memcpy(&p, src + x * 4, 4);
      p |= 0xff000000u;
      std::memcpy(dst + x * 4, &p, 4);
    }
  }
  return 0;
}

void WgcCapture::recycle(std::vector<uint8_t> pixels) {
  if (pixels.empty()) return;
  std::lock_guard lock(spareMutex);
  if (spare.size() < kMaxSpare) spare.push_back(std::move(pixels));
}

std::vector<uint8_t> WgcCapture::takeSpare() {
  std::lock_guard lock(spareMutex);
  deferredInARow = 0;
  if (spare.empty()) return {};
  std::vector<uint8_t> pixels = std::move(spare.back());
  spare.pop_back();
  return pixels;
}

void WgcCapture::stop() {
  if (!state) return;
  device->stop();
  state.reset();
  capturing = false;
  paused.store(false);
}

bool WgcCapture::isCaptureAvailable() { return platform::capture::isCaptureAvailable(); }
