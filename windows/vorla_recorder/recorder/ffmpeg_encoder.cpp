#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/media/video_duration.h"
#include "platform/paths/paths.h"
#include "platform/process/system_library.h"
#include "windows/vorla_recorder/recorder/durable_file.h"
#include "windows/vorla_recorder/recorder/ffmpeg_args.h"
#include "windows/vorla_recorder/recorder/fragment_trim.h"
#include "windows/vorla_recorder/recorder/picture_stream.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

constexpr const char* kTag = "FFmpegEncoder";
constexpr int kVideoPipeBytes = 1048576;
constexpr int kAudioPipeBytes = 262144;
constexpr size_t kAudioFrameBytes = 4;  // s16le stereo
// The sound codec's packet (AAC), in sample frames; its own start before the first sample
// given to it is one packet too.
constexpr int64_t kSoundPacketFrames = 1024;
constexpr std::chrono::milliseconds kVideoWaitPoll{10};
constexpr std::chrono::milliseconds kAudioConnectPoll{5};
constexpr std::chrono::milliseconds kDiskCheckEvery{100};
// How long a child ended as stuck may take to go before its files are measured.
constexpr std::chrono::milliseconds kStuckExitWait{2000};

void Log(const std::string& message) { RecorderLog(kTag, message); }

std::atomic<int32_t> g_pipeSequence{0};

// A file that did not exist, for the user alone, with `bytes` of `data` in it.
bool writeNewFile(const std::string& path, const void* data, size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto* from = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, from, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    from += n;
    bytes -= static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

long long elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

FFmpegEncoder::FFmpegEncoder() : FFmpegEncoder(FFmpegEncoderOptions{}) {}

namespace {

const std::string& systemJemalloc() {
  static const std::string path = platform::findSystemLibrary("libjemalloc.so.2").value_or("");
  return path;
}

}  // namespace

FFmpegEncoder::FFmpegEncoder(FFmpegEncoderOptions options) : options_(std::move(options)) {
  if (!options_.probe) options_.probe = std::make_shared<H264EncoderProbe>();
  allocator_ = options_.childAllocator.value_or(systemJemalloc());
  platform::ignoreSigpipe();
}

FFmpegEncoder::~FFmpegEncoder() {
  finalize();
  reset();
}

// ---- locating ffmpeg ----

std::string FFmpegEncoder::ffmpegPath() const {
  std::string dir = options_.ffmpegDir.empty() ? platform::executableDir() : options_.ffmpegDir;
  if (dir.empty()) return {};
  if (dir.back() != '/') dir += '/';
  const std::string path = dir + "ffmpeg";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return path;
}

// ---- children ----

void FFmpegEncoder::stderrReaderLoop(FFmpegChild* child, int fd) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(child->outputMutex);
    platform::appendTail(&child->output, buf, static_cast<size_t>(n), FFmpegChild::kMaxOutput);
  }
  ::close(fd);
}

HRESULT FFmpegEncoder::spawnChild(FFmpegChild& child, platform::Fifo fifo, const std::vector<std::string>& argv) {
  std::string err;
  child.fifo = std::move(fifo);
  child.pipeName = child.fifo.path();

  // ffmpeg reads each picture (3 MiB at 1080p) on an input thread of its own into a block
  // aligned for SIMD. glibc cannot reuse a freed block of that size for the next aligned one
  // and keeps the freed ones in the thread's arena: about 20 MiB that plain ffmpeg, whose
  // pictures are the X server's shared images, does not hold. jemalloc reuses them. Mapping
  // each picture on its own instead (a lower mmap threshold) returns them too, but makes the
  // kernel fault in and zero 3 MiB for every frame, which doubled ffmpeg's CPU time.
  std::vector<std::string> env;
  if (!allocator_.empty()) {
    const char* preloaded = std::getenv("LD_PRELOAD");
    env.push_back("LD_PRELOAD=" + (preloaded && *preloaded ? std::string(preloaded) + " " : std::string()) +
                  allocator_);
  }
  // A game loads every core while it is recorded: the encoder comes first for the processors
  // and the disk where the user may give it that, so that it keeps up and writes its fragments
  // on time.
  setProcess(child, platform::ChildProcess::spawn(argv, &err, env, kChildPriority));
  if (!child.process.valid()) {
    Log("CreateProcess FAILED: " + err);
    child.fifo.remove();
    return E_FAIL;
  }
  child.reader = std::thread(stderrReaderLoop, &child, child.process.releaseOutputFd());

  const int fd = child.fifo.connectWriter(child.process, platform::deadlineAfter(options_.connectTimeout));
  if (fd < 0) {
    Log("ffmpeg did not connect to its pipe in time");
    setProcess(child, platform::ChildProcess());
    if (child.reader.joinable()) child.reader.join();
    child.fifo.remove();
    return E_FAIL;
  }
  // Both ends are open now, so the name can go; nothing else can attach to the stream.
  child.fifo.remove();
  platform::setPipeSize(fd, kVideoPipeBytes);
  child.pipeBytes = platform::pipeSize(fd);
  // Non-blocking: a picture that waits for ffmpeg waits in poll(), calling the wait hook.
  child.pipeFd = fd;
  child.started = true;
  return S_OK;
}

HRESULT FFmpegEncoder::waitChild(FFmpegChild& child, const char* name) {
  if (!child.started || !child.process.valid()) return S_OK;
  HRESULT hr;
  if (child.process.waitUntil(platform::deadlineAfter(options_.exitTimeout))) {
    hr = child.process.exitCode().value_or(0) == 0 ? S_OK : E_FAIL;
  } else {
    Log(std::string(name) + ": ffmpeg did not exit within " + std::to_string(options_.exitTimeout.count()) +
        "ms — terminating");
    child.process.kill();
    hr = E_FAIL;
  }
  setProcess(child, platform::ChildProcess());
  if (child.reader.joinable()) child.reader.join();
  std::lock_guard lock(child.outputMutex);
  if (FAILED(hr) || !child.output.empty()) {
    Log(std::string(name) + (FAILED(hr) ? " FAILED" : " stderr") + ": " +
        (child.output.empty() ? std::string("(empty)") : child.output));
  }
  return hr;
}

