#include "windows/vorla_recorder/recorder/screen_record_worker.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

#include "platform/media/video_duration.h"
#include "platform/process/child_process.h"
#include "windows/vorla_recorder/recorder/durable_file.h"
#include "windows/vorla_recorder/recorder/fragment_trim.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

constexpr const char* kTag = "Worker";
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
constexpr std::chrono::milliseconds kEmptyPollSleep{1};
constexpr std::chrono::milliseconds kPausedSleep{10};
// How often a held join looks for the next chunk's first fragment.
constexpr std::chrono::milliseconds kJoinHoldPoll{20};
// How long a stop waits for the sound from before it that the microphone has not handed over
// yet: a busy machine holds it back a tenth of a second or more; a microphone that sends
// nothing at all is not waited for longer than this.
constexpr std::chrono::seconds kStopSoundWait{1};
// How long after the picture of a moment the microphone's sound of that moment may still reach
// the encoder: a block of it is read once it is whole, after the picture, and a busy machine
// hands it on later still.
constexpr std::chrono::milliseconds kSoundOnItsWay{250};
constexpr int kEmptyPollWarning = 500;
constexpr int kVideoDropWarnEvery = 60;
// Pictures dropped a few at a time are told together, at most this often (ms of recording).
constexpr int64_t kScatteredGapEvery = 10000;
// Sound the microphone drops for running ahead of the clock is told once none was dropped for
// this long (recording time): a source that catches up hands its burst over in several reads.
constexpr int64_t kSoundAheadRunEndPts = 10000000;  // 1 s
constexpr int kHeartbeatEvery = 30;
constexpr int kMaxLoggedWriteErrors = 5;
// Less room than this on the recording's disk when its encoder died counts as a full disk.
constexpr uint64_t kDiskFullBytes = 1 << 20;

// Where a block of 16-bit stereo sound at the recording's rate that begins at `pts` ends.
int64_t soundEndPts(const std::vector<uint8_t>& samples, int64_t pts) {
  return pts + int64_t(samples.size() / 4) * 10000000 / ScreenRecordWorker::kSampleRate;
}

bool diskIsFull(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize < kDiskFullBytes;
}
constexpr int64_t kSlowItemMs = 50;
constexpr int64_t kSlotPts = 10000000 / ScreenRecordWorker::kFps;
constexpr std::chrono::milliseconds kEncoderWaitSlice{500};
// How far behind the recording's clock the encoder thread is when it works off a backlog, and how
// long a cut then waits for the next chunk's encoder to come up.
constexpr int64_t kCatchingUpPts = 10000000;  // 1 s
// How long after its time a cut may still come with the first item past it.
constexpr int64_t kOverdueCutPts = 10000000;  // 1 s
constexpr std::chrono::seconds kCatchUpCutWait{10};
// How far behind the recording's clock a slot without a new picture may be and still be given
// to the encoder as a copy of the picture before it; and how long a picture with a newer one
// queued behind it may have waited for the encoder and still be given to it.
constexpr int64_t kOmitRepeatsBehindPts = 2500000;  // 250 ms
constexpr std::chrono::nanoseconds kPassOverAfterWait = std::chrono::milliseconds(250);
// How far past a held cut the chunk before it keeps its sound: with the codec's last packet
// (23 ms at most), it ends within a frame of the chunk's picture.
constexpr int64_t kHeldCutSoundPts = 5 * 10000;  // 5 ms
// Sound kept for an encoder that may be stuck: longer than it takes to tell that it is; and
// while it waits for the disk, as much as the queues hold.
constexpr int64_t kUnconfirmedSoundPts = 10 * 10000000LL;
constexpr uint64_t kUnconfirmedSoundBytes =
    ScreenRecordWorker::kAudioQueueBytes + ScreenRecordWorker::kAudioWriteQueueBytes;

// One flag for the whole process: the first slow item is worth a line, later ones are not.
std::atomic<bool> g_slowItemReported{false};

void Log(const std::string& message) { RecorderLog(kTag, message); }

// A game loads every core while it is recorded: the pictures are taken and handed on on time
// where the user may raise the recorder's threads above it; elsewhere they stay as they are.
// Above the encoder's ffmpeg too, whose many threads (a dozen for H.264 at 1080p) would
// otherwise take turns with these few, most of all while it starts: a picture that waits for
// the encoder is kept in the queue, one not read in time is lost, and reading and handing on a
// picture takes a few milliseconds of the processor.
void raiseRecorderThread() {
  platform::ChildProcess::raiseCallingThread({FFmpegEncoder::kChildPriority.nice - 5, true});
}

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string durationSidecarText(int64_t durationMs) { return "{\"durationMs\":" + std::to_string(durationMs) + "}"; }

// The monitor id of a screen source: empty is the primary monitor (0), anything else must be
// a plain unsigned decimal number.
bool parseMonitorId(const std::string& text, uint64_t* id) {
  *id = 0;
  if (text.empty()) return true;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *id = value;
  return true;
}

}  // namespace

