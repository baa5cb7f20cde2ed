#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/media/video_duration.h"
#include "platform/paths/paths.h"
#include "windows/vorla_recorder/recorder/durable_file.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

constexpr const char* kTag = "FFmpegEncoder";
constexpr const char* kFragFlags = "frag_keyframe+empty_moov+default_base_moof";
// The encoders' own files reach the disk in fragments of about a second, each handed to the
// system as soon as it is complete: whatever kills the recording (and ffmpeg with it) loses
// at most the fragment in progress. The audio file is fragmented too, so that it is readable
// without the index an ordinary .m4a only gets at its end.
constexpr const char* kFragmentMicros = "1000000";
constexpr const char* kAudioFragFlags = "empty_moov+default_base_moof";
constexpr int kVideoPipeBytes = 1048576;
constexpr int kAudioPipeBytes = 262144;
constexpr size_t kAudioFrameBytes = 4;  // s16le stereo

void Log(const std::string& message) { RecorderLog(kTag, message); }

// Decided once per process by the first init that finds ffmpeg.
std::mutex g_probeMutex;
int g_nvencAvailable = -1;
std::string g_softwareCodec;  // the first of libopenh264, libx264 that this ffmpeg has

std::atomic<int32_t> g_pipeSequence{0};

std::vector<std::string> withPrefix(const std::string& ffmpeg) {
  return {ffmpeg, "-hide_banner", "-loglevel", "warning", "-nostats", "-y"};
}

long long elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

FFmpegEncoder::FFmpegEncoder() : FFmpegEncoder(FFmpegEncoderOptions{}) {}

FFmpegEncoder::FFmpegEncoder(FFmpegEncoderOptions options) : options_(std::move(options)) {
  platform::ignoreSigpipe();
}

FFmpegEncoder::~FFmpegEncoder() {
  finalize();
  reset();
}

// ---- argument vectors ----

std::vector<std::string> FFmpegEncoder::probeArgs(const std::string& ffmpeg) {
  return {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=black:s=64x64:d=0.1",
          "-c:v", "h264_nvenc", "-f", "null", "-"};
}

std::vector<std::string> FFmpegEncoder::encodersArgs(const std::string& ffmpeg) {
  return {ffmpeg, "-hide_banner", "-encoders"};
}

std::vector<std::string> FFmpegEncoder::videoArgs(const std::string& ffmpeg, int width, int height, int fps,
                                                  const std::string& pipe, const std::string& codec,
                                                  int videoBitrate, const std::string& tempPath,
                                                  PixelFormat input) {
  auto a = withPrefix(ffmpeg);
  a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", ffmpegPixelFormat(input), "-s", std::to_string(width) + "x" + std::to_string(height),
                     "-r", std::to_string(fps), "-i", pipe, "-c:v", codec});
  // libx264's default preset cannot keep up with 1080p30 on two cores; veryfast can.
  if (codec == "libx264") a.insert(a.end(), {"-preset", "veryfast"});
  // No B-frames: with them the first picture's time is two frames late in a fragmented file
  // (which has no edit list to correct it), and the sound would lead the picture.
  a.insert(a.end(), {"-pix_fmt", "yuv420p", "-b:v", std::to_string(videoBitrate), "-bf", "0", "-movflags", kFragFlags,
                     "-frag_duration", kFragmentMicros, "-flush_packets", "1", "-f", "mp4", tempPath});
  return a;
}

std::vector<std::string> FFmpegEncoder::audioArgs(const std::string& ffmpeg, int sampleRate, const std::string& pipe,
                                                  int audioBitrate, const std::string& tempPath) {
  auto a = withPrefix(ffmpeg);
  a.insert(a.end(), {"-f", "s16le", "-ar", std::to_string(sampleRate), "-ac", "2", "-i", pipe, "-c:a", "aac",
                     "-b:a", std::to_string(audioBitrate), "-movflags", kAudioFragFlags, "-frag_duration",
                     kFragmentMicros, "-flush_packets", "1", "-f", "ipod", tempPath});
  return a;
}