void FFmpegEncoder::closeChild(FFmpegChild& child) {
  if (child.pipeFd >= 0) {
    ::close(child.pipeFd);
    child.pipeFd = -1;
  }
  setProcess(child, platform::ChildProcess());  // kills a child still running, reaps it
  if (child.reader.joinable()) child.reader.join();
  child.fifo.remove();
  {
    std::lock_guard lock(child.outputMutex);
    child.output.clear();
  }
  child.started = false;
}

bool FFmpegEncoder::runRemux(const std::vector<std::string>& argv, bool* killed) {
  std::string err;
  platform::ChildProcess remux = platform::ChildProcess::spawn(argv, &err, {}, kChildPriority);
  if (!remux.valid()) {
    Log("remux CreateProcess FAILED: " + err);
    return false;
  }
  {
    std::lock_guard lock(processMutex_);
    remux_ = &remux;
    if (aborted_) remux.signalKill();
  }
  struct Unregister {
    FFmpegEncoder* self;
    ~Unregister() {
      std::lock_guard lock(self->processMutex_);
      self->remux_ = nullptr;
    }
  } unregister{this};
  // One deadline for reading its output and for its exit: a remux that hangs with its
  // output open must not hold the encoder thread forever.
  const auto deadline = platform::deadlineAfter(options_.remuxTimeout);
  std::string text;
  platform::readUntilEof(remux.outputFd(), deadline, &text, FFmpegChild::kMaxOutput);
  if (!remux.waitUntil(deadline)) {
    Log("remux did not exit within " + std::to_string(options_.remuxTimeout.count()) + "ms — terminating");
    remux.kill();
    return false;
  }
  const int code = remux.exitCode().value_or(1);
  if (code != 0) {
    Log("remux exited with code " + std::to_string(code) + " — stderr: " + text);
    // Ended by a signal (128 + its number) rather than by ffmpeg itself.
    if (killed) *killed = code > 128 && code < 128 + 65 && !aborted_;
    return false;
  }
  return true;
}

// ---- chunk life cycle ----

HRESULT FFmpegEncoder::init(const std::u16string& outputPath, int width, int height, int fps, int videoBitrate,
                            int sampleRate, int audioBitrate, bool withAudio) {
  if (initialized_) return S_OK;
  if (aborted_) return E_FAIL;
  outputPath_ = outputPath;
  hasAudio_ = false;
  keepPts_ = -1;
  soundEndPts_ = -1;
  earlyEndPicturePts_ = -1;
  earlyEndSoundPts_ = -1;
  audioFramePad_ = 0;
  videoPtsIn_ = 0;
  nextVideoPts_ = 0;
  fps_ = fps;
  sampleRate_ = sampleRate;
  audioBitrate_ = audioBitrate;
  recentSound_.clear();
  recentSoundFrom_ = 0;

  const std::string ffmpeg = ffmpegPath();
  if (ffmpeg.empty()) {
    Log("ffmpeg.exe not found next to the app binary");
    return E_FAIL;
  }
  std::string codec = options_.probe->codecFor(ffmpeg, options_.probeTimeout);
  if (codec != "h264_nvenc" && !options_.softwareCodec.empty()) codec = options_.softwareCodec;

  const int32_t n = ++g_pipeSequence;
  const std::string suffix = std::to_string(::getpid()) + "_" + std::to_string(n);

  std::string err;
  platform::Fifo videoFifo = platform::Fifo::create("vorla_video_" + suffix, &err);
  if (!videoFifo.valid()) {
    Log("CreateNamedPipe FAILED: " + err);
    return E_FAIL;
  }
  platform::Fifo audioFifo;
  if (withAudio) {
    audioFifo = platform::Fifo::create("vorla_audio_" + suffix, &err);
    if (!audioFifo.valid()) Log("CreateNamedPipe FAILED: " + err + " — recording video-only");
  }

  video_.tempPath = outputPath_ + Utf8ToWide(kVideoSuffix);
  const std::string videoTemp = WideToUtf8(video_.tempPath);
  std::vector<std::string> argv;
  if (audioFifo.valid()) {
    audioTempPath_ = outputPath_ + Utf8ToWide(kAudioSuffix);
    argv = ffmpeg_args::videoAndAudio(ffmpeg, fps, videoFifo.path(), codec, videoBitrate, videoTemp, sampleRate,
                                      audioFifo.path(), audioBitrate, WideToUtf8(audioTempPath_));
  } else {
    argv = ffmpeg_args::video(ffmpeg, fps, videoFifo.path(), codec, videoBitrate, videoTemp);
  }
  HRESULT hr = spawnChild(video_, std::move(videoFifo), argv);
  if (SUCCEEDED(hr)) {
    if (options_.afterConnect) options_.afterConnect();
    // The stream's header goes into the empty pipe at once.
    const std::vector<uint8_t> head = picture_stream::header(width, height, fps, options_.videoInput);
    const platform::TimedWrite w = platform::writeWithDeadline(video_.pipeFd, head.data(), head.size(),
                                                               platform::deadlineAfter(options_.connectTimeout));
    if (w.error == EPIPE) {
      // ffmpeg opened its pipe and went without reading (it failed on its set-up, or was
      // killed). Whether it is gone before this write or just after it is chance, so it is told
      // one way whatever the timing: the start stands, as it does for a child that goes a moment
      // later, the first picture finds the input broken, and the chunk's end reports what ffmpeg
      // printed.
      Log("video: ffmpeg closed its pipe before reading the stream's header");
    } else if (w.written != head.size()) {
      Log("the pictures' stream header could not be written err=" + std::to_string(w.error));
      hr = E_FAIL;
    }
  }
  if (FAILED(hr)) {
    Log("video child spawn FAILED hr=0x" + HresultHex(hr));
    closeChild(video_);
    return hr;
  }
  if (audioFifo.valid()) {
    std::lock_guard lock(audioMutex_);
    audioFifo_ = std::move(audioFifo);
    audioInput_ = AudioInput::Waiting;
    audioBytesIn_ = 0;
    silenceBytes_ = 0;
    soundMissing_ = false;
    audioWrittenAt_ = std::chrono::steady_clock::now();
    hasAudio_ = true;
    audioReady_ = true;
  }
  initialized_ = true;
  return S_OK;
}

