#include "windows/vorla_recorder/recorder/wasapi_capture.h"

#include <thread>

#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

constexpr const char* kTag = "Wasapi";

int64_t timestampOf(int64_t position) {
  return position * 10000000 / static_cast<int64_t>(platform::audio::kSampleRate);
}

}  // namespace

WasapiCapture::WasapiCapture()
    : WasapiCapture(&platform::audio::createCaptureStream,
                    [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {}

WasapiCapture::WasapiCapture(StreamFactory factory, Sleeper sleeper)
    : factory_(std::move(factory)), sleeper_(std::move(sleeper)) {}

WasapiCapture::~WasapiCapture() {
  stop();
  std::lock_guard lock(lock_);
  client_.reset();
}

HRESULT WasapiCapture::init(const std::string& deviceId) {
  std::lock_guard lock(lock_);
  return initLocked(deviceId);
}

HRESULT WasapiCapture::initLocked(const std::string& deviceId) {
  deviceId_ = deviceId;
  client_.reset();
  client_ = factory_();
  if (!client_) return E_FAIL;
  return client_->open(deviceId);
}

void WasapiCapture::start() {
  std::lock_guard lock(lock_);
  if (!client_ || started_.load()) return;
  position_ = 0;
  // The stream's own start result is not checked: a stream that did not start simply has no
  // packets for the reads.
  client_->start();
  started_.store(true);
}

int WasapiCapture::readAvailableChunks(const std::function<void(AudioChunk)>& callback) {
  // Checked before the lock too, so that a read during a slow resume returns at once instead
  // of stalling the capture thread.
  if (!started_.load() || paused_.load()) return 0;
  std::lock_guard lock(lock_);
  if (!client_ || !started_.load() || paused_.load()) return 0;
  int packets = 0;
  for (;;) {
    const int64_t size = client_->nextPacketSize();
    if (size <= 0) break;
    AudioChunk chunk;
    uint32_t frames = 0;
    bool silent = false;
    const HRESULT hr = client_->takePacket(chunk.samples, frames, silent);
    if (FAILED(hr)) {
      RecorderLog(kTag, "readAvailableChunks: GetBuffer FAILED hr=0x" + HresultHex(hr) +
                            " \u2014 device may be invalidated");
      break;
    }
    if (frames == 0) break;
    // A stretch the device marked as silence still takes its time: it becomes zero samples,
    // so the sound track never runs short against the video.
    if (silent) chunk.samples.assign(size_t(frames) * platform::audio::kBytesPerFrame, 0);
    chunk.timestamp = timestampOf(position_);
    chunk.frameCount = frames;
    chunk.valid = true;
    callback(std::move(chunk));
    position_ += frames;
    ++packets;
  }
  return packets;
}

void WasapiCapture::pause() { paused_.store(true); }

void WasapiCapture::releaseLocked() { client_.reset(); }

void WasapiCapture::resume() {
  std::lock_guard lock(lock_);
  // Only a paused, running stream is rebuilt; anything else just leaves the pause.
  if (!client_ || !started_.load() || !paused_.load()) {
    paused_.store(false);
    return;
  }
  client_->stop();
  const int64_t savedPosition = position_;
  releaseLocked();
  started_.store(false);

  for (int attempt = 1; attempt <= kResumeAttempts; ++attempt) {
    const std::string of = std::to_string(attempt) + "/" + std::to_string(kResumeAttempts);
    HRESULT hr = initLocked(deviceId_);
    if (FAILED(hr)) {
      RecorderLog(kTag, "resume: reinit attempt " + of + " FAILED hr=0x" + HresultHex(hr));
    } else {
      hr = client_->start();
      if (SUCCEEDED(hr)) {
        started_.store(true);
        position_ = savedPosition;
        paused_.store(false);
        return;
      }
      RecorderLog(kTag, "resume: Start attempt " + of + " FAILED hr=0x" + HresultHex(hr));
      releaseLocked();
    }
    sleeper_(kResumeRetryDelay);
  }
  releaseLocked();
  RecorderLog(kTag, "resume: mic recovery FAILED after " + std::to_string(kResumeAttempts) +
                        " attempts \u2014 mic capture staying stopped");
  paused_.store(false);
}

void WasapiCapture::stop() {
  std::lock_guard lock(lock_);
  if (!client_ || !started_.load()) return;
  client_->stop();
  started_.store(false);
  paused_.store(false);
}
