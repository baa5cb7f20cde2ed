#include "windows/vorla_recorder/recorder/wasapi_capture.h"

#include <algorithm>
#include <thread>

#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

constexpr const char* kTag = "Wasapi";
constexpr int64_t kNsPerSecond = 1000000000;

int64_t timestampOf(int64_t position) {
  return position * 10000000 / static_cast<int64_t>(platform::audio::kSampleRate);
}

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t nsToMs(int64_t ns) { return ns / 1000000; }

}  // namespace

WasapiCapture::WasapiCapture()
    : WasapiCapture(&platform::audio::createCaptureStream,
                    [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {}

WasapiCapture::WasapiCapture(StreamFactory factory, Sleeper sleeper, Clock clock)
    : factory_(std::move(factory)),
      sleeper_(std::move(sleeper)),
      clock_(clock ? std::move(clock) : Clock(&steadyNowNs)) {}

WasapiCapture::~WasapiCapture() {
  stop();
  std::lock_guard lock(lock_);
  client_.reset();
}

HRESULT WasapiCapture::init(const std::string& deviceId) {
  std::lock_guard lock(lock_);
  deviceId_ = deviceId;
  sourceId_ = deviceId;
  const HRESULT hr = openLocked(deviceId);
  // The default microphone is the one opened now: a later default (another microphone, or
  // the speakers' monitor) is never recorded in its place.
  if (SUCCEEDED(hr) && !client_->deviceName().empty()) sourceId_ = client_->deviceName();
  return hr;
}

HRESULT WasapiCapture::openLocked(const std::string& sourceId) {
  client_.reset();
  client_ = factory_();
  if (!client_) return E_FAIL;
  return client_->open(sourceId);
}

void WasapiCapture::start() {
  std::lock_guard lock(lock_);
  if (!client_ || started_.load()) return;
  position_ = 0;
  runningAhead_ = false;
  startedAtNs_ = clock_();
  pausedNs_ = 0;
  lost_ = false;
  rebuilt_ = false;
  ready_.clear();
  openedLocked();
  // The stream's own start result is not checked: a stream that did not start simply has no
  // packets for the reads.
  client_->start();
  started_.store(true);
}

void WasapiCapture::openedLocked() {
  fresh_ = true;
  lastReadNs_ = clock_();
  earliestStart_ = INT64_MAX;
  heldFrames_ = 0;
  held_.clear();
}

int64_t WasapiCapture::timelineAt(int64_t nowNs) const {
  const int64_t ns = std::max<int64_t>(0, nowNs - startedAtNs_ - pausedNs_);
  return ns / 1000 * int64_t(platform::audio::kSampleRate) / 1000000;
}

int WasapiCapture::deliverSilenceLocked(int64_t untilFrame, int64_t minFrames,
                                        const std::function<void(AudioChunk)>& callback) {
  int blocks = 0;
  while (untilFrame - position_ >= std::max<int64_t>(1, minFrames)) {
    const int64_t frames = std::min(untilFrame - position_, kSilenceMaxFrames);
    AudioChunk chunk;
    chunk.samples.assign(size_t(frames) * platform::audio::kBytesPerFrame, 0);
    chunk.timestamp = timestampOf(position_);
    chunk.frameCount = static_cast<uint32_t>(frames);
    chunk.valid = true;
    callback(std::move(chunk));
    position_ += frames;
    ++blocks;
    minFrames = 1;
  }
  return blocks;
}

void WasapiCapture::loseDeviceLocked(int64_t nowNs) {
  RecorderLog(kTag, "microphone lost \u2014 silence until it returns");
  releaseLocked();
  lost_ = true;
  lostAtNs_ = nowNs;
  nextReopenNs_ = nowNs + std::chrono::nanoseconds(kReopenInterval).count();
}

bool WasapiCapture::reopenLocked(int64_t nowNs) {
  nextReopenNs_ = nowNs + std::chrono::nanoseconds(kReopenInterval).count();
  if (FAILED(openLocked(sourceId_)) || FAILED(client_->start())) {
    releaseLocked();
    return false;
  }
  lost_ = false;
  rebuilt_ = true;
  openedLocked();
  RecorderLog(kTag, "microphone back after " + std::to_string(nsToMs(nowNs - lostAtNs_)) + "ms");
  return true;
}

int WasapiCapture::takePacketsLocked(const std::function<void(AudioChunk)>& sink) {
  int packets = 0;
  for (;;) {
    const int64_t size = client_->nextPacketSize();
    if (size < 0) {
      loseDeviceLocked(clock_());
      break;
    }
    if (size == 0) break;
    AudioChunk chunk;
    uint32_t frames = 0;
    bool silent = false;
    const HRESULT hr = client_->takePacket(chunk.samples, frames, silent);
    if (FAILED(hr)) {
      RecorderLog(kTag,
                  "readAvailableChunks: GetBuffer FAILED hr=0x" + HresultHex(hr) + " \u2014 device may be invalidated");
      loseDeviceLocked(clock_());
      break;
    }
    if (frames == 0) break;
    // A stretch the device marked as silence still takes its time: it becomes zero samples,
    // so the sound track never runs short against the video.
    if (silent) chunk.samples.assign(size_t(frames) * platform::audio::kBytesPerFrame, 0);
    chunk.frameCount = frames;
    chunk.valid = true;
    ++packets;
    sink(std::move(chunk));
  }
  return packets;
}

void WasapiCapture::placeLocked(AudioChunk chunk, int64_t untilFrame, bool firstSound,
                                const std::function<void(AudioChunk)>& callback) {
  const size_t frameBytes = platform::audio::kBytesPerFrame;
  int64_t frames = chunk.frameCount;
  // A stream opened again can hand over what its source held from before it was opened (a
  // source that was not read meanwhile): sound can never be ahead of the clock, so what is, is
  // stale, and its oldest part goes.
  const int64_t now = timelineAt(clock_());
  if (firstSound && rebuilt_) {
    const int64_t ahead = position_ + frames - now - kAheadSlackFrames;
    if (ahead > 0) {
      const int64_t drop = std::min(ahead, frames);
      chunk.samples.erase(chunk.samples.begin(), chunk.samples.begin() + drop * int64_t(frameBytes));
      frames -= drop;
    }
  } else {
    // Later on, a block that begins ahead of the clock by more than the slack is sound the source
    // delivered faster than it can have captured it (it stalled, then caught up with more than
    // the time it stalled): from there on what lies ahead of the clock is lost and counted, until
    // the sound is back at the clock, so that the sound after it plays at its time.
    if (position_ - now > kSteadyAheadSlackFrames) runningAhead_ = true;
    if (runningAhead_) {
      const int64_t ahead = position_ + frames - now;
      if (ahead <= 0) runningAhead_ = false;
      const int64_t drop = std::clamp<int64_t>(ahead, 0, frames);
      chunk.samples.erase(chunk.samples.begin(), chunk.samples.begin() + drop * int64_t(frameBytes));
      frames -= drop;
      droppedAhead_.fetch_add(drop);
    }
  }
  // While paused only the sound from before the pause counts.
  frames = std::min(frames, std::max<int64_t>(0, untilFrame - position_));
  if (frames == 0) return;
  chunk.samples.resize(size_t(frames) * frameBytes);
  chunk.timestamp = timestampOf(position_);
  chunk.frameCount = static_cast<uint32_t>(frames);
  callback(std::move(chunk));
  position_ += frames;
}

void WasapiCapture::settleLocked(int64_t nowNs, int64_t lastReadNs, bool now, int64_t untilFrame,
                                 const std::function<void(AudioChunk)>& callback) {
  if (held_.empty()) return;
  // Sound that began as it came ends now: it began its length ago. Sound held back comes faster
  // than real time, and the more of it comes, the earlier that puts its start.
  const int64_t start = timelineAt(nowNs) - heldFrames_;
  const bool first = earliestStart_ == INT64_MAX;
  if (first) firstSoundNs_ = nowNs;
  // Held-back sound can come in pieces over a while (a busy machine, a source that passes on
  // seconds through a small buffer): it has not shown where it began until it stops coming
  // faster than real time.
  if (first || start < earliestStart_ - kLateSoundSlackFrames) earlierNs_ = nowNs;
  earliestStart_ = std::min(earliestStart_, start);
  const int64_t lateFrames = earliestStart_ - position_;
  if (lateFrames > kLateSoundSlackFrames) {
    // After a long silence the recording has already put silence in the sound's place for the
    // pictures that could not wait for it: held now, its first moments would be cut by that.
    // Not so sound that is more than the time since the last read: it was held back, and placed
    // as it came its first piece would stand where the rest belongs, which would then be ahead
    // of the clock.
    const bool cameAsCaptured = heldFrames_ <= timelineAt(nowNs) - timelineAt(lastReadNs) + kLateSoundSlackFrames;
    const bool longSilence = first && lateFrames >= kLongSilenceFrames && cameAsCaptured;
    const bool settled = nowNs - earlierNs_ >= std::chrono::nanoseconds(kFirstSoundSettle).count() ||
                         nowNs - firstSoundNs_ >= std::chrono::nanoseconds(kFirstSoundMaxHold).count();
    if (!now && !longSilence && !settled) return;
    const std::string ms = std::to_string(lateFrames * 1000 / int64_t(platform::audio::kSampleRate));
    RecorderLog(kTag, "the microphone's first sound began " + ms + "ms after its stream opened \u2014 " + ms +
                          "ms of silence before it");
    position_ = earliestStart_;
  }
  fresh_ = false;
  std::vector<AudioChunk> held = std::move(held_);
  held_.clear();
  heldFrames_ = 0;
  for (AudioChunk& chunk : held) placeLocked(std::move(chunk), untilFrame, true, callback);
}

int WasapiCapture::readStreamLocked(int64_t untilFrame, bool settleNow,
                                    const std::function<void(AudioChunk)>& callback) {
  const int64_t lastRead = lastReadNs_;
  lastReadNs_ = clock_();
  const int packets = takePacketsLocked([&](AudioChunk chunk) {
    if (fresh_) {
      heldFrames_ += chunk.frameCount;
      held_.push_back(std::move(chunk));
    } else {
      placeLocked(std::move(chunk), untilFrame, false, callback);
    }
  });
  // A pause or a lost stream leaves no time to wait for more of it.
  settleLocked(clock_(), lastRead, settleNow || lost_, untilFrame, callback);
  return packets;
}

int WasapiCapture::readAvailableChunks(const std::function<void(AudioChunk)>& callback) {
  if (!started_.load()) return 0;
  std::unique_lock lock(lock_, std::defer_lock);
  // A resume rebuilding the stream can take seconds: a read meanwhile returns at once instead
  // of stalling the capture thread.
  if (!paused_.load()) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return 0;
  }
  if (!started_.load()) return 0;
  const bool paused = paused_.load();
  // While paused, what the stream had not handed over yet from before the pause.
  const int64_t until = paused ? timelineAt(pauseBeganNs_.load()) : INT64_MAX;
  int packets = static_cast<int>(ready_.size());
  for (AudioChunk& chunk : ready_) callback(std::move(chunk));
  ready_.clear();
  if (lost_) {
    const int64_t now = clock_();
    if (paused) return packets + deliverSilenceLocked(std::min(timelineAt(now), until), kSilenceMinFrames, callback);
    if (now < nextReopenNs_ || !reopenLocked(now)) {
      return packets + deliverSilenceLocked(timelineAt(now), kSilenceMinFrames, callback);
    }
    // The new stream's first sample is the clock's now; the silence reaches up to it.
    const int64_t startedAt = clock_();
    packets += deliverSilenceLocked(timelineAt(startedAt), 1, callback);
    position_ = timelineAt(startedAt);
  }
  if (paused && !fresh_ && position_ >= until) return packets;
  packets += readStreamLocked(until, paused, callback);
  // What the stream had not handed over when it failed is gone: silence takes its place.
  if (lost_) {
    packets += deliverSilenceLocked(std::min(timelineAt(clock_()), until), kSilenceMinFrames, callback);
  }
  return packets;
}

void WasapiCapture::pause() {
  if (!paused_.load()) pauseBeganNs_.store(clock_());
  paused_.store(true);
}

bool WasapiCapture::caughtUpToPause() {
  std::lock_guard lock(lock_);
  if (!started_.load() || !paused_.load() || lost_ || !client_) return true;
  return !fresh_ && position_ >= timelineAt(pauseBeganNs_.load());
}

void WasapiCapture::releaseLocked() { client_.reset(); }

void WasapiCapture::endPauseLocked(int64_t nowNs) {
  pausedNs_ += std::max<int64_t>(0, nowNs - pauseBeganNs_.load());
  // The sound after the pause belongs where the pause began, whatever the stream had not
  // handed over before it (the rebuild discards that).
  position_ = timelineAt(nowNs);
}

void WasapiCapture::resume() {
  std::lock_guard lock(lock_);
  // Only a paused, running stream is rebuilt; anything else just leaves the pause.
  if (!started_.load() || !paused_.load()) {
    paused_.store(false);
    return;
  }
  if (client_ && !lost_) {
    // The sound from before the pause that the stream still holds is kept for the next read;
    // the rebuild discards everything else.
    readStreamLocked(timelineAt(pauseBeganNs_.load()), true,
                     [this](AudioChunk chunk) { ready_.push_back(std::move(chunk)); });
  }
  if (client_) client_->stop();
  releaseLocked();

  for (int attempt = 1; attempt <= kResumeAttempts; ++attempt) {
    const std::string of = std::to_string(attempt) + "/" + std::to_string(kResumeAttempts);
    HRESULT hr = openLocked(sourceId_);
    if (FAILED(hr)) {
      RecorderLog(kTag, "resume: reinit attempt " + of + " FAILED hr=0x" + HresultHex(hr));
    } else {
      hr = client_->start();
      if (SUCCEEDED(hr)) {
        if (lost_) {
          RecorderLog(kTag, "microphone back after " + std::to_string(nsToMs(clock_() - lostAtNs_)) + "ms");
        }
        lost_ = false;
        rebuilt_ = true;
        openedLocked();
        endPauseLocked(clock_());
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
                        " attempts \u2014 silence until the microphone returns");
  const int64_t now = clock_();
  if (!lost_) lostAtNs_ = now;
  lost_ = true;
  nextReopenNs_ = now + std::chrono::nanoseconds(kReopenInterval).count();
  endPauseLocked(now);
  paused_.store(false);
}

void WasapiCapture::stop() {
  std::lock_guard lock(lock_);
  if (!started_.load()) return;
  if (client_) client_->stop();
  started_.store(false);
  paused_.store(false);
  lost_ = false;
}