HRESULT FFmpegEncoder::writeVideoSample(const uint8_t* data, uint32_t bytes) {
  return writeVideoSampleAt(data, bytes, nextVideoPts_);
}

HRESULT FFmpegEncoder::writeVideoSampleAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) {
  if (stalled_) return E_STALLED;
  if (!initialized_ || finalized_ || video_.pipeFd < 0 || !data || aborted_) return E_FAIL;
  thread_local int64_t writes = 0;
  const int64_t index = ++writes;
  const bool timed = index <= 5;
  const auto start = std::chrono::steady_clock::now();
  // A picture is never put before the one already in: the stream's times only go forward.
  videoPtsIn_ = std::max(chunkPts, nextVideoPts_);
  const auto head = picture_stream::pictureHeader(videoPtsIn_, bytes);
  int err = writeVideoBytes(head.data(), head.size());
  if (err == 0) err = writeVideoBytes(data, bytes);
  if (err == 0) {
    nextVideoPts_ = videoPtsIn_ + slotPts();
  }
  if (timed) {
    Log("writeVideoSample #" + std::to_string(index) + " took " + std::to_string(elapsedMs(start)) +
        "ms, ok=" + (err == 0 ? "yes" : "no") + ", err=" + std::to_string(err));
  }
  if (err == EPIPE && !aborted_) {
    // The child is gone (killed, crashed, or out of room): what it wrote is final, and the
    // chunk is measured and kept like a stuck one's.
    Log("video: ffmpeg is gone — its input broke");
    stalled_ = true;
    return E_BROKEN_PIPE;
  }
  if (err == ETIMEDOUT) {
    // A child that takes nothing will never take anything again (stopped, or hung in its
    // output): it is ended now, so that what it wrote can be finished as the chunk.
    Log("video: ffmpeg took no input for " + std::to_string(options_.stallTimeout.count()) + "ms — ending it");
    stalled_ = true;
    std::lock_guard lock(processMutex_);
    video_.process.signalKill();
    return E_STALLED;
  }
  return err == 0 ? S_OK : E_FAIL;
}

int FFmpegEncoder::writeVideoBytes(const uint8_t* data, size_t size) {
  const int fd = video_.pipeFd;
  const auto since = std::chrono::steady_clock::now();
  auto progressAt = since;
  while (size > 0) {
    // Most of a picture goes in by reference rather than copied (a copy of every picture costs
    // the recorder more than anything but the conversion): the pipe hands ffmpeg the picture's
    // own pages. The picture stays untouched until all of it is in, and by then ffmpeg has read
    // every referenced page.
    const ssize_t n = platform::writeToPipe(fd, data, size, video_.pipeBytes);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      progressAt = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return errno;
    if (n == 0) return EIO;
    if (aborted_) return ECANCELED;
    const auto now = std::chrono::steady_clock::now();
    // A child that waits for the disk is not stuck: the picture waits with it, and it counts
    // as stuck only once it has taken nothing for the stall timeout after the disk came back.
    if (now - progressAt >= options_.audioGapTimeout && waitsOnDisk()) progressAt = now;
    if (now - progressAt >= options_.stallTimeout) return ETIMEDOUT;
    // ffmpeg has not taken the picture yet. The sound meant for it must not queue up behind
    // this picture: ffmpeg may be waiting for that sound before it reads on.
    if (videoWaitHook_) videoWaitHook_();
    // Silence is for a microphone that sends nothing, not for one that is late: it waits while
    // the pictures can, and goes in once they cannot (or the wait reaches its limit).
    const auto waited = std::chrono::steady_clock::now() - since;
    // While sound is missing, a picture gets silence once its own sound can no longer be on its
    // way (the microphone's first sound after a silence comes after the picture of its moment).
    const bool soundOnItsWay =
        soundMissing_ && waited < options_.audioGapTimeout && soundMayStillCome_ && soundMayStillCome_();
    if ((soundMissing_ && !soundOnItsWay) ||
        (waited >= options_.audioGapTimeout &&
         (waited >= options_.audioGapLimit || !picturesCanWait_ || !picturesCanWait_()))) {
      fillSoundGap();
    }
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(kVideoWaitPoll.count()));
  }
  return 0;
}

bool FFmpegEncoder::connectAudio() {
  if (audioInput_ != AudioInput::Waiting) return audioInput_ == AudioInput::Open;
  const int fd = audioFifo_.tryConnectWriter();
  if (fd < 0) {
    if (errno == ENXIO || errno == EINTR) return false;
    Log("sound input could not be opened err=" + std::to_string(errno) + " — this chunk goes on without sound");
    audioFifo_.remove();
    audioInput_ = AudioInput::Ended;
    return false;
  }
  // Both ends are open now, so the name can go; nothing else can attach to the stream.
  audioFifo_.remove();
  platform::setPipeSize(fd, kAudioPipeBytes);
  audioFd_ = fd;
  audioInput_ = AudioInput::Open;
  return true;
}