std::string formatChunkIndex(int32_t index, int width) {
  std::string digits = std::to_string(index);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

ScreenRecordWorker::ScreenRecordWorker() : ScreenRecordWorker(makeProductionBackends(), ScreenRecordWorkerOptions{}) {}

ScreenRecordWorker::ScreenRecordWorker(WorkerBackends backends, ScreenRecordWorkerOptions options)
    : options_(std::move(options)),
      capture_(std::move(backends.capture)),
      makeEncoder_(std::move(backends.makeEncoder)),
      encoder_(makeEncoder_()),
      mic_(std::move(backends.mic)),
      blackDetector_(options_.detectorPeriod,
                     options_.steadyNowNs ? options_.steadyNowNs : std::function<int64_t()>(&steadyNowNs),
                     options_.reportSender),
      queue_(kMaxVideoQueue, options_.soundQueueBytes > 0 ? options_.soundQueueBytes : kAudioQueueBytes,
             kReleaseAfterBacklog),
      pacer_(
          kFps,
          [this](const std::vector<uint8_t>& picture, int64_t slotPts, bool mayOmit) {
            writeVideoFrame(picture, slotPts, mayOmit);
          },
          [this](std::vector<uint8_t> pixels) { capture_->recycle(std::move(pixels)); }),
      audioWriter_(kAudioWriteQueueBytes,
                   [this](const uint8_t* data, uint32_t bytes, int64_t chunkPts) {
                     return aborted_.load() ? E_FAIL : encoder_->writeAudioSamplesAt(data, bytes, chunkPts);
                   }),
      finalizer_([this](PendingChunk& chunk) {
        if (chunk.leadOut)
          chunk.leadOut->close(aborted_.load() ? std::chrono::milliseconds(0) : options_.audioDrainTimeout);
        finishChunk(*chunk.encoder, chunk.path, chunk.index, chunk.startPts, chunk.durationMs, false, chunk.stalled);
      }) {
  if (!options_.steadyNowNs) options_.steadyNowNs = &steadyNowNs;
  queue_.setMaxVideoWait(options_.steadyNowNs,
                         std::chrono::duration_cast<std::chrono::nanoseconds>(options_.maxPictureWait).count());
  watchVideoWaits(*encoder_);
}

void ScreenRecordWorker::watchVideoWaits(WorkerEncoder& encoder) {
  encoder.setVideoWaitHook([this, &encoder] {
    handOverWaitingAudio();
    // A wait for a late microphone is no backlog: the pictures queued meanwhile do not age
    // (writeVideoFrame ends it).
    queue_.setWaitingForSound(encoder.waitsForSound());
  });
  // The capture's backlog is where pictures wait: while it has room for one more, none is
  // dropped by waiting for the microphone (the time bound leaves such a wait out).
  encoder.setPicturesCanWait([this] { return queue_.queuedVideoFrames() + 1 < queue_.videoCap(); });
  // The picture being written was read from the screen at its place on the recording's time line.
  encoder.setSoundMayStillCome([this] {
    const int64_t readAt = recordingStartedAt_ + placingPts_ * 100 + int64_t(pausedTotalMs_.load()) * 1000000;
    return nowNs() - readAt < std::chrono::nanoseconds(kSoundOnItsWay).count();
  });
}

ScreenRecordWorker::~ScreenRecordWorker() {
  stop();
  if (encoderThread_.joinable()) encoderThread_.join();
  // A detached encoder thread still uses this object; the controller keeps such a worker
  // until the thread has ended, and this wait only covers the last moments of it.
  while (encoderDetached_.load() && !encoderFinished_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int64_t ScreenRecordWorker::nowNs() const { return options_.steadyNowNs(); }

int ScreenRecordWorker::videoQueueCap() const { return queue_.videoCap(); }

void ScreenRecordWorker::sendEvent(WorkerEventData event) {
  if (eventCallback_) eventCallback_(std::move(event));
}

void ScreenRecordWorker::emitEvent(WorkerEventType type, int32_t code, std::string reason) {
  WorkerEventData event;
  event.type = type;
  event.errorCode = code;
  event.reason = std::move(reason);
  sendEvent(std::move(event));
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void ScreenRecordWorker::start(RecordingParams params, EventCallback callback) {
  stopRequested_.store(true);
  if (captureThread_.joinable()) captureThread_.join();
  running_.store(false);
  eventCallback_ = std::move(callback);

  stopRequested_.store(false);
  paused_.store(false);
  rotationFailed_.store(false);
  announcedMs_.store(0);
  encoderLost_.store(false);
  diskFull_.store(false);
  encoderDetached_.store(false);
  encoderFinished_.store(false);
  aborted_.store(false);
  pausedTotalMs_.store(0);
  pauseStartedAt_.store(kNoPause);
  running_.store(true);

  encoderDone_ = std::promise<int32_t>();
  encoderDoneFuture_ = encoderDone_.get_future();

  captureThread_ = std::thread(&ScreenRecordWorker::captureLoop, this, std::move(params));
}

bool ScreenRecordWorker::stop() {
  stopRequested_.store(true);
  if (captureThread_.joinable()) captureThread_.join();
  return running_.exchange(false);
}

void ScreenRecordWorker::pause() {
  std::lock_guard lock(pauseMutex_);
  if (paused_.load()) return;
  pauseStartedAt_.store(nowNs());
  paused_.store(true);
  capture_->pause();
  mic_->pause();
  emitEvent(WorkerEventType::Paused);
}

void ScreenRecordWorker::resume() {
  std::lock_guard lock(pauseMutex_);
  if (!paused_.load()) return;
  // The microphone is rebuilt (which can take a moment) while the recording still counts as
  // paused, and the pause is closed only afterwards: the sound track leaves that moment out
  // too, so video and audio stay in step.
  mic_->resume();
  capture_->resume();
  accountPause();
  paused_.store(false);
  emitEvent(WorkerEventType::Resumed);
}

void ScreenRecordWorker::accountPause() {
  const int64_t started = pauseStartedAt_.exchange(kNoPause);
  if (started == kNoPause) return;
  const int64_t elapsedMs = std::max<int64_t>(0, (nowNs() - started) / 1000000);
  pausedTotalMs_.fetch_add(static_cast<uint64_t>(elapsedMs));
}

void ScreenRecordWorker::abortEncoder() {
  // Whatever the encoder thread is blocked in returns once the encoder's children are gone;
  // from then on it writes nothing more and heads straight for its end.
  aborted_.store(true);
  stopRequested_.store(true);
  {
    // Every encoder alive: the current chunk's and those of chunks still being finished.
    std::lock_guard lock(encoderMutex_);
    if (warmEncoder_) warmEncoder_->abort();
    finalizer_.abortAll(*encoder_);
  }
  audioWriter_.wake();
}

// ---------------------------------------------------------------------------------------------
// Capture thread

void ScreenRecordWorker::captureLoop(RecordingParams params) {
  Log("captureLoop started");
  raiseRecorderThread();
  if (!setUp(params)) {
    running_.store(false);
    return;
  }
  if (!stopRequested_.load()) mainLoop();
  finishCapture();
  running_.store(false);
}

bool ScreenRecordWorker::setUp(const RecordingParams& params) {
  uint64_t monitor = 0;
  if (!parseMonitorId(params.screenSourceId, &monitor)) {
    Log("WGC init FAILED hr=0x" + HresultHex(kInvalidArg) + " (screen source id is not a number)");
    emitEvent(WorkerEventType::Error, kWorkerErrorInitFailed, "WGC init failed hr=0x" + HresultHex(kInvalidArg));
    return false;
  }

  HRESULT hr = E_FAIL;
  try {
    hr = capture_->init(monitor);
  } catch (const std::exception& e) {
    Log(std::string("WGC init threw: ") + e.what());
    hr = E_FAIL;
  } catch (...) {
    Log("WGC init threw an unknown exception");
    hr = E_FAIL;
  }
  if (FAILED(hr) || capture_->width() <= 0 || capture_->height() <= 0) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    Log("WGC init FAILED hr=0x" + HresultHex(hr));
    capture_->stop();
    emitEvent(WorkerEventType::Error, kWorkerErrorInitFailed, "WGC init failed hr=0x" + HresultHex(hr));
    return false;
  }
  Log("WGC init OK");

  width_ = static_cast<uint32_t>((capture_->width() + 1) & ~1);
  height_ = static_cast<uint32_t>((capture_->height() + 1) & ~1);
  Log("capture size=" + std::to_string(width_) + "x" + std::to_string(height_));

  {
    const uint64_t frameBytes = uint64_t(width_) * height_ * 4;
    const uint64_t fits = kVideoQueueBytes / frameBytes;
    const auto cap = static_cast<int32_t>(std::clamp<uint64_t>(fits, 1, kMaxVideoQueue));
    queue_.setVideoCap(cap);
    Log("encoder queue cap=" + std::to_string(cap) + " video frames");
  }

  audioEnabled_ = false;
  if (params.isVoiceRecordingEnabled) {
    hr = mic_->init(params.micDeviceId);
    if (FAILED(hr)) {
      Log("Audio init failed hr=0x" + HresultHex(hr) + " \u2014 continuing without audio");
    } else {
      // Started only right before the main loop: the encoder set-up below can take seconds,
      // longer than the microphone's own buffer holds.
      audioEnabled_ = true;
      Log("Audio enabled");
    }
  } else {
    Log("Audio disabled by params");
  }

  hr = encoder_->init(params.outputPath, static_cast<int>(width_), static_cast<int>(height_), kFps, kVideoBitrate,
                      kSampleRate, kAudioBitrate, audioEnabled_);
  if (FAILED(hr)) {
    Log("Encoder init FAILED hr=0x" + HresultHex(hr));
    mic_->stop();
    capture_->stop();
    emitEvent(WorkerEventType::Error, kWorkerErrorInitFailed, "Encoder init failed hr=0x" + HresultHex(hr));
    return false;
  }
  Log("Encoder init OK");

  outputPath_ = params.outputPath;
  activeDir_ = params.activeDir;
  uploadQueueDir_ = params.uploadQueueDir;
  chunkIndex_ = 0;
  chunkStartPts_ = 0;
  lastProgressPts_ = 0;
  cutWaiting_ = false;
  cutFailureTold_ = false;
  warmRetryPts_ = 0;
  handedSoundEndPts_ = 0;
  unconfirmedSound_.clear();
  unconfirmedSoundBytes_ = 0;
  unconfirmedDroppedEnd_ = 0;
  lastDiskWaitPts_ = INT64_MIN / 2;
  encoderDeathsInARow_ = 0;
  chunkHasContent_ = true;
  {
    std::lock_guard lock(announceMutex_);
    chunkWithContent_ = 0;
    heldChunks_.clear();
  }
  pacer_.reset();
  videoWriteErrors_ = 0;
  captureOriginKnown_ = false;
  captureOrigin_ = 0;
  gapPictures_ = 0;
  soundAheadSeen_ = mic_->framesDroppedAhead();
  soundAheadUntold_ = 0;
  soundBytesTold_ = queue_.droppedAudioBytes();
  soundDropAtPts_ = -1;
  scattered_ = ScatteredDrops();
  passedOver_ = ScatteredDrops();
  omittedRepeats_ = 0;

  blackDetector_.configure(params.reportUrl, params.responseId, params.token, [] {});
  syncer_ = std::make_unique<ChunkSyncer>(WideToUtf8(activeDir_), options_.syncPoll);
  syncer_->start();

  recordingStartedAt_ = nowNs();
  lastDetectorSampleAt_ = recordingStartedAt_;
  if (audioEnabled_) mic_->start();

  Log("recording started \u2014 entering main loop");
  emitEvent(WorkerEventType::Started);

  finalizer_.start();
  if (options_.warmEncoderLead.count() > 0) starter_.start();
  encoderThread_ = std::thread(&ScreenRecordWorker::encoderLoop, this, params.chunkDurationMs);
  audioWriter_.start();
  return true;
}

namespace {

// Copies a plane of `srcW` x `srcH` samples of `sampleBytes` each into one of `w` x `h`,
// repeating its last column and row where it is smaller and cropping where it is larger.
void fitPlane(const uint8_t* src, int srcW, int srcH, uint8_t* dst, int w, int h, size_t sampleBytes) {
  const int copyW = std::min(srcW, w);
  for (int y = 0; y < h; ++y) {
    const uint8_t* from = src + size_t(std::min(y, srcH - 1)) * srcW * sampleBytes;
    uint8_t* to = dst + size_t(y) * w * sampleBytes;
    std::copy(from, from + size_t(copyW) * sampleBytes, to);
    for (int x = copyW; x < w; ++x)
      std::copy(from + size_t(copyW - 1) * sampleBytes, from + size_t(copyW) * sampleBytes,
                to + size_t(x) * sampleBytes);
  }
}

}  // namespace

std::vector<uint8_t> ScreenRecordWorker::toEncoderSize(CapturedFrame& frame) const {
  const int w = static_cast<int>(width_);
  const int h = static_cast<int>(height_);
  if (frame.width == w && frame.height == h) return std::move(frame.pixels);
  // The encoder was set up with even sides (H.264 with 4:2:0 chroma needs them); a frame of
  // another size is padded by repeating its last column and row, or cropped.
  std::vector<uint8_t> out(pictureBytes(frame.format, w, h));
  const int srcW = frame.width;
  const int srcH = frame.height;
  if (srcW <= 0 || srcH <= 0 || frame.pixels.size() < pictureBytes(frame.format, srcW, srcH)) return out;
  if (frame.format == PixelFormat::Bgra) {
    fitPlane(frame.pixels.data(), srcW, srcH, out.data(), w, h, 4);
    return out;
  }
  // YUV 4:2:0 frames have even sides: each plane is fitted on its own.
  const uint8_t* src = frame.pixels.data();
  uint8_t* dst = out.data();
  fitPlane(src, srcW, srcH, dst, w, h, 1);
  src += size_t(srcW) * srcH;
  dst += size_t(w) * h;
  for (int plane = 0; plane < 2; ++plane) {
    fitPlane(src, srcW / 2, srcH / 2, dst, w / 2, h / 2, 1);
    src += size_t(srcW / 2) * (srcH / 2);
    dst += size_t(w / 2) * (h / 2);
  }
  return out;
}

void ScreenRecordWorker::mainLoop() {
  int emptyPolls = 0;
  bool firstFrame = true;
  const int64_t detectorPeriodNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(options_.detectorPeriod).count();
  const auto onAudio = [this](AudioChunk chunk) { queueSound(std::move(chunk)); };

  for (;;) {
    if (paused_.load()) {
      // The sound from before the pause that the microphone had not handed over yet still
      // comes; nothing after it.
      if (audioEnabled_) {
        mic_->readAvailableChunks(onAudio);
        tellSoundAhead(false);
      }
      std::this_thread::sleep_for(kPausedSleep);
    } else {
      // While the encoder thread is waiting, it converts the picture itself, straight into the
      // one it holds for the slots that pass without a new one: then a recording that keeps up
      // holds a single picture. With a backlog each queued frame is converted here, so that
      // the source's buffers are not held by the queue.
      CapturedFrame frame = queue_.waiting() ? capture_->acquireUnconvertedFrame() : capture_->acquireFrame();
      // Read at once with the frame's age, which counts up to this moment: the first frame
      // fixes where the capture's clock stands against the recording's.
      const int64_t now = nowNs();
      if (frame.source && (frame.width != int(width_) || frame.height != int(height_)) &&
          !WgcCapture::convert(frame, frame.pixels)) {
        // A picture of another size is converted here, to be fitted to the encoder's size.
        frame = CapturedFrame();
      }
      const bool gotFrame = !frame.empty();
      if (!gotFrame) {
        if (++emptyPolls == kEmptyPollWarning) {
          Log("WARNING: 500 polls with no valid frame \u2014 FrameArrived may not be firing");
        }
      } else {
        emptyPolls = 0;
        if (firstFrame) {
          firstFrame = false;
          Log("first frame captured OK");
        }
        if (!captureOriginKnown_) {
          // The frame's pixels were read `ageNs` ago, stamped then on the capture's clock: that
          // clock's reading at the start of the recording follows from it.
          captureOrigin_ = frame.timestamp - (now - frame.ageNs - recordingStartedAt_) / 100;
          captureOriginKnown_ = true;
        }
        // The picture goes to the slot whose start is nearest its read. Placed in the slot its
        // read falls in, it would show up to a whole slot before its pixels were read: half a
        // slot ahead of the sound on average.
        const int64_t pts = std::max<int64_t>(
            0, frame.timestamp - captureOrigin_ - int64_t(pausedTotalMs_.load()) * kPtsPerMs + pacer_.slotPts() / 2);
        const PixelFormat format = frame.format;
        if (!frame.source) frame.pixels = toEncoderSize(frame);
        // The detector looks at the picture before it moves into the queue.
        if (now - lastDetectorSampleAt_ >= detectorPeriodNs) {
          lastDetectorSampleAt_ = now;
          if (frame.source) {
            const platform::capture::Frame& source = frame.source;
            blackDetector_.analyzeFrame(source.row(0), source.rowPitch() * size_t(source.height()), source.width(),
                                        source.height(), source.rowPitch());
          } else if (format == PixelFormat::I420) {
            blackDetector_.analyzeI420Frame(frame.pixels.data(), frame.pixels.size(), static_cast<int>(width_),
                                            static_cast<int>(height_));
          } else {
            blackDetector_.analyzeFrame(frame.pixels.data(), frame.pixels.size(), static_cast<int>(width_),
                                        static_cast<int>(height_), size_t(width_) * 4);
          }
        }
        enqueueVideo(std::move(frame), pts);
      }
      // Drained on every pass, frame or not: a still screen must not starve the microphone,
      // whose own buffer holds only about a second.
      if (audioEnabled_) {
        mic_->readAvailableChunks(onAudio);
        tellSoundAhead(false);
      }
      if (!gotFrame) std::this_thread::sleep_for(kEmptyPollSleep);
    }
    if (stopRequested_.load()) break;
  }
}

void ScreenRecordWorker::finishCapture() {
  Log("capture loop exited \u2014 draining encoder");
  if (gapPictures_ > 0) endGap();
  tellScatteredGap(scattered_);
  capture_->stop();
  const int64_t stoppedAt = nowNs();
  accountPause();
  // The recording ends where the capture stopped: the sound up to that moment that the
  // microphone still holds is part of it, as at a pause.
  if (audioEnabled_) {
    const auto onAudio = [this](AudioChunk chunk) { queueSound(std::move(chunk)); };
    mic_->pause();
    const auto waitUntil = std::chrono::steady_clock::now() + kStopSoundWait;
    for (;;) {
      mic_->readAvailableChunks(onAudio);
      if (mic_->caughtUpToPause()) break;
      if (std::chrono::steady_clock::now() >= waitUntil) {
        Log("the microphone did not hand over its sound up to the stop within a second");
        break;
      }
      std::this_thread::sleep_for(kPausedSleep);
    }
  }
  mic_->stop();
  if (audioEnabled_) tellSoundAhead(true);
  blackDetector_.disarm();

  const int64_t elapsedMs = (stoppedAt - recordingStartedAt_) / 1000000;
  const int64_t lengthMs = std::max<int64_t>(0, elapsedMs - int64_t(pausedTotalMs_.load()));
  // Sound the queue dropped that no gap told (a run of it alone that lasted to the stop).
  if (queue_.droppedAudioBytes() > soundBytesTold_.load()) {
    const int64_t at = soundDropAtPts_.load();
    tellDroppedSound(at >= 0 ? at : lengthMs * kPtsPerMs);
  }
  queue_.pushShutdown(lengthMs * kPtsPerMs);

  // An encoder thread that works off a backlog (a disk that was away for a while) is waited for
  // as long as it gets on: only one that stops getting on is given up.
  const auto waitStart = std::chrono::steady_clock::now();
  auto progressAt = waitStart;
  int64_t itemsDone = queue_.itemsDone();
  bool finished = false;
  for (;;) {
    if (encoderDoneFuture_.wait_for(std::min<std::chrono::milliseconds>(options_.encoderWait, kEncoderWaitSlice)) ==
        std::future_status::ready) {
      finished = true;
      break;
    }
    if (const int64_t done = queue_.itemsDone(); done != itemsDone) {
      itemsDone = done;
      progressAt = std::chrono::steady_clock::now();
    }
    if (std::chrono::steady_clock::now() - progressAt >= options_.encoderWait) break;
  }
  if (finished) {
    if (encoderThread_.joinable()) encoderThread_.join();
    Log("encoder drained in " + std::to_string(msSince(waitStart)) + "ms");
  } else {
    encoderDetached_.store(true);
    Log("ERROR: encoder thread did not finish within " + std::to_string(options_.encoderWait.count()) +
        "ms \u2014 detaching");
    if (encoderThread_.joinable()) encoderThread_.detach();
    emitEvent(WorkerEventType::Error, kWorkerErrorEndFailed, "Encoder thread timeout");
  }
}

void ScreenRecordWorker::enqueueVideo(CapturedFrame frame, int64_t pts) {
  const int64_t dropped = queue_.pushVideo(frame, pts);
  if (dropped == 0) {
    if (gapPictures_ > 0) endGap();
    return;
  }
  if (gapPictures_++ == 0) gapAtPts_ = pts;
  capture_->recycle(std::move(frame.pixels));
  if (dropped == 1 || dropped % kVideoDropWarnEvery == 0) {
    Log("WARNING: encoder backlog full \u2014 dropped " + std::to_string(dropped) +
        " video frames so far (encoder can't keep up)");
  }
}

void ScreenRecordWorker::endGap() {
  const int64_t pictures = std::exchange(gapPictures_, 0);
  if (pictures >= kFps) {
    tellGap(gapAtPts_, pictures, "");
    return;
  }
  // A few pictures dropped now and then are not worth telling on their own, but an encoder that
  // stays behind drops a few of every second: they add up.
  addScatteredDrops(scattered_, pictures, gapAtPts_);
}

void ScreenRecordWorker::addScatteredDrops(ScatteredDrops& drops, int64_t pictures, int64_t atPts) {
  if (drops.pictures == 0) drops.atPts = atPts;
  drops.pictures += pictures;
  if (drops.pictures >= kFps && (drops.toldPts < 0 || atPts - drops.toldPts >= kScatteredGapEvery * kPtsPerMs)) {
    drops.toldPts = atPts;
    tellScatteredGap(drops);
  }
}

void ScreenRecordWorker::tellScatteredGap(ScatteredDrops& drops) {
  const int64_t pictures = std::exchange(drops.pictures, 0);
  if (pictures >= kFps) tellGap(drops.atPts, pictures, " here and there");
}

int64_t ScreenRecordWorker::takeUntoldSoundBytes() {
  // Gaps are told from the capture thread and the encoder thread: the told count only goes up.
  const int64_t dropped = queue_.droppedAudioBytes();
  int64_t told = soundBytesTold_.load();
  while (told < dropped && !soundBytesTold_.compare_exchange_weak(told, dropped)) {
  }
  soundDropAtPts_ = -1;
  return std::max<int64_t>(0, dropped - told);
}

void ScreenRecordWorker::queueSound(AudioChunk chunk) {
  const int64_t droppedBefore = queue_.droppedAudioBytes();
  const int64_t pts = chunk.timestamp;
  queue_.pushAudio(std::move(chunk.samples), pts);
  if (queue_.droppedAudioBytes() != droppedBefore) {
    int64_t none = -1;
    soundDropAtPts_.compare_exchange_strong(none, pts);
    return;
  }
  // The queue takes sound again. Sound dropped while pictures were dropped too is told with
  // them when their run ends; a run of sound alone (pictures that did not change, a queue of
  // them that kept up) is told now.
  if (soundDropAtPts_.load() >= 0 && gapPictures_ == 0) tellDroppedSound(soundDropAtPts_.load());
}

void ScreenRecordWorker::tellDroppedSound(int64_t atPts) {
  const int64_t bytes = takeUntoldSoundBytes();
  if (bytes == 0) return;
  WorkerEventData event;
  event.type = WorkerEventType::RecordingGap;
  event.gapAtMs = atPts / kPtsPerMs;
  // A few sample frames are still sound not kept: told as a millisecond rather than not at all.
  event.lostSoundMs = std::max<int64_t>(1, bytes * 1000 / (int64_t(kSampleRate) * 4));
  Log("the encoder could not keep up from " + std::to_string(event.gapAtMs) +
      "ms: " + std::to_string(event.lostSoundMs) + "ms of sound not kept");
  sendEvent(std::move(event));
}

void ScreenRecordWorker::tellGap(int64_t atPts, int64_t pictures, const char* how) {
  WorkerEventData event;
  event.type = WorkerEventType::RecordingGap;
  event.gapAtMs = atPts / kPtsPerMs;
  event.lostPictureMs = pictures * 1000 / kFps;
  event.lostSoundMs = takeUntoldSoundBytes() * 1000 / (int64_t(kSampleRate) * 4);
  Log("the encoder could not keep up from " + std::to_string(event.gapAtMs) +
      "ms: " + std::to_string(event.lostPictureMs) + "ms of pictures" + how + " and " +
      std::to_string(event.lostSoundMs) + "ms of sound not kept");
  sendEvent(std::move(event));
}

void ScreenRecordWorker::tellEncoderLoss(int64_t atPts, int64_t picturesPts, int64_t soundPts) {
  // Under a frame of either is the rounding of the cut, not a loss.
  const int64_t slot = kSlotPts;
  if (picturesPts < slot && soundPts < slot) return;
  WorkerEventData event;
  event.type = WorkerEventType::RecordingGap;
  event.gapAtMs = atPts / kPtsPerMs;
  event.lostPictureMs = picturesPts >= slot ? picturesPts / kPtsPerMs : 0;
  event.lostSoundMs = soundPts >= slot ? soundPts / kPtsPerMs : 0;
  Log("the encoder that ended took " + std::to_string(event.lostPictureMs) + "ms of pictures and " +
      std::to_string(event.lostSoundMs) + "ms of sound from " + std::to_string(event.gapAtMs) + "ms with it");
  sendEvent(std::move(event));
}

void ScreenRecordWorker::tellSoundAhead(bool atEnd) {
  const int64_t dropped = mic_->framesDroppedAhead();
  const int64_t fresh = dropped - soundAheadSeen_;
  soundAheadSeen_ = dropped;
  if (fresh > 0) {
    soundAheadLastPts_ = clockPts();
    if (soundAheadUntold_ == 0) soundAheadAtPts_ = soundAheadLastPts_;
    soundAheadUntold_ += fresh;
  }
  if (soundAheadUntold_ == 0 || (!atEnd && clockPts() - soundAheadLastPts_ < kSoundAheadRunEndPts)) return;
  const int64_t ms = std::max<int64_t>(1, soundAheadUntold_ * 1000 / kSampleRate);
  soundAheadUntold_ = 0;
  WorkerEventData event;
  event.type = WorkerEventType::RecordingGap;
  event.gapAtMs = soundAheadAtPts_ / kPtsPerMs;
  event.lostSoundMs = ms;
  Log("the microphone delivered sound faster than real time from " + std::to_string(event.gapAtMs) +
      "ms: " + std::to_string(ms) + "ms of sound ahead of the clock not kept");
  sendEvent(std::move(event));
}

// ---------------------------------------------------------------------------------------------
// Encoder thread

void ScreenRecordWorker::encoderLoop(int64_t chunkDurationMs) {
  Log("encoderLoop started");
  raiseRecorderThread();
  chunkDurationMs_ = chunkDurationMs;
  int64_t itemCount = 0;
  EncoderItem item;

  for (;;) {
    EncoderQueue::Taken taken = queue_.take();
    item = std::move(taken.item);
    ++itemCount;
    const auto tick = std::chrono::steady_clock::now();

    if (item.kind == EncoderItemKind::Shutdown) break;
    if (encoderStalled_ && !stopRequested_.load()) {
      // The stuck encoder's chunk ends where what it wrote to its files ends (at the latest at
      // the picture it would not take), and a fresh encoder records on from there: the sound
      // the stuck one took but never wrote goes to it again, and the pictures queued meanwhile.
      std::deque<HandedSound> handed = std::move(unconfirmedSound_);
      unconfirmedSound_.clear();
      unconfirmedSoundBytes_ = 0;
      int64_t cut = std::clamp(stallPts_, chunkStartPts_, item.pts);
      // The next encoder starts while the stuck one's files are measured.
      if (!warmEncoder_ && options_.warmEncoderLead.count() > 0) warmNextEncoder();
      const int64_t written = encoder_->writtenPts();
      if (written >= 0) cut = std::min(cut, chunkStartPts_ + written);
      // Its picture and sound stop at different times (each at its last whole fragment): the
      // chunk keeps both up to the cut only, as long as it says it is, and the time past it
      // is the next chunk's.
      encoder_->keepUpTo(cut - chunkStartPts_);
      // Lost with it: the pictures it took after the cut up to the one it failed on (which the
      // fresh chunk opens with), and the sound after the cut that is not kept for the fresh one.
      const int64_t picturesUntil = std::max(cut, stallPts_);
      const int64_t soundFrom = std::max(cut, unconfirmedDroppedEnd_);
      if (rotateChunk(cut, false)) {
        // The pictures queued meanwhile waited for the stuck encoder: they are no backlog of
        // the fresh one, which takes them from now on (else every picture after them would be
        // dropped until it has).
        queue_.restartVideoWaits();
        for (HandedSound& sound : handed) handOverAudioFrom(std::move(sound.samples), sound.pts, cut);
        tellEncoderLoss(cut, picturesUntil - cut, soundFrom - cut);
      }
    }
    makeOverdueCuts(item.pts);
    bool rotated = false;
    bool checks = true;

    if (item.kind == EncoderItemKind::Video && taken.newerPictureQueued && !stopRequested_.load() &&
        encoder_->keepsPictureTimes() && taken.waitedNs > kPassOverAfterWait.count()) {
      // An encoder that is behind is given the newest picture instead of every one: each costs
      // it the same, and what it holds, which a power cut loses, stays short. The one before
      // goes on showing meanwhile.
      addScatteredDrops(passedOver_, 1, item.pts);
      if (!item.video.pixels.empty()) capture_->recycle(std::move(item.video.pixels));
    } else if (item.kind == EncoderItemKind::Video) {
      // The microphone's sound for the chunk before the cut should have come by now.
      if (leadOut_ && item.pts >= leadOutUntil_ + options_.soundLeadOutWait.count() * kPtsPerMs) endLeadOut();
      placingPts_ = item.pts;
      pacer_.place(item.video, item.pts - chunkStartPts_);
    } else {
      // Sound at or past the cut opens the next chunk: its samples lie after the cut, and in
      // the old chunk they would run past its end while the new one began without them.
      if (!stopRequested_.load() && chunkDurationMs >= 1 && item.pts - chunkStartPts_ >= chunkDurationMs * kPtsPerMs) {
        rotated = true;
        checks = cutWhenReady(item.pts);
      }
      handOverAudio(std::move(item.audioSamples), item.pts);
    }
    if (taken.backlogDrained) {
      // The frames of the backlog went back to the allocator, which keeps most of them mapped.
      if (options_.releaseFreedMemory) {
        options_.releaseFreedMemory();
      } else {
        ::malloc_trim(0);
      }
    }

    const int64_t p = item.pts;
    // Content of its own: anything of a later millisecond than the chunk's start.
    if (!chunkHasContent_ && p / kPtsPerMs > chunkStartPts_ / kPtsPerMs) noteChunkContent();
    if (!rotated && !stopRequested_.load() && chunkDurationMs >= 1 &&
        p - chunkStartPts_ >= chunkDurationMs * kPtsPerMs) {
      // A picture that crosses the boundary fills its slot in the old chunk, so the chunk ends
      // where that slot ends: the next chunk opens with the next read, not with this one again,
      // and the old chunk's picture is exactly as long as its stated length.
      const int64_t cut = item.kind == EncoderItemKind::Video ? std::max(p, chunkStartPts_ + pacer_.pictureEnd()) : p;
      checks = cutWhenReady(cut);
    }
    if (checks && !warmEncoder_ && !stopRequested_.load() && chunkDurationMs >= 1 &&
        options_.warmEncoderLead.count() > 0 && p >= warmRetryPts_ &&
        p - chunkStartPts_ >= (chunkDurationMs - options_.warmEncoderLead.count()) * kPtsPerMs) {
      warmNextEncoder();
    }
    if (checks) {
      const int64_t rel = p - chunkStartPts_;
      if (rel - lastProgressPts_ >= kProgressEveryPts) {
        writeProgress(rel);
        lastProgressPts_ = rel;
      }
      const int64_t r = msSince(tick);
      const char* kind = encoderItemKindName(item.kind);
      if (r >= kSlowItemMs && !g_slowItemReported.exchange(true)) {
        Log("encoderLoop item #" + std::to_string(itemCount) + " kind=" + kind + " took " + std::to_string(r) +
            "ms (first slow item)");
      }
      if (itemCount % kHeartbeatEvery == 0) {
        const int32_t queued = queue_.queuedVideoFrames();
        Log("encoderLoop heartbeat: item #" + std::to_string(itemCount) + " kind=" + kind +
            " lastItemMs=" + std::to_string(r) + " queuedVideo=" + std::to_string(queued) +
            " droppedVideo=" + std::to_string(queue_.droppedVideoFrames()));
      }
    }
    item = EncoderItem();
    queue_.markDone(1);
  }

  Log("encoderLoop draining complete \u2014 finalizing");
  tellScatteredGap(passedOver_);
  const int64_t shutdownPts = item.pts;
  const bool finished = rotateChunk(shutdownPts, true);
  if (encoderLost_.load()) {
    Log(std::string("recording ended early | chunks=") + std::to_string(chunkIndex_ + (finished ? 1 : 0)) +
        " totalMs=" + std::to_string(shutdownPts / kPtsPerMs));
    if (diskFull_.load())
      emitEvent(WorkerEventType::Error, kWorkerErrorDiskFull, "Disk full");
    else
      emitEvent(WorkerEventType::Error, kWorkerErrorEndFailed, "Encoder stopped");
  } else if (finished) {
    const int64_t totalMs = announcedMs_.load();
    Log("recording complete | chunks=" + std::to_string(chunkIndex_ + 1) + " totalMs=" + std::to_string(totalMs) +
        " droppedVideo=" + std::to_string(queue_.droppedVideoFrames()) + " droppedAudio=" +
        std::to_string(queue_.droppedAudioChunks()) + " repeatsLeftOut=" + std::to_string(omittedRepeats_));
    WorkerEventData event;
    event.type = WorkerEventType::Complete;
    event.durationMs = totalMs;
    event.rotationFailed = rotationFailed_.load();
    sendEvent(std::move(event));
  } else {
    Log("encoder finalize FAILED on stop");
    emitEvent(WorkerEventType::Error, kWorkerErrorEndFailed, "Finalize failed");
  }

  audioWriter_.stop();
  finalizer_.stop();
  // Every encoder it started is finished now.
  starter_.stop();
  if (syncer_) syncer_->stop();
  encoderDone_.set_value(1);
  encoderFinished_.store(true);
}

void ScreenRecordWorker::writeVideoFrame(const std::vector<uint8_t>& bytes, int64_t slotPts, bool mayOmit) {
  if (aborted_.load()) return;
  // An encoder that is behind the recording's clock is not given copies of a picture it has:
  // each would cost it as much as a new one, and it would only fall further behind.
  if (mayOmit && encoder_->keepsPictureTimes() && clockPts() - (chunkStartPts_ + slotPts) > kOmitRepeatsBehindPts) {
    ++omittedRepeats_;
    return;
  }
  const HRESULT hr = encoder_->writeVideoSampleAt(bytes.data(), static_cast<uint32_t>(bytes.size()), slotPts);
  queue_.setWaitingForSound(false);
  if (SUCCEEDED(hr)) return;
  // An encoder that died (killed, crashed) is replaced like a stuck one; one that died on a full
  // disk, or that keeps dying, ends the recording.
  const bool died = hr == E_BROKEN_PIPE && !encoderLost_.load();
  const bool diskFull = died && diskIsFull(WideToUtf8(activeDir_));
  const bool replaced = died && !diskFull && ++encoderDeathsInARow_ < kMaxEncoderDeathsInARow;
  if (hr == E_STALLED || replaced) {
    // Counted once per chunk: the encoder was ended, and the chunk is cut at the next item.
    if (!encoderStalled_ && videoWriteErrors_ == 0) {
      Log(std::string(died ? "video encoder died" : "video encoder took no input") + " — its chunk " +
          std::to_string(chunkIndex_) + " ends here and a new encoder starts the next one");
      stallPts_ = placingPts_;
      WorkerEventData event;
      event.type = WorkerEventType::EncoderStalled;
      event.chunkIndex = chunkIndex_;
      event.reason = died ? "Encoder stopped" : "Encoder took no input";
      sendEvent(std::move(event));
    }
    encoderStalled_ = true;
  } else if (died && !encoderLost_.exchange(true)) {
    // Every later frame would be lost: the recording ends here, and what the encoder wrote is
    // finished as the last chunk.
    diskFull_.store(diskFull);
    Log(std::string("video encoder ended in mid-recording") +
        (diskFull ? " — the disk is full" : " — one after another") + " — stopping the recording");
    stopRequested_.store(true);
  }
  if (++videoWriteErrors_ <= kMaxLoggedWriteErrors) {
    Log("writeVideoSample FAILED hr=0x" + HresultHex(hr) +
        (videoWriteErrors_ == kMaxLoggedWriteErrors ? " (further video write errors suppressed)" : ""));
  }
}

void ScreenRecordWorker::handOverWaitingAudio() {
  // The sound queued behind the waiting picture goes on to the audio writer ahead of it: the
  // encoder may need that sound before it takes the picture. Only sound of the chunk being
  // written, up to where the chunk is cut.
  handOverQueuedAudio(chunkDurationMs_ >= 1 && !cutWaiting_ ? chunkStartPts_ + chunkDurationMs_ * kPtsPerMs
                                                            : INT64_MAX);
}

void ScreenRecordWorker::handOverQueuedAudio(int64_t before) {
  int64_t whole = 0;
  auto blocks = queue_.takeAudioBefore(before, kSampleRate, &whole);
  for (auto& [samples, pts] : blocks) handOverAudio(std::move(samples), pts);
  queue_.markDone(whole);
}

void ScreenRecordWorker::handOverAudio(std::vector<uint8_t> samples, int64_t pts) {
  // Bounded, for a recording whose pictures stop coming (a screen that cannot be read). While
  // the encoder waits for the disk, and until it has had the time to write what it was given
  // meanwhile, nothing it was given since the wait began may be on the disk yet: that sound is
  // kept, up to what the queues hold.
  if (encoder_->waitsOnDisk()) lastDiskWaitPts_ = pts;
  const bool unwritten = pts - lastDiskWaitPts_ < kUnconfirmedSoundPts || catchingUp(pts);
  while (!unconfirmedSound_.empty() && ((!unwritten && unconfirmedSound_.front().pts < pts - kUnconfirmedSoundPts) ||
                                        unconfirmedSoundBytes_ > kUnconfirmedSoundBytes)) {
    const HandedSound& dropped = unconfirmedSound_.front();
    unconfirmedDroppedEnd_ = std::max(unconfirmedDroppedEnd_, soundEndPts(dropped.samples, dropped.pts));
    unconfirmedSoundBytes_ -= dropped.samples.size();
    unconfirmedSound_.pop_front();
  }
  unconfirmedSoundBytes_ += samples.size();
  unconfirmedSound_.push_back({samples, pts});
  handedSoundEndPts_ = std::max(handedSoundEndPts_, soundEndPts(samples, pts));
  if (leadOut_) handOverLeadOut(samples, pts);
  audioWriter_.hand(std::move(samples), pts - chunkStartPts_);
}

void ScreenRecordWorker::handOverAudioFrom(std::vector<uint8_t> samples, int64_t pts, int64_t from) {
  constexpr size_t kFrameBytes = 4;
  const int64_t frames = int64_t(samples.size() / kFrameBytes);
  if (pts + frames * 10000000 / kSampleRate <= from) return;
  if (pts < from) {
    const int64_t skip = std::min(frames, (from - pts) * kSampleRate / 10000000);
    samples.erase(samples.begin(), samples.begin() + skip * int64_t(kFrameBytes));
    pts += skip * 10000000 / kSampleRate;
  }
  if (!samples.empty()) handOverAudio(std::move(samples), pts);
}

void ScreenRecordWorker::handOverLeadOut(const std::vector<uint8_t>& samples, int64_t pts) {
  constexpr size_t kFrameBytes = 4;
  const int64_t frames = int64_t(samples.size() / kFrameBytes);
  const int64_t endPts = pts + frames * 10000000 / kSampleRate;
  if (pts < leadOutUntil_) {
    // Sound late for the cut lies wholly in the chunk before it; sound after the cut up to the
    // end of the codec's start goes there as well, and plays after that chunk's last picture.
    const int64_t headFrames = std::min(frames, ((leadOutUntil_ - pts) * kSampleRate + 9999999) / 10000000);
    audioWriter_.handLeadOut(leadOut_,
                             std::vector<uint8_t>(samples.begin(), samples.begin() + headFrames * kFrameBytes),
                             pts - leadOutStart_);
  }
  if (endPts >= leadOutUntil_) endLeadOut();
}

void ScreenRecordWorker::endLeadOut() {
  if (!leadOut_) return;
  audioWriter_.handLeadOut(std::move(leadOut_), {}, 0);
  leadOut_.reset();
}

bool ScreenRecordWorker::rotateChunk(int64_t ptsNow, bool isFinal) {
  const bool held = !isFinal && cutWaiting_ && !encoderStalled_;
  if (held) {
    // A cut held while the next encoder came up never comes before the end of the pictures
    // written meanwhile (its stated length must cover them, or its picture would run on past
    // it, by seconds when the encoder was slow to come up), and it comes at the end of a slot,
    // so that the chunk's picture ends exactly there. The sound handed on meanwhile goes up to
    // the cut, and the chunk keeps its sound to a moment past it (the sound codec's last packet
    // may reach up to one packet further): picture and sound end within a frame of each other.
    const int64_t slot = pacer_.slotPts();
    const int64_t length = std::max(ptsNow - chunkStartPts_, pacer_.pictureEnd());
    ptsNow = chunkStartPts_ + (length + slot - 1) / slot * slot;
    encoder_->keepUpTo(ptsNow - chunkStartPts_ + kHeldCutSoundPts);
  }
  // A stop on the very tick of a cut (or whose clock reads a moment before it): the chunk after
  // the cut holds nothing, and the one before it is the recording's last.
  const bool empty =
      isFinal && chunkIndex_ > 0 && !chunkHasContent_ && ptsNow / kPtsPerMs <= chunkStartPts_ / kPtsPerMs;
  // The chunk ends at ptsNow, with its picture up to the end; a stop whose clock reads a moment
  // before the cut still gives a chunk that holds something its picture.
  if (!empty && !pacer_.holdsPicture()) {
    // The recording ends before the screen gave its first picture. The encoder's ffmpeg reads
    // no stream without a picture, and opens the sound's input only after one: without it the
    // chunk would be lost with its sound. It shows black instead.
    Log("no picture came before the end of chunk " + std::to_string(chunkIndex_) + " \u2014 it shows black");
    CapturedFrame black;
    black.pixels = blackPicture(capture_->pictureFormat(), static_cast<int>(width_), static_cast<int>(height_));
    pacer_.place(black, 0);
  }
  if (!empty) {
    int64_t pictureLength = std::max<int64_t>(0, ptsNow - chunkStartPts_);
    if (isFinal) {
      // The recording's last picture stays on screen to the stop: its slot is written whole, and
      // the sound ends at the stop, where the chunk's (and the recording's) stated length does.
      // Cut short, the picture would end up to a slot before the stop; made up with silence to
      // the picture's end, the sound (whose codec ends on a whole packet) would run on up to two.
      // A slot is a whole number of 100 ns, a little short of its true length: a stop less than
      // a millisecond past a slot's end is on it. A chunk of next to nothing still plays its one
      // picture's sound, so that it has a sound track.
      const int64_t slot = pacer_.slotPts();
      pictureLength = std::max<int64_t>(0, pictureLength - kPtsPerMs + slot - 1) / slot * slot;
      encoder_->soundEndsAt(std::max(ptsNow - chunkStartPts_, slot));
    }
    pacer_.endChunk(pictureLength);
  }
  // Every sound block of this chunk reaches its encoder, also what the microphone delivered
  // behind the item that cut it, and none is in flight when the encoder is finished or
  // replaced.
  handOverQueuedAudio(ptsNow);
  // The chunk before this one has its sound now, as much as came: it can be finished.
  endLeadOut();
  // Sound waiting for an encoder that waits for the disk is not given up.
  audioWriter_.drain(options_.audioDrainTimeout, [this] { return encoder_->waitsOnDisk(); });

  // A chunk's time never runs backwards; a last chunk that began just before the stop is 0 (and
  // is not kept unless it holds something of its own).
  // Both ends are taken to the millisecond on the recording's time line, so that the chunks'
  // lengths add up to the recording's, whatever fractions of a millisecond their cuts fall on.
  const int64_t durationMs = std::max<int64_t>(0, ptsNow / kPtsPerMs - chunkStartPts_ / kPtsPerMs);
  if (isFinal) {
    dropWarmEncoder();
    // Chunks still being finished are announced before the last one.
    finalizer_.waitUntilIdle();
    if (empty) {
      Log("rotateChunk: chunk=" + std::to_string(chunkIndex_) + " holds nothing — not kept");
      encoder_->discard();
      releaseHeldChunks(true);
      return true;
    }
    releaseHeldChunks(false);
    return finishChunk(*encoder_, outputPath_, chunkIndex_, chunkStartPts_, durationMs, true);
  }

  const int64_t finishedStartPts = chunkStartPts_;
  PendingChunk finished;
  finished.path = outputPath_;
  finished.index = chunkIndex_;
  finished.startPts = chunkStartPts_;
  finished.durationMs = durationMs;
  finished.stalled = encoderStalled_;
  if (!encoderStalled_) encoderDeathsInARow_ = 0;
  encoderStalled_ = false;
  cutWaiting_ = false;
  cutFailureTold_ = false;

  ++chunkIndex_;
  chunkStartPts_ = ptsNow;
  chunkHasContent_ = false;
  lastProgressPts_ = 0;
  // The picture on screen at the cut stays the picture of the next chunk until the screen
  // changes: a recording stopped before the next frame comes (a cut by a sound block, a slow
  // capture) still ends with a chunk that shows what was on screen.
  pacer_.startChunk();
  outputPath_ = chunkPath(chunkIndex_);
  videoWriteErrors_ = 0;
  // The finished chunk goes to the finalizer thread at once, so that its encoder gets the end
  // of its input now and writes its last fragments while the next one starts: this thread
  // only pays for that start and goes back to the queue before the capture's backlog fills.
  // No sound is on its way to either encoder meanwhile (the queue was drained above, and only
  // this thread hands sound on).
  // The encoder started before the cut takes over when its start went well (it writes to this
  // chunk's name); otherwise a fresh one starts now.
  bool warm = false;
  if (warmEncoder_) {
    const HRESULT warmHr = warmInit_.valid() ? warmInit_.get() : S_OK;
    warm = SUCCEEDED(warmHr);
    if (!warm) {
      Log("rotateChunk: the encoder started ahead FAILED hr=0x" + HresultHex(warmHr) + " — starting one now");
      dropWarmEncoder();
    }
  }
  std::unique_ptr<WorkerEncoder> next;
  if (!warm) {
    next = makeEncoder_();
    watchVideoWaits(*next);
  }
  WorkerEncoder* fresh = nullptr;
  {
    std::lock_guard lock(encoderMutex_);
    if (warm) next = std::move(warmEncoder_);
    fresh = next.get();
    if (aborted_.load()) next->abort();
    // The first moment of the new chunk's sound is the new encoder's codec start: the finished
    // chunk plays it. Not a stuck encoder's chunk: its encoder takes nothing any more.
    const int64_t leadIn = audioEnabled_ && !finished.stalled ? fresh->soundLeadInPts() : 0;
    if (leadIn > 0) {
      leadOut_ = std::make_shared<SoundLeadOut>(*encoder_);
      leadOutStart_ = finishedStartPts;
      leadOutUntil_ = ptsNow + leadIn;
      finished.leadOut = leadOut_;
    }
    finished.encoder = std::move(encoder_);
    encoder_ = std::move(next);
    // Handed over under the same lock, so that an abort finds it in one place or the other.
    // Its join waits for the new encoder's first fragment: see ScreenRecordWorkerOptions::joinHold.
    finished.encoder->setBeforeJoin([this, next = WideToUtf8(outputPath_) + FFmpegEncoder::kVideoSuffix,
                                     cut = ++cutsMade_] { holdJoin(next, cut); });
    finalizer_.push(std::move(finished));
  }
  const HRESULT initHr = aborted_.load() ? E_FAIL
                         : warm          ? S_OK
                                : fresh->init(outputPath_, static_cast<int>(width_), static_cast<int>(height_), kFps,
                                              kVideoBitrate, kSampleRate, kAudioBitrate, audioEnabled_);
  if (FAILED(initHr)) {
    Log("rotateChunk: new encoder init FAILED hr=0x" + HresultHex(initHr));
    stopRequested_.store(true);
    rotationFailed_.store(true);
    return false;
  }
  return true;
}

bool ScreenRecordWorker::cutWhenReady(int64_t pts) {
  // The start ahead failed: another one is started shortly (warmRetryPts_).
  if (cutWaiting_ && !warmEncoder_ && options_.warmEncoderLead.count() > 0) return true;
  if (warmInit_.valid()) {
    // Working off a backlog, the encoder thread runs through seconds of recording in moments, far
    // faster than an encoder starts: the pictures wait in the queue anyway, so the cut waits for
    // the next chunk's encoder too instead of the chunk taking everything behind it.
    if (catchingUp(pts) && warmInit_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      Log("the cut waits for the encoder of chunk " + std::to_string(chunkIndex_ + 1) + " while a backlog drains");
      warmInit_.wait_for(kCatchUpCutWait);
    }
    if (warmInit_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (!cutWaiting_) Log("the cut waits for the encoder of chunk " + std::to_string(chunkIndex_ + 1));
      cutWaiting_ = true;
      return true;
    }
    const HRESULT hr = warmInit_.get();
    if (FAILED(hr)) {
      Log("the encoder of chunk " + std::to_string(chunkIndex_ + 1) + " did not start hr=0x" + HresultHex(hr) +
          " — chunk " + std::to_string(chunkIndex_) + " records on until one is up");
      dropWarmEncoder();
      cutWaiting_ = true;
      warmRetryPts_ = pts + kPtsPerMs * 1000;
      if (!cutFailureTold_) {
        cutFailureTold_ = true;
        WorkerEventData event;
        event.type = WorkerEventType::EncoderStalled;
        event.chunkIndex = chunkIndex_ + 1;
        event.reason = "Encoder did not start";
        sendEvent(std::move(event));
      }
      return true;
    }
  }
  // The sound handed on while the cut waited is all this chunk's: the next one starts after it.
  return rotateChunk(cutWaiting_ ? std::max(pts, handedSoundEndPts_) : pts, false);
}

void ScreenRecordWorker::makeOverdueCuts(int64_t pts) {
  if (chunkDurationMs_ < 1) return;
  const int64_t length = chunkDurationMs_ * kPtsPerMs;
  // Each chunk shows the picture on screen at its start and gets silence where its sound was
  // dropped (told with the pictures dropped then). A cut that waits for the next chunk's encoder
  // is made later, with an item, as any held cut.
  const auto overdue = [&] {
    return !stopRequested_.load() && !cutWaiting_ && !encoderStalled_ &&
           pts - chunkStartPts_ >= length + kOverdueCutPts;
  };
  if (!overdue()) return;
  Log("the first item past the cut due at " + std::to_string((chunkStartPts_ + length) / kPtsPerMs) + "ms came at " +
      std::to_string(pts / kPtsPerMs) + "ms \u2014 the cuts due up to it are made at their times");
  while (overdue()) {
    if (!cutWhenReady(chunkStartPts_ + length)) return;
  }
}

int64_t ScreenRecordWorker::clockPts() const {
  int64_t pausedMs = int64_t(pausedTotalMs_.load());
  if (const int64_t started = pauseStartedAt_.load(); started != kNoPause) pausedMs += (nowNs() - started) / 1000000;
  return (nowNs() - recordingStartedAt_) / 100 - pausedMs * kPtsPerMs;
}

bool ScreenRecordWorker::catchingUp(int64_t pts) const { return clockPts() - pts > kCatchingUpPts; }

std::u16string ScreenRecordWorker::chunkPath(int32_t index) const {
  return activeDir_ + u"chunk_" + Utf8ToWide(formatChunkIndex(index, 3)) + u".mp4";
}

void ScreenRecordWorker::warmNextEncoder() {
  std::unique_ptr<WorkerEncoder> next = makeEncoder_();
  watchVideoWaits(*next);
  WorkerEncoder* encoder = next.get();
  {
    std::lock_guard lock(encoderMutex_);
    if (aborted_.load()) return;
    warmEncoder_ = std::move(next);
  }
  const std::u16string path = chunkPath(chunkIndex_ + 1);
  const int width = static_cast<int>(width_);
  const int height = static_cast<int>(height_);
  const bool withAudio = audioEnabled_;
  auto start = [encoder, path, width, height, withAudio] {
    return encoder->init(path, width, height, kFps, kVideoBitrate, kSampleRate, kAudioBitrate, withAudio);
  };
  // Its start (a process and its libraries to load, seconds on a busy machine) must not hold
  // up the pictures of the chunk still recording.
  warmInit_ = starter_.post(start);
  Log("encoder of chunk " + std::to_string(chunkIndex_ + 1) + " starting ahead of the cut");
}

void ScreenRecordWorker::holdJoin(const std::string& nextVideo, int64_t cut) {
  const auto since = std::chrono::steady_clock::now();
  while (!stopRequested_.load() && !aborted_.load() && cutsMade_.load() == cut) {
    if (fragment_trim::inspect(nextVideo).wholeFragments > 0) {
      Log("the chunk before cut " + std::to_string(cut) + " is joined once the next one has its first fragment, " +
          std::to_string(msSince(since)) + "ms after its encoder ended");
      return;
    }
    if (std::chrono::steady_clock::now() - since >= options_.joinHold) {
      Log("the next chunk's encoder wrote no fragment within " + std::to_string(options_.joinHold.count()) +
          "ms \u2014 the chunk before it is joined now");
      return;
    }
    std::this_thread::sleep_for(kJoinHoldPoll);
  }
}

void ScreenRecordWorker::dropWarmEncoder() {
  if (warmInit_.valid()) warmInit_.wait();
  warmInit_ = std::future<HRESULT>();
  std::unique_ptr<WorkerEncoder> warm;
  {
    std::lock_guard lock(encoderMutex_);
    warm = std::move(warmEncoder_);
  }
  if (warm) warm->discard();
}

bool ScreenRecordWorker::finishChunk(WorkerEncoder& encoder, const std::u16string& path, int32_t index,
                                     int64_t startPts, int64_t durationMs, bool isFinal, bool stalled) {
  const HRESULT hr = aborted_.load() ? E_FAIL : encoder.finalize();
  if (FAILED(hr)) {
    Log("rotateChunk: finalize FAILED hr=0x" + HresultHex(hr) + " chunk=" + std::to_string(index));
    if (isFinal || aborted_.load()) return false;
    // A stuck encoder that wrote nothing before it stuck loses its chunk only: the next one
    // records with a fresh encoder already.
    if (stalled) return false;
    // The recording stops itself: the end must not read as one the tester asked for. What
    // the failed finalize left under the chunk's name is still moved and announced below.
    stopRequested_.store(true);
    rotationFailed_.store(true);
  }
  // Nothing moves after an abort; a chunk completed meanwhile waits in "active" for recovery.
  if (aborted_.load()) return false;

  const std::u16string destination = uploadQueueDir_ + u"chunk_" + Utf8ToWide(formatChunkIndex(index, 3)) + u".mp4";
  if (::rename(WideToUtf8(path).c_str(), WideToUtf8(destination).c_str()) != 0) {
    Log("rotateChunk: MoveFileEx FAILED err=" + std::to_string(errno));
    if (!isFinal) {
      stopRequested_.store(true);
      rotationFailed_.store(true);
    }
    return false;
  }
  if (syncer_)
    syncer_->removeSidecar(WideToUtf8(path + u".progress"));
  else
    ::unlink(WideToUtf8(path + u".progress").c_str());
  // Sound the driver could not join into the chunk (no room for the join) goes along, to be
  // joined once there is room.
  const std::string sound = WideToUtf8(path) + FFmpegEncoder::kAudioSuffix;
  if (::access(sound.c_str(), F_OK) == 0) {
    if (::rename(sound.c_str(), (WideToUtf8(destination) + FFmpegEncoder::kPendingSoundSuffix).c_str()) == 0) {
      Log("rotateChunk: chunk=" + std::to_string(index) + " keeps its sound beside it until it can be joined");
    } else {
      Log("rotateChunk: the chunk's sound stays in active err=" + std::to_string(errno));
    }
  }

  // What the chunk holds, as its file tells it, when that is less than the time from its cut to
  // the next: an encoder that ended early wrote less than the recording's clock counted.
  // Otherwise that time: its last picture lasts to a frame past the cut and its sound a moment
  // longer (the first moment of the next chunk, see SoundLeadOut), and neither moves the start
  // of the chunk after it.
  const platform::media::MediaInfo media = platform::media::probeMedia(WideToUtf8(destination));
  // An encoder that ended while it finished its chunk (killed after the cut) took what it had
  // not written yet with it: that lies before the next chunk's start. Its pictures are lost, and
  // told; its sound went back into the chunk as far as the encoder still held it, and only what
  // it did not is told. A stuck encoder's chunk was cut where its files end, and its loss told
  // at the cut.
  int64_t keptSoundMs = -1;
  if (const WorkerEncoder::Kept kept = encoder.keptAfterEarlyEnd(); !stalled && kept.picturePts >= 0) {
    if (audioEnabled_) keptSoundMs = kept.soundPts / kPtsPerMs;
    const int64_t lengthPts = durationMs * kPtsPerMs;
    const int64_t picturesEnd = std::min(kept.picturePts, lengthPts);
    const int64_t soundEnd = audioEnabled_ ? std::clamp<int64_t>(kept.soundPts, 0, lengthPts) : lengthPts;
    if (std::abs(picturesEnd - soundEnd) < kSlotPts) {
      tellEncoderLoss(startPts + std::min(picturesEnd, soundEnd), lengthPts - picturesEnd, lengthPts - soundEnd);
    } else {
      // Each stream stopped at its own last whole fragment.
      tellEncoderLoss(startPts + picturesEnd, lengthPts - picturesEnd, 0);
      tellEncoderLoss(startPts + soundEnd, 0, lengthPts - soundEnd);
    }
  }
  if (media.readable()) {
    // The sound such an encoder had been given is put back after what it wrote (see
    // FFmpegEncoder::finalize): a chunk whose sound reaches past its last picture lasts as long
    // as its sound, so that its sound never runs on into the next chunk's time. Its pictures'
    // loss is told above.
    const int64_t heldMs = std::max(media.recordedMs(), std::min(keptSoundMs, media.durationMs));
    durationMs = durationMs > 0 ? std::min(durationMs, heldMs) : heldMs;
  }
  Log("rotateChunk: chunk=" + std::to_string(index) + " durationMs=" + std::to_string(durationMs) +
      " path=" + WideToUtf8(destination));
  // The chunk's data went to the disk before its rename into "active" (the driver's finalize);
  // its sidecar, and its new name in "upload_queue", follow before it is announced.
  if (!writeFileDurably(WideToUtf8(destination + u".meta"), durationSidecarText(durationMs))) {
    Log("rotateChunk: sidecar not written err=" + std::to_string(errno));
  }
  if (!syncToDisk(WideToUtf8(uploadQueueDir_))) {
    Log("rotateChunk: could not sync the upload queue folder err=" + std::to_string(errno));
  }

  announcedMs_.fetch_add(durationMs);
  WorkerEventData event;
  event.type = WorkerEventType::ChunkReady;
  event.chunkPath = destination;
  event.chunkIndex = index;
  event.durationMs = durationMs;
  event.isFinal = isFinal;
  std::lock_guard lock(announceMutex_);
  if (isFinal || index < chunkWithContent_) {
    sendEvent(std::move(event));
  } else {
    heldChunks_.push_back(std::move(event));
  }
  return true;
}

void ScreenRecordWorker::noteChunkContent() {
  chunkHasContent_ = true;
  std::lock_guard lock(announceMutex_);
  chunkWithContent_ = chunkIndex_;
  for (WorkerEventData& held : heldChunks_) sendEvent(std::move(held));
  heldChunks_.clear();
}

void ScreenRecordWorker::releaseHeldChunks(bool lastIsFinal) {
  std::lock_guard lock(announceMutex_);
  if (!heldChunks_.empty()) heldChunks_.back().isFinal = lastIsFinal;
  for (WorkerEventData& held : heldChunks_) sendEvent(std::move(held));
  heldChunks_.clear();
}

void ScreenRecordWorker::writeProgress(int64_t chunkRelativePts) {
  const std::string text = durationSidecarText(std::max<int64_t>(0, chunkRelativePts / kPtsPerMs));
  // On the syncer's thread: a wait for the disk must not hold up the frames.
  if (syncer_) syncer_->writeSidecar(WideToUtf8(outputPath_ + u".progress"), text);
}