std::vector<std::string> FFmpegEncoder::remuxArgs(const std::string& ffmpeg, const std::string& videoTemp,
                                                  const std::string& audioTemp, const std::string& output) {
  auto a = withPrefix(ffmpeg);
  a.insert(a.end(), {"-i", videoTemp, "-i", audioTemp, "-c", "copy", "-movflags", kFragFlags, "-f", "mp4", output});
  return a;
}

// ---- process-wide encoder choice ----

std::string FFmpegEncoder::codecInUse() {
  std::lock_guard lock(g_probeMutex);
  if (g_nvencAvailable < 0) return {};
  return g_nvencAvailable == 1 ? "h264_nvenc" : g_softwareCodec;
}

void FFmpegEncoder::resetProbeForTesting() {
  std::lock_guard lock(g_probeMutex);
  g_nvencAvailable = -1;
  g_softwareCodec.clear();
}

void FFmpegEncoder::probeEncoders(const std::string& ffmpeg) {
  std::lock_guard lock(g_probeMutex);
  if (g_nvencAvailable >= 0) return;

  // stdin is /dev/null (an ffmpeg sharing our terminal from the background would be stopped),
  // and reading and waiting share one deadline so a hung probe cannot hold up init.
  int err = 0;
  platform::ChildProcess probe = platform::ChildProcess::spawn(probeArgs(ffmpeg), &err);
  int exitCode = 1;
  std::string text;
  if (probe.valid()) {
    const auto deadline = platform::deadlineAfter(options_.probeTimeout);
    platform::readUntilEof(probe.outputFd(), deadline, &text, FFmpegChild::kMaxOutput);
    if (probe.waitUntil(deadline)) {
      exitCode = probe.exitCode().value_or(1);
    } else {
      Log("NVENC probe did not exit within " + std::to_string(options_.probeTimeout.count()) + "ms — terminating");
      probe.kill();
      exitCode = probe.exitCode().value_or(1);
    }
    if (exitCode != 0 && !text.empty()) Log("NVENC probe failed (exit=" + std::to_string(exitCode) + "): " + text);
  }
  g_nvencAvailable = exitCode == 0 ? 1 : 0;
  if (g_nvencAvailable == 1) {
    Log("NVENC available");
    return;
  }
  Log("NVENC not available — using software encoder");

  std::string list;
  platform::ChildProcess encoders = platform::ChildProcess::spawn(encodersArgs(ffmpeg), &err);
  if (encoders.valid()) {
    const auto deadline = platform::deadlineAfter(options_.probeTimeout);
    platform::readUntilEof(encoders.outputFd(), deadline, &list, 1 << 20);
    if (!encoders.waitUntil(deadline)) encoders.kill();
  }
  g_softwareCodec = list.find(" libopenh264 ") != std::string::npos ? "libopenh264" : "libx264";
  Log("software encoder: " + g_softwareCodec);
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

HRESULT FFmpegEncoder::spawnChild(FFmpegChild& child, const std::string& pipeName,
                                  const std::function<std::vector<std::string>(const std::string&)>& buildArgs,
                                  bool video) {
  int err = 0;
  child.fifo = platform::Fifo::create(pipeName, &err);
  if (!child.fifo.valid()) {
    Log("CreateNamedPipe FAILED err=" + std::to_string(err));
    return E_FAIL;
  }
  child.pipeName = child.fifo.path();

  setProcess(child, platform::ChildProcess::spawn(buildArgs(child.pipeName), &err));
  if (!child.process.valid()) {
    Log("CreateProcess FAILED err=" + std::to_string(err));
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
  platform::setPipeSize(fd, video ? kVideoPipeBytes : kAudioPipeBytes);
  // Video frames are written blocking (the encoder thread waits for ffmpeg); audio stays
  // non-blocking so a stalled child costs at most one bounded wait per block.
  if (video) platform::setNonBlocking(fd, false);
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

bool FFmpegEncoder::runRemux(const std::vector<std::string>& argv) {
  int err = 0;
  platform::ChildProcess remux = platform::ChildProcess::spawn(argv, &err);
  if (!remux.valid()) {
    Log("remux CreateProcess FAILED err=" + std::to_string(err));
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
  audioFramePad_ = 0;

  const std::string ffmpeg = ffmpegPath();
  if (ffmpeg.empty()) {
    Log("ffmpeg.exe not found next to the app binary");
    return E_FAIL;
  }
  probeEncoders(ffmpeg);
  std::string codec = codecInUse();
  if (codec != "h264_nvenc" && !options_.softwareCodec.empty()) codec = options_.softwareCodec;

  const int32_t n = ++g_pipeSequence;
  const std::string suffix = std::to_string(::getpid()) + "_" + std::to_string(n);
  const std::string output = WideToUtf8(outputPath_);

  video_.tempPath = outputPath_ + Utf8ToWide(kVideoSuffix);
  const std::string videoTemp = WideToUtf8(video_.tempPath);
  HRESULT hr = spawnChild(video_, "vorla_video_" + suffix,
                          [&](const std::string& pipe) {
                            return videoArgs(ffmpeg, width, height, fps, pipe, codec, videoBitrate, videoTemp,
                                             options_.videoInput);
                          },
                          true);
  if (FAILED(hr)) {
    Log("video child spawn FAILED hr=0x" + HresultHex(hr));
    closeChild(video_);
    return hr;
  }

  if (withAudio) {
    audio_.tempPath = outputPath_ + Utf8ToWide(kAudioSuffix);
    const std::string audioTemp = WideToUtf8(audio_.tempPath);
    hr = spawnChild(audio_, "vorla_audio_" + suffix,
                    [&](const std::string& pipe) {
                      return audioArgs(ffmpeg, sampleRate, pipe, audioBitrate, audioTemp);
                    },
                    false);
    if (FAILED(hr)) {
      Log("audio child spawn FAILED hr=0x" + HresultHex(hr) + " — recording video-only");
      closeChild(audio_);
    } else {
      hasAudio_ = true;
      audioReady_ = true;
    }
  }
  initialized_ = true;
  return S_OK;
}

HRESULT FFmpegEncoder::writeVideoSample(const uint8_t* data, uint32_t bytes) {
  if (!initialized_ || finalized_ || video_.pipeFd < 0 || !data || aborted_) return E_FAIL;
  thread_local int64_t writes = 0;
  const int64_t index = ++writes;
  const bool timed = index <= 5;
  const auto start = std::chrono::steady_clock::now();
  const int err = platform::writeAll(video_.pipeFd, data, bytes);
  if (timed) {
    Log("writeVideoSample #" + std::to_string(index) + " took " + std::to_string(elapsedMs(start)) +
        "ms, ok=" + (err == 0 ? "yes" : "no") + ", err=" + std::to_string(err));
  }
  if (err == EPIPE && !aborted_) return E_BROKEN_PIPE;
  return err == 0 ? S_OK : E_FAIL;
}

HRESULT FFmpegEncoder::writeAudioSamples(const uint8_t* data, uint32_t bytes) {
  if (!hasAudio_ || !initialized_ || finalized_ || audio_.pipeFd < 0 || !data || bytes == 0 || aborted_)
    return E_FAIL;
  if (!audioReady_) return S_OK;

  const auto deadline = platform::deadlineAfter(options_.audioWriteTimeout);
  bool timedOut = false;
  if (audioFramePad_ > 0) {
    // Silence for the rest of the sample frame an earlier timed-out block left unfinished.
    static const uint8_t zeros[kAudioFrameBytes] = {};
    auto pad = platform::writeWithDeadline(audio_.pipeFd, zeros, audioFramePad_, deadline);
    if (pad.error) return E_FAIL;
    audioFramePad_ -= pad.written;
    timedOut = pad.timedOut;
  }
  if (!timedOut) {
    auto w = platform::writeWithDeadline(audio_.pipeFd, data, bytes, deadline);
    if (w.error) return E_FAIL;
    timedOut = w.timedOut;
    if (timedOut && w.written % kAudioFrameBytes != 0) {
      // Part of a sample frame went through. Finish it (one immediate try: at most 3 bytes, so
      // the pipe takes them whole or not at all), or owe it to the next block; otherwise every
      // later sample of the chunk would be shifted into noise.
      const size_t rest = kAudioFrameBytes - w.written % kAudioFrameBytes;
      auto fin = platform::writeWithDeadline(audio_.pipeFd, data + w.written, rest, deadline);
      if (fin.error) return E_FAIL;
      audioFramePad_ = rest - fin.written;
    }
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

HRESULT FFmpegEncoder::finalize() {
  if (!initialized_ || finalized_) return S_OK;
  finalized_ = true;
  audioReady_ = false;
  // Closing our write ends is ffmpeg's end of input.
  if (video_.pipeFd >= 0) {
    ::close(video_.pipeFd);
    video_.pipeFd = -1;
  }
  if (audio_.pipeFd >= 0) {
    ::close(audio_.pipeFd);
    audio_.pipeFd = -1;
  }
  const HRESULT videoResult = waitChild(video_, "video");
  const HRESULT audioResult = hasAudio_ ? waitChild(audio_, "audio") : E_FAIL;
  if (aborted_) return abandonChunk();

  const std::string output = WideToUtf8(outputPath_);
  const std::string videoTemp = WideToUtf8(video_.tempPath);
  const std::string audioTemp = WideToUtf8(audio_.tempPath);

  if (FAILED(videoResult)) {
    // An encoder that ended early (a full disk, most often) still leaves every fragment it
    // completed readable: those seconds are kept like the rest of a chunk.
    const platform::media::MediaInfo media = platform::media::probeMedia(videoTemp);
    if (!media.unavailable.empty()) {
      // What the encoder wrote cannot be judged now: it stays for the next start's recovery.
      Log("video encode failed — output kept unjudged: " + media.unavailable);
      return E_FAIL;
    }
    const int64_t kept = media.durationMs;
    if (kept <= 0) {
      Log("video encode failed — chunk has no usable output");
      ::unlink(videoTemp.c_str());
      if (hasAudio_) ::unlink(audioTemp.c_str());
      return E_FAIL;
    }
    Log("video encode ended early — keeping the " + std::to_string(kept) + "ms it wrote");
  }
  const bool audioUsable =
      SUCCEEDED(audioResult) || (hasAudio_ && platform::media::probeMedia(audioTemp).durationMs > 0);

  if (audioUsable) {
    const std::string ffmpeg = ffmpegPath();
    if (!ffmpeg.empty() && remuxIntoChunk(ffmpeg, videoTemp, audioTemp, output)) {
      // Only now that the chunk is in place: a kill before this line leaves a whole chunk
      // beside its temporaries, which recovery trusts over them.
      ::unlink(videoTemp.c_str());
      ::unlink(audioTemp.c_str());
      Log("finalized OK (video+audio remuxed)");
      return S_OK;
    }
    if (aborted_) return abandonChunk();
    // The video itself is good: losing the sound beats losing the whole chunk.
    Log("remux FAILED — keeping the chunk without sound");
  }

  if (!syncToDisk(videoTemp)) Log("video temporary not synced err=" + std::to_string(errno));
  if (::rename(videoTemp.c_str(), output.c_str()) != 0) {
    Log("MoveFileEx(video-only) FAILED err=" + std::to_string(errno));
    return E_FAIL;
  }
  if (!syncToDisk(parentFolder(output))) Log("chunk folder not synced err=" + std::to_string(errno));
  if (hasAudio_) ::unlink(audioTemp.c_str());
  Log("finalized OK (video-only)");
  return S_OK;
}

bool FFmpegEncoder::remuxIntoChunk(const std::string& ffmpeg, const std::string& videoTemp,
                                   const std::string& audioTemp, const std::string& output) {
  // Written under a name of its own and renamed only once complete, so that a file under the
  // chunk's name is always a whole chunk, whenever the recording dies.
  const std::string partial = output + kRemuxSuffix;
  if (!runRemux(remuxArgs(ffmpeg, videoTemp, audioTemp, partial))) {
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
  audio_.process.signalKill();
  if (remux_) remux_->signalKill();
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
  closeChild(audio_);
  audioReady_ = false;
  initialized_ = false;
  finalized_ = false;
  hasAudio_ = false;
  audioFramePad_ = 0;
}