void FFmpegEncoder::fillSoundGap() {
  if (!hasAudio_) return;
  if (!soundMissing_ && std::chrono::steady_clock::now() - audioWrittenAt_.load() < options_.audioGapTimeout) return;
  // The sound is not missing then, it waits for the disk like the picture.
  if (waitsOnDisk()) return;
  // A sound write under way is what ffmpeg waits for: nothing to do.
  std::unique_lock lock(audioMutex_, std::try_to_lock);
  if (!lock.owns_lock() || !connectAudio()) return;
  // The sound that is missing up to the end of the waiting picture, as silence: the sound after
  // it keeps its place against the pictures. Also past where the chunk's sound ends: ffmpeg
  // reads its sound in blocks and takes the picture only once it has the block that reaches it,
  // and the join cuts the sound at its end again.
  const uint64_t owed = soundOwedBytes(/*pastTheSoundsEnd=*/true);
  const size_t fill = static_cast<size_t>(owed - owed % kAudioFrameBytes) + audioFramePad_;
  if (fill == 0) return;
  bool timedOut = false;
  const size_t written = writeSilence(fill, platform::deadlineAfter(options_.audioWriteTimeout), &timedOut);
  audioBytesIn_ += written;
  audioFramePad_ = written >= audioFramePad_ ? 0 : audioFramePad_ - written;
  silenceBytes_ += written;
  if (!soundMissing_.exchange(true)) {
    Log("no sound reached ffmpeg for " + std::to_string(options_.audioGapTimeout.count()) +
        "ms while a picture waited — silence goes in its place until sound comes");
  }
}

size_t FFmpegEncoder::writeSilence(size_t bytes, std::chrono::steady_clock::time_point deadline, bool* timedOut) {
  static const std::vector<uint8_t> zeros(65536, 0);
  size_t written = 0;
  *timedOut = false;
  while (written < bytes) {
    const size_t part = std::min(bytes - written, zeros.size());
    auto w = writeSound(zeros.data(), part, deadline);
    written += w.written;
    if (w.error || w.timedOut) {
      *timedOut = w.timedOut;
      break;
    }
  }
  return written;
}

platform::TimedWrite FFmpegEncoder::writeSound(const void* data, size_t bytes,
                                               std::chrono::steady_clock::time_point deadline) {
  const auto* from = static_cast<const uint8_t*>(data);
  platform::TimedWrite total;
  for (;;) {
    const platform::TimedWrite w =
        platform::writeWithDeadline(audioFd_, from + total.written, bytes - total.written, deadline);
    keepRecentSound(from + total.written, w.written);
    total.written += w.written;
    total.error = w.error;
    total.timedOut = w.timedOut;
    // Sound that ffmpeg cannot take while it waits for the disk is kept, not dropped.
    if (!w.timedOut || aborted_ || !waitsOnDisk()) return total;
    deadline = platform::deadlineAfter(options_.audioWriteTimeout);
  }
}

void FFmpegEncoder::keepRecentSound(const uint8_t* data, size_t bytes) {
  if (bytes == 0) return;
  const size_t keep = size_t(kRecentSoundSeconds) * size_t(std::max(sampleRate_, 1)) * kAudioFrameBytes;
  if (recentSound_.capacity() == 0) recentSound_.reserve(2 * keep + 65536);
  recentSound_.insert(recentSound_.end(), data, data + bytes);
  // Cut back once it holds twice what is kept, so that each byte is moved about once.
  if (recentSound_.size() >= 2 * keep) {
    const size_t drop = recentSound_.size() - keep;
    recentSound_.erase(recentSound_.begin(), recentSound_.begin() + static_cast<ptrdiff_t>(drop));
    recentSoundFrom_ += drop;
  }
}

bool FFmpegEncoder::waitsOnDisk() {
  std::lock_guard lock(diskCheckMutex_);
  const auto now = std::chrono::steady_clock::now();
  if (now - diskCheckedAt_ < kDiskCheckEvery) return diskWaiting_;
  diskCheckedAt_ = now;
  bool waiting = false;
  {
    std::lock_guard process(processMutex_);
    waiting = video_.process.waitsOnDisk();
  }
  if (waiting != diskWaiting_) {
    Log(waiting ? "ffmpeg waits for the disk to take its output — pictures and sound wait with it"
                : "the disk takes ffmpeg's output again");
  }
  diskWaiting_ = waiting;
  return waiting;
}

int64_t FFmpegEncoder::writtenPts() {
  if (!initialized_ || !stalled_) return -1;
  // It was killed when it counted as stuck: what it wrote is final once it has gone.
  if (!video_.process.waitUntil(platform::deadlineAfter(kStuckExitWait))) return -1;
  const platform::media::MediaInfo video = platform::media::probeMedia(WideToUtf8(video_.tempPath));
  if (!video.unavailable.empty()) return -1;
  int64_t ms = video.readable() ? video.recordedMs() : 0;
  if (hasAudio_) {
    const platform::media::MediaInfo audio = platform::media::probeMedia(WideToUtf8(audioTempPath_));
    ms = std::min<int64_t>(ms, audio.readable() ? audio.durationMs : 0);
  }
  return ms * 10000;
}

uint64_t FFmpegEncoder::codecDelayBytes() const {
  return uint64_t(std::max<int64_t>(0, options_.soundCodecDelayFrames)) * kAudioFrameBytes;
}

int64_t FFmpegEncoder::slotPts() const { return 10000000 / (fps_ > 0 ? fps_ : 30); }

uint64_t FFmpegEncoder::soundOwedBytes(bool pastTheSoundsEnd) const {
  // ffmpeg takes the waiting picture once it has the sound up to the picture's end.
  // (Rounded up: a slot is a whole number of 100 ns, a little short of its true length.)
  int64_t pictureEnd = videoPtsIn_ + slotPts();
  if (const int64_t soundEnd = soundEndPts_.load(); soundEnd >= 0 && !pastTheSoundsEnd) {
    pictureEnd = std::min(pictureEnd, soundEnd);
  }
  const uint64_t end = uint64_t(std::max<int64_t>(0, pictureEnd));
  const uint64_t target = (end * uint64_t(sampleRate_) + 9999999) / 10000000 * kAudioFrameBytes;
  const uint64_t have = audioBytesIn_.load() + codecDelayBytes();
  return target > have ? target - have : 0;
}

bool FFmpegEncoder::waitsForSound() const { return hasAudio_ && soundOwedBytes() > 0; }

int64_t FFmpegEncoder::soundCodecDelayPts() const {
  return std::max<int64_t>(0, options_.soundCodecDelayFrames) * 10000000 / (sampleRate_ > 0 ? sampleRate_ : 44100);
}

HRESULT FFmpegEncoder::writeAudioSamples(const uint8_t* data, uint32_t bytes) {
  return writeAudioBlock(data, bytes, nullptr);
}

HRESULT FFmpegEncoder::writeAudioSamplesAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) {
  return writeAudioBlock(data, bytes, &chunkPts);
}

HRESULT FFmpegEncoder::writeAudioBlock(const uint8_t* data, uint32_t bytes, const int64_t* chunkPts) {
  if (!hasAudio_ || !initialized_ || finalized_ || !data || bytes == 0 || aborted_) return E_FAIL;
  if (!audioReady_) return S_OK;

  const auto deadline = platform::deadlineAfter(options_.audioWriteTimeout);
  std::unique_lock lock(audioMutex_);
  // ffmpeg opens the sound input once it has read the first picture.
  while (!connectAudio() && audioInput_ == AudioInput::Waiting) {
    if (std::chrono::steady_clock::now() >= deadline || aborted_) return S_FALSE;
    lock.unlock();
    std::this_thread::sleep_for(kAudioConnectPoll);
    lock.lock();
  }
  if (audioInput_ != AudioInput::Open) {
    const int64_t dropped = ++droppedAudio_;
    if (dropped == 1 || dropped % 100 == 0) {
      Log("WARNING: sound input closed — dropped " + std::to_string(dropped) + " audio samples so far");
    }
    return E_FAIL;
  }

  // Where the block belongs against what the pipe already holds: a gap becomes silence, an
  // overlap is cut from the block's front.
  size_t silence = 0;
  if (chunkPts) {
    const int64_t frameBytes = int64_t(kAudioFrameBytes);
    const int64_t want = *chunkPts * sampleRate_ / 10000000 * frameBytes;
    const int64_t have = int64_t(audioBytesIn_ + audioFramePad_ + codecDelayBytes());
    // The chunk's first block sets where all its sound lies: it goes exactly in its place, just
    // after the codec's start. Later blocks move only when they are off by more than the slack,
    // so that a microphone's jitter neither cuts nor pads the sound.
    const int64_t slack =
        have > int64_t(codecDelayBytes()) ? kAudioPlacementSlack * sampleRate_ / 10000000 * frameBytes : 0;
    if (want - have > slack) {
      silence = static_cast<size_t>(want - have);
    } else if (have - want > slack) {
      // Sound that ends further behind what is in than a picture waits for sound is none that
      // a waiting picture can use: counted as sound having come, it would keep the silence
      // from a picture that waits for sound until the encoder counts as stuck.
      const int64_t gapBytes = int64_t(options_.audioGapTimeout.count()) * sampleRate_ / 1000 * frameBytes;
      if (have - want - int64_t(bytes) >= gapBytes) return S_OK;
      const int64_t cut = std::min<int64_t>(have - want, bytes) / frameBytes * frameBytes;
      data += cut;
      bytes -= static_cast<uint32_t>(cut);
    }
  }

  bool timedOut = false;
  if (audioFramePad_ > 0) {
    // Silence for the rest of the sample frame an earlier timed-out block left unfinished.
    static const uint8_t zeros[kAudioFrameBytes] = {};
    auto pad = writeSound(zeros, audioFramePad_, deadline);
    if (pad.error) return E_FAIL;
    audioFramePad_ -= pad.written;
    audioBytesIn_ += pad.written;
    timedOut = pad.timedOut;
  }
  size_t gapSilence = 0;
  if (!timedOut && silence > 0) {
    gapSilence = writeSilence(silence, deadline, &timedOut);
    audioBytesIn_ += gapSilence;
    if (const size_t part = gapSilence % kAudioFrameBytes) audioFramePad_ = kAudioFrameBytes - part;
  }
  // A block wholly under sound already in still counts as sound having come.
  if (!timedOut && bytes > 0) {
    auto w = writeSound(data, bytes, deadline);
    audioBytesIn_ += w.written;
    if (w.error) return E_FAIL;
    timedOut = w.timedOut;
    if (timedOut && w.written % kAudioFrameBytes != 0) {
      // Part of a sample frame went through. Finish it (one immediate try: at most 3 bytes, so
      // the pipe takes them whole or not at all), or owe it to the next block; otherwise every
      // later sample of the chunk would be shifted into noise.
      const size_t rest = kAudioFrameBytes - w.written % kAudioFrameBytes;
      auto fin = platform::writeWithDeadline(audioFd_, data + w.written, rest, deadline);
      keepRecentSound(data + w.written, fin.written);
      if (fin.error) return E_FAIL;
      audioBytesIn_ += fin.written;
      audioFramePad_ = rest - fin.written;
    }
  }
  audioWrittenAt_ = std::chrono::steady_clock::now();
  // All the silence in place of the sound is told: what waiting pictures took and what goes
  // before this block.
  const uint64_t bytesPerSecond = uint64_t(sampleRate_) * kAudioFrameBytes;
  if (soundMissing_.exchange(false)) {
    Log("sound came again after " + std::to_string((silenceBytes_ + gapSilence) * 1000 / bytesPerSecond) +
        "ms of silence");
    silenceBytes_ = 0;
  } else if (gapSilence * 1000 >= bytesPerSecond * uint64_t(options_.audioGapTimeout.count())) {
    Log(std::to_string(gapSilence * 1000 / bytesPerSecond) + "ms of silence where no sound came");
  }
  if (timedOut) {
    const int64_t dropped = ++droppedAudio_;
    if (dropped == 1 || dropped % 100 == 0) {
      Log("WARNING: audio write timed out — dropped " + std::to_string(dropped) +
          " audio samples so far (ffmpeg not draining audio)");
    }
  }
  return S_OK;
}

void FFmpegEncoder::endSound() {
  std::lock_guard lock(audioMutex_);
  if (audioInput_ == AudioInput::Waiting) {
    // ffmpeg opens the sound input after the first picture, and blocks in that open until we
    // open our end.
    const int fd = audioFifo_.connectWriter(video_.process, platform::deadlineAfter(options_.connectTimeout));
    if (fd < 0) return;
    audioFifo_.remove();
    platform::setPipeSize(fd, kAudioPipeBytes);
    audioFd_ = fd;
    audioInput_ = AudioInput::Open;
  }
  if (audioInput_ != AudioInput::Open) return;
  // The sound runs to the end of the last picture: what the microphone did not give by then
  // (a recording stopped before its first sound, most often) is silence. A chunk always has
  // its sound track, and picture and sound end together.
  const bool hadSound = audioBytesIn_ > 0;
  const uint64_t owed = soundOwedBytes();
  const size_t fill = static_cast<size_t>(owed - owed % kAudioFrameBytes) + audioFramePad_;
  if (fill == 0) return;
  // Seconds of it (a chunk whose sound was dropped while the disk was away) take ffmpeg a moment
  // to encode: it is given as long as its exit is.
  bool timedOut = false;
  const size_t written = writeSilence(fill, platform::deadlineAfter(options_.exitTimeout), &timedOut);
  audioBytesIn_ += written;
  audioFramePad_ = 0;
  if (!hadSound) {
    Log("no sound came for this chunk — " +
        std::to_string(written * 1000 / (uint64_t(sampleRate_) * kAudioFrameBytes)) +
        "ms of silence up to its last picture");
  }
}

void FFmpegEncoder::closeAudio() {
  std::lock_guard lock(audioMutex_);
  if (audioFd_ >= 0) {
    ::close(audioFd_);
    audioFd_ = -1;
  }
  audioFifo_.remove();
  if (audioInput_ != AudioInput::Off) audioInput_ = AudioInput::Ended;
}

HRESULT FFmpegEncoder::finalize() {
  if (!initialized_ || finalized_) return S_OK;
  finalized_ = true;
  audioReady_ = false;
  // Closing our write ends is ffmpeg's end of input.
  if (video_.pipeFd >= 0) {
    ::close(video_.pipeFd);
    video_.pipeFd = -1;
  }
  if (hasAudio_) endSound();
  closeAudio();
  const HRESULT videoResult = waitChild(video_, "video");
  if (aborted_) return abandonChunk();

  const std::string output = WideToUtf8(outputPath_);
  const std::string videoTemp = WideToUtf8(video_.tempPath);
  const std::string audioTemp = WideToUtf8(audioTempPath_);
  // An encoder that ended early (a full disk, most often) leaves its files cut inside their
  // last fragment: they go back to their last whole one, which every reader takes as it is.
  trimTemporary(videoTemp);
  if (hasAudio_) trimTemporary(audioTemp);
  // The encoder's last fragments are on the disk before anything is made of them: a power cut
  // during the join below then still finds the whole chunk in them.
  syncToDisk(videoTemp);
  if (hasAudio_) syncToDisk(audioTemp);

  if (FAILED(videoResult)) {
    // Every fragment the encoder completed is kept like the rest of a chunk.
    const platform::media::MediaInfo media = platform::media::probeMedia(videoTemp);
    if (!media.unavailable.empty()) {
      // What the encoder wrote cannot be judged now: it stays for the next start's recovery.
      Log("video encode failed — output kept unjudged: " + media.unavailable);
      return E_FAIL;
    }
    const int64_t kept = media.durationMs;
    if (kept <= 0 && fragment_trim::inspect(videoTemp).wholeFragments == 0) {
      ::unlink(videoTemp.c_str());
      if (hasAudio_ && audioBytesIn_ > 0 && platform::media::probeMedia(audioTemp).readable()) {
        // A chunk whose picture never reached the disk still holds its sound: that is the chunk.
        if (::rename(audioTemp.c_str(), output.c_str()) != 0) {
          // It stays for the next start's recovery.
          Log("MoveFileEx(audio-only) FAILED err=" + std::to_string(errno));
          return E_FAIL;
        }
        if (!syncToDisk(parentFolder(output))) Log("chunk folder not synced err=" + std::to_string(errno));
        Log("video encode failed — the chunk keeps its sound alone");
        earlyEndPicturePts_ = 0;
        earlyEndSoundPts_ = std::max<int64_t>(0, platform::media::probeMedia(output).durationMs) * 10000;
        return S_OK;
      }
      Log("video encode failed — chunk has no usable output");
      if (hasAudio_) ::unlink(audioTemp.c_str());
      return E_FAIL;
    }
    Log("video encode ended early — keeping the " + std::to_string(kept) + "ms it wrote");
    earlyEndPicturePts_ = media.recordedMs() * 10000;
    if (hasAudio_) earlyEndSoundPts_ = std::max<int64_t>(0, platform::media::probeMedia(audioTemp).durationMs) * 10000;
  }
  // Sound that never reached ffmpeg leaves a sound file without a sample in it.
  const bool audioUsable = hasAudio_ && audioBytesIn_ > 0 &&
                           (SUCCEEDED(videoResult) || platform::media::probeMedia(audioTemp).durationMs > 0);

  if (audioUsable) {
    if (beforeJoin_) beforeJoin_();
    if (aborted_) return abandonChunk();
    const std::string ffmpeg = ffmpegPath();
    // An encoder that ended early (killed while it finished its chunk) took the sound it had
    // been given but not written with it. That sound lies before the next chunk's start, so it
    // is encoded again on its own and joined after what the file kept. A stuck encoder's chunk
    // was cut where its files end and the sound after that went to the next encoder.
    bool joined = false;
    if (FAILED(videoResult) && !stalled_ && !ffmpeg.empty()) {
      const SoundRest rest = encodeSoundRest(ffmpeg, audioTemp);
      if (!rest.list.empty() && !aborted_) {
        joined = remuxIntoChunk(ffmpeg, videoTemp, audioTemp, output, rest.list);
        if (joined) {
          Log("the sound the encoder took with it is back in the chunk, up to " +
              std::to_string(rest.reachPts / 10000) + "ms");
          earlyEndSoundPts_ = std::max(earlyEndSoundPts_, rest.reachPts);
        } else if (!aborted_) {
          Log("the join with the rest of the sound FAILED — the chunk keeps what the sound file holds");
        }
      }
      removeSoundRest(rest);
      if (aborted_) return abandonChunk();
    }
    if (!joined && !ffmpeg.empty()) joined = remuxIntoChunk(ffmpeg, videoTemp, audioTemp, output);
    if (joined) {
      // Only now that the chunk is in place: a kill before this line leaves a whole chunk
      // beside its temporaries, which recovery trusts over them.
      ::unlink(videoTemp.c_str());
      ::unlink(audioTemp.c_str());
      Log("finalized OK (video+audio remuxed)");
      return S_OK;
    }
    if (aborted_) return abandonChunk();
    // The picture becomes the chunk now; the sound stays as it is, beside it, to be joined
    // once there is room (a full disk, most often, is what failed the remux).
    Log("remux FAILED — the chunk is the picture, its sound is kept beside it");
  }

  if (!syncToDisk(videoTemp)) Log("video temporary not synced err=" + std::to_string(errno));
  if (::rename(videoTemp.c_str(), output.c_str()) != 0) {
    Log("MoveFileEx(video-only) FAILED err=" + std::to_string(errno));
    return E_FAIL;
  }
  if (!syncToDisk(parentFolder(output))) Log("chunk folder not synced err=" + std::to_string(errno));
  if (hasAudio_ && !audioUsable) ::unlink(audioTemp.c_str());
  Log("finalized OK (video-only)");
  return S_OK;
}

void FFmpegEncoder::trimTemporary(const std::string& path) {
  uint64_t cut = 0;
  if (fragment_trim::trimToWholeFragments(path, &cut)) {
    Log("cut " + std::to_string(cut) + " bytes of a torn last fragment from " + path);
  }
}

bool FFmpegEncoder::remuxIntoChunk(const std::string& ffmpeg, const std::string& videoTemp,
                                   const std::string& audioTemp, const std::string& output,
                                   const std::string& soundList) {
  // Written under a name of its own and renamed only once complete, so that a file under the
  // chunk's name is always a whole chunk, whenever the recording dies.
  const std::string partial = output + kRemuxSuffix;
  const int64_t soundEnd = soundEndPts_.load();
  const int64_t lengthMs = keepPts_ >= 0 ? keepPts_ / 10000 : -1;
  const int64_t soundLengthMs = soundEnd >= 0 ? (soundEnd + 9999) / 10000 : -1;
  const auto argv = soundList.empty()
                        ? ffmpeg_args::remux(ffmpeg, videoTemp, audioTemp, partial, lengthMs, soundLengthMs)
                        : ffmpeg_args::remuxSoundList(ffmpeg, videoTemp, soundList, partial, lengthMs, soundLengthMs);
  bool killed = false;
  bool joined = runRemux(argv, &killed);
  if (!joined && killed) {
    // A join killed from outside (a crash, the out-of-memory killer) failed for nothing in its
    // files: made again, the chunk keeps its sound in it.
    Log("remux was killed — joining once more");
    joined = runRemux(argv, nullptr);
  }
  if (!joined) {
    ::unlink(partial.c_str());
    return false;
  }
  // Its data reaches the disk before its name does, and the name before the temporaries go:
  // after a power cut the chunk's name never stands for an empty or half-written file.
  if (!syncToDisk(partial)) Log("remux output not synced err=" + std::to_string(errno));
  if (::rename(partial.c_str(), output.c_str()) != 0) {
    Log("remux rename FAILED err=" + std::to_string(errno));
    ::unlink(partial.c_str());
    return false;
  }
  if (!syncToDisk(parentFolder(output))) Log("chunk folder not synced err=" + std::to_string(errno));
  return true;
}

FFmpegEncoder::SoundRest FFmpegEncoder::encodeSoundRest(const std::string& ffmpeg, const std::string& audioTemp) {
  SoundRest rest;
  const int64_t keptMs = platform::media::probeMedia(audioTemp).durationMs;
  if (keptMs <= 0 || sampleRate_ <= 0) return rest;
  // The file holds whole packets (it was cut back to its last whole fragment), the codec's own
  // start first: its length in sample frames, which a millisecond's rounding cannot hide.
  const int64_t keptFrames =
      (keptMs * sampleRate_ / 1000 + kSoundPacketFrames / 2) / kSoundPacketFrames * kSoundPacketFrames;
  // The sound input's frame f plays at f + one packet (the codec's start) in the file. The rest
  // is encoded from two packets before the file's last sound on: the codec settles on sound the
  // file has as well, and the join drops its start and those two packets, so that the rest's
  // first packet follows the file's last one as the dead encoder's would have.
  const int64_t fromFrame = keptFrames - 3 * kSoundPacketFrames;
  const int64_t dropMicros = (3 * kSoundPacketFrames * 1000000 + sampleRate_ - 1) / sampleRate_;
  std::vector<uint8_t> pcm;
  {
    std::lock_guard lock(audioMutex_);
    const uint64_t end = recentSoundFrom_ + recentSound_.size();
    const uint64_t endFrames = end / kAudioFrameBytes;
    // Nothing past what the file kept (a packet at least), or the sound from where the rest
    // starts is no longer held.
    if (fromFrame < 0 || int64_t(endFrames) < keptFrames) return rest;
    const uint64_t from = uint64_t(fromFrame) * kAudioFrameBytes;
    if (from < recentSoundFrom_) {
      Log("the sound the encoder took with it reaches back further than is kept — its loss stands");
      return rest;
    }
    pcm.assign(recentSound_.begin() + static_cast<ptrdiff_t>(from - recentSoundFrom_),
               recentSound_.begin() + static_cast<ptrdiff_t>(endFrames * kAudioFrameBytes - recentSoundFrom_));
    rest.reachPts = (int64_t(endFrames) + kSoundPacketFrames) * 10000000 / sampleRate_;
  }
  // In a folder of the user's own among the short-lived files (the sound is the tester's): a
  // crash meanwhile leaves the encoder's own files as they are, for the next start's recovery.
  std::string why;
  const std::string base = platform::privateTempDir(&why);
  if (base.empty()) {
    Log("the rest of the sound has no place to be encoded in: " + why);
    return SoundRest{};
  }
  std::string dir = base + "vorla_sound_rest_XXXXXX";
  if (!::mkdtemp(dir.data())) {
    Log("the rest of the sound has no place to be encoded in err=" + std::to_string(errno));
    return SoundRest{};
  }
  rest.dir = dir;
  rest.pcm = dir + "/rest.pcm";
  rest.piece = dir + "/rest.m4a";
  const auto fail = [&rest](const std::string& what) {
    Log("the rest of the sound could not be encoded: " + what);
    removeSoundRest(rest);
    return SoundRest{};
  };
  if (!writeNewFile(rest.pcm, pcm.data(), pcm.size())) return fail("write err=" + std::to_string(errno));
  if (!runRemux(ffmpeg_args::soundPiece(ffmpeg, sampleRate_, rest.pcm, audioBitrate_, rest.piece), nullptr))
    return fail("ffmpeg failed");
  std::error_code ec;
  const std::string text =
      ffmpeg_args::soundList(std::filesystem::absolute(audioTemp, ec).string(), rest.piece, dropMicros);
  rest.list = dir + "/rest.txt";
  if (!writeNewFile(rest.list, text.data(), text.size())) return fail("list write err=" + std::to_string(errno));
  return rest;
}

void FFmpegEncoder::removeSoundRest(const SoundRest& rest) {
  for (const std::string* path : {&rest.pcm, &rest.piece, &rest.list})
    if (!path->empty()) ::unlink(path->c_str());
  if (!rest.dir.empty()) ::rmdir(rest.dir.c_str());
}

bool FFmpegEncoder::joinTemporaries(const FFmpegEncoderOptions& options, const std::string& videoTemp,
                                    const std::string& audioTemp, const std::string& output) {
  FFmpegEncoder encoder(options);
  const std::string ffmpeg = encoder.ffmpegPath();
  if (ffmpeg.empty()) {
    Log("ffmpeg.exe not found next to the app binary");
    return false;
  }
  return encoder.remuxIntoChunk(ffmpeg, videoTemp, audioTemp, output);
}

HRESULT FFmpegEncoder::abandonChunk() {
  // Whatever the killed children wrote stays in the temporaries: the next start's recovery
  // still finds the video there.
  Log("encoder aborted — chunk temporaries left for recovery");
  return E_FAIL;
}

void FFmpegEncoder::abort() {
  aborted_ = true;
  std::lock_guard lock(processMutex_);
  video_.process.signalKill();
  if (remux_) remux_->signalKill();
}

void FFmpegEncoder::discard() {
  if (!initialized_) return;
  const std::string videoTemp = WideToUtf8(video_.tempPath);
  const std::string audioTemp = hasAudio_ ? WideToUtf8(audioTempPath_) : std::string();
  abort();
  finalize();
  ::unlink(videoTemp.c_str());
  if (!audioTemp.empty()) ::unlink(audioTemp.c_str());
  Log("unused encoder of " + WideToUtf8(outputPath_) + " discarded");
}

void FFmpegEncoder::setProcess(FFmpegChild& child, platform::ChildProcess process) {
  platform::ChildProcess old;
  {
    std::lock_guard lock(processMutex_);
    old = std::move(child.process);
    child.process = std::move(process);
    if (aborted_) child.process.signalKill();
  }
  // `old` is killed (if still running) and reaped here, outside the lock.
}

void FFmpegEncoder::reset() {
  closeChild(video_);
  closeAudio();
  {
    std::lock_guard lock(audioMutex_);
    audioInput_ = AudioInput::Off;
    audioBytesIn_ = 0;
  }
  audioReady_ = false;
  initialized_ = false;
  finalized_ = false;
  hasAudio_ = false;
  audioFramePad_ = 0;
  {
    std::lock_guard lock(audioMutex_);
    recentSound_.clear();
    recentSound_.shrink_to_fit();
    recentSoundFrom_ = 0;
  }
}
