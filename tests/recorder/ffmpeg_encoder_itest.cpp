// The encoder driver against the real ffmpeg of this machine.
#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/capture/yuv.h"
#include "platform/media/video_duration.h"
#include "platform/process/system_library.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "child_output.h"
#include "recorder/support/scratch_dir.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 640, kH = 360, kFps = 30, kFrames = 90, kRate = 44100;

// Dark blue frame with an orange square in the middle.
std::vector<uint8_t> patternFrame() {
  std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * kW + x) * 4];
      const bool centre = std::abs(x - kW / 2) < 48 && std::abs(y - kH / 2) < 48;
      p[0] = centre ? 0x20 : 0x60;  // B
      p[1] = centre ? 0x80 : 0x10;  // G
      p[2] = centre ? 0xF0 : 0x10;  // R
      p[3] = 0xFF;
    }
  return f;
}

// The same picture as the encoder's own YUV 4:2:0.
std::vector<uint8_t> patternFrameI420() {
  const auto bgra = patternFrame();
  std::vector<uint8_t> f(platform::capture::i420Bytes(kW, kH));
  EXPECT_TRUE(platform::capture::bgraToI420(bgra.data(), kW * 4, kW, kH, f.data(), kW, kH));
  return f;
}

// 1/30 s of a 440 Hz tone, s16le stereo.
std::vector<uint8_t> toneBlock(int index) {
  const int samples = kRate / kFps;
  std::vector<uint8_t> b(static_cast<size_t>(samples) * 4);
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(index * samples + i) / kRate;
    const auto v = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * t)));
    for (int ch = 0; ch < 2; ++ch) {
      b[i * 4 + ch * 2] = static_cast<uint8_t>(v & 0xFF);
      b[i * 4 + ch * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
  }
  return b;
}

class RealFFmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "no ffmpeg";
    chunk_ = tmp_.root() + "/a session/chunk_000.mp4";
    fs::create_directories(tmp_.root() + "/a session");
  }

  FFmpegEncoderOptions options() const {
    FFmpegEncoderOptions o;
    o.ffmpegDir = "/usr/bin/";
    // This checks the files, not the timing: a busy test machine must not turn a slow encode
    // into a killed one.
    o.connectTimeout = std::chrono::seconds(30);
    o.audioWriteTimeout = std::chrono::seconds(10);
    o.exitTimeout = std::chrono::seconds(120);
    o.remuxTimeout = std::chrono::seconds(120);
    o.probeTimeout = std::chrono::seconds(30);
    o.probe = encoderChoice_;
    return o;
  }

  // ffmpeg opens the sound input after the first picture: until then a write returns S_FALSE
  // and is made again.
  static HRESULT writeAudio(FFmpegEncoder& enc, const std::vector<uint8_t>& block) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    HRESULT hr = S_FALSE;
    while (hr == S_FALSE && std::chrono::steady_clock::now() < deadline)
      hr = enc.writeAudioSamples(block.data(), static_cast<uint32_t>(block.size()));
    return hr;
  }

  HRESULT record(FFmpegEncoder& enc, bool withAudio, PixelFormat format = PixelFormat::Bgra) {
    HRESULT hr = enc.init(Utf8ToWide(chunk_), kW, kH, kFps, 5000000, kRate, 128000, withAudio);
    if (FAILED(hr)) return hr;
    const auto frame = format == PixelFormat::I420 ? patternFrameI420() : patternFrame();
    for (int i = 0; i < kFrames; ++i) {
      enc.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size()));
      if (enc.hasAudio()) {
        const auto block = toneBlock(i);
        if (writeAudio(enc, block) != S_OK) ++audioFailures_;
      }
    }
    return enc.finalize();
  }

  // The centre pixel of the middle frame is still orange after encoding.
  void expectOrangeCentre() {
    const std::string rgb = testing_support::outputOf({"/usr/bin/ffmpeg", "-v", "error", "-i", chunk_, "-vf",
                                                       "select=eq(n\\,45),crop=2:2:iw/2-1:ih/2-1", "-frames:v", "1",
                                                       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(rgb.size(), 12u);
    EXPECT_NEAR(static_cast<uint8_t>(rgb[0]), 0xF0, 16);
    EXPECT_NEAR(static_cast<uint8_t>(rgb[1]), 0x80, 16);
    EXPECT_NEAR(static_cast<uint8_t>(rgb[2]), 0x20, 16);
  }

  std::string probe(const std::string& entries) {
    return testing_support::outputOf(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", chunk_});
  }

  ScratchTmpDir tmp_;
  std::string chunk_;
  // One encoder choice for the encoders of a test.
  std::shared_ptr<H264EncoderProbe> encoderChoice_ = std::make_shared<H264EncoderProbe>();
  int audioFailures_ = 0;  // sound writes of record() that did not succeed
};

}  // namespace

TEST_F(RealFFmpeg, VideoAndToneBecomeOneFragmentedChunk) {
  FFmpegEncoder enc(options());
  const mode_t usual = ::umask(022);
  const HRESULT recorded = record(enc, true);
  ::umask(usual);
  ASSERT_EQ(recorded, S_OK);
  ASSERT_TRUE(enc.hasAudio());
  EXPECT_EQ(enc.droppedAudioCount(), 0);
  EXPECT_EQ(audioFailures_, 0);
  EXPECT_FALSE(fs::exists(chunk_ + ".video.tmp.mp4"));
  EXPECT_FALSE(fs::exists(chunk_ + ".audio.tmp.m4a"));
  // A recording is the tester's alone, whatever umask the application was started with.
  EXPECT_EQ(fs::status(chunk_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(probe("stream=codec_name"), "h264\naac\n");
  const double duration = std::stod(probe("format=duration"));
  EXPECT_NEAR(duration, 3.0, 0.15);
  EXPECT_NE(readFile(chunk_).find("moof"), std::string::npos) << "not fragmented";
  // Picture and sound start together (within one frame).
  std::istringstream starts(probe("stream=start_time"));
  double videoStart = -1, audioStart = -1;
  starts >> videoStart >> audioStart;
  EXPECT_NEAR(videoStart, audioStart, 1.0 / kFps) << probe("stream=start_time");
  expectOrangeCentre();
}

// Frames already in the encoder's YUV 4:2:0 go in as they are and keep their colours and
// frame count.
TEST_F(RealFFmpeg, YuvFramesAreEncodedAsGiven) {
  FFmpegEncoderOptions o = options();
  o.videoInput = PixelFormat::I420;
  FFmpegEncoder enc(o);
  ASSERT_EQ(record(enc, false, PixelFormat::I420), S_OK);
  EXPECT_EQ(probe("stream=codec_name,pix_fmt,width,height"), "h264\n640\n360\nyuv420p\n");
  EXPECT_NEAR(std::stod(probe("format=duration")), 3.0, 0.15);
  expectOrangeCentre();
}

// While a chunk is recorded, both encoders' files become readable fragment by fragment (about
// a second each): a recording killed with its encoders loses only the last of them.
TEST_F(RealFFmpeg, TemporariesReachTheDiskWhileRecording) {
  FFmpegEncoder enc(options());
  ASSERT_EQ(enc.init(Utf8ToWide(chunk_), kW, kH, kFps, 5000000, kRate, 128000, true), S_OK);
  ASSERT_TRUE(enc.hasAudio());
  const auto frame = patternFrame();
  for (int i = 0; i < kFrames; ++i) {
    enc.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size()));
    writeAudio(enc, toneBlock(i));
  }
  // Nothing closed yet: only what the encoders already handed to the system is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  platform::media::MediaInfo video, audio;
  while (std::chrono::steady_clock::now() < deadline) {
    video = platform::media::probeMedia(chunk_ + ".video.tmp.mp4");
    audio = platform::media::probeMedia(chunk_ + ".audio.tmp.m4a");
    if (video.durationMs >= 1000 && audio.durationMs >= 1000) break;
    std::this_thread::yield();
  }
  EXPECT_GE(video.durationMs, 1000);
  EXPECT_TRUE(video.hasVideo);
  EXPECT_GE(audio.durationMs, 1000);
  EXPECT_TRUE(audio.hasAudio);
  EXPECT_EQ(enc.finalize(), S_OK);
}

// An encoder killed before it wrote all it was given (a crash, the out-of-memory killer) takes
// its last, unfinished fragment with it. The sound it had been given goes into the chunk after
// what its file kept, at its time: the tone runs on to its end without a gap, a repeat or a jump.
TEST_F(RealFFmpeg, TheSoundAKilledEncoderTookWithItIsPutBack) {
  FFmpegEncoder enc(options());
  ASSERT_EQ(enc.init(Utf8ToWide(chunk_), kW, kH, kFps, 5000000, kRate, 128000, true), S_OK);
  ASSERT_TRUE(enc.hasAudio());
  const auto frame = patternFrame();
  constexpr int kPictures = 2 * kFps, kBlocks = 3 * kFps;
  for (int i = 0; i < kBlocks; ++i) {
    if (i < kPictures) {
      ASSERT_EQ(enc.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size())), S_OK) << i;
    }
    ASSERT_EQ(writeAudio(enc, toneBlock(i)), S_OK) << i;
  }
  // Once its files hold a fragment each, its ffmpeg is killed: the sound's last second is at
  // most in its hands (the file's next fragment would need sound past the end).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline &&
         (readFile(chunk_ + ".video.tmp.mp4").find("moof") == std::string::npos ||
          readFile(chunk_ + ".audio.tmp.m4a").find("moof") == std::string::npos))
    std::this_thread::yield();
  std::vector<pid_t> children;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid = 0; list >> pid;) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "ffmpeg") children.push_back(pid);
    }
  }
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(::kill(children[0], SIGKILL), 0);
  ASSERT_EQ(enc.finalize(), S_OK);
  EXPECT_GE(enc.earlyEndPicturePts(), 0) << "not an early end";
  EXPECT_GE(enc.earlyEndSoundPts(), 3 * 10000000LL) << "the sound does not reach its end";
  EXPECT_FALSE(fs::exists(chunk_ + ".audio.tmp.m4a"));
  // Nothing of the sound's second encode outlives it.
  for (const auto& e : fs::directory_iterator(tmp_.privateDir()))
    EXPECT_EQ(e.path().filename().string().rfind("vorla_sound_rest_", 0), std::string::npos) << e.path();

  const std::string raw = testing_support::outputOf(
      {"/usr/bin/ffmpeg", "-v", "error", "-i", chunk_, "-vn", "-ac", "1", "-f", "s16le", "-"});
  std::vector<int16_t> sound(raw.size() / 2);
  std::memcpy(sound.data(), raw.data(), sound.size() * 2);
  ASSERT_GE(sound.size(), size_t(3 * kRate)) << "the chunk's sound is short";
  // Where the tone starts in the chunk (the codec's delay before it): the offset that fits its
  // first half second best.
  const auto tone = [](int64_t n) { return 8000 * std::sin(2 * M_PI * 440 * double(n) / kRate); };
  const auto misfit = [&](int offset, int64_t from, int64_t to) {
    double worst = 0;
    for (int64_t n = from; n < to; ++n) worst = std::max(worst, std::abs(sound[size_t(n + offset)] - tone(n)));
    return worst;
  };
  int offset = 0;
  double best = 1e9;
  for (int o = 0; o <= 2048; ++o)
    if (const double m = misfit(o, 2048, kRate / 2); m < best) best = m, offset = o;
  // Each tenth of a second of the tone, the second where the kept file and the sound put back
  // meet among them, is in its place: off by a single sample it would miss by 570.
  for (int64_t from = 2048; from + kRate / 10 + offset <= 3 * kRate - 1024; from += kRate / 10)
    EXPECT_LT(misfit(offset, from, from + kRate / 10), std::max(800.0, 2 * best)) << "at sample " << from;
}

// A microphone that delivers nothing, from the start or for a while: ffmpeg, which takes a
// picture only once it has the sound up to it, gets silence in its place after the wait, and
// the pictures go on; sound that comes again keeps its place.
TEST_F(RealFFmpeg, PicturesGoOnWhenNoSoundComes) {
  struct Case {
    const char* name;
    int soundFrom, soundUntil;  // frames with sound: [from, until) and from `until + 30` on
  };
  for (const Case& c : {Case{"no sound at all", 0, 0}, Case{"sound stops for a second", 0, 30}}) {
    SCOPED_TRACE(c.name);
    fs::remove(chunk_);
    const size_t logStart = tmp_.logText().size();
    auto opts = options();
    opts.audioGapTimeout = std::chrono::milliseconds(100);
    FFmpegEncoder enc(opts);
    ASSERT_EQ(enc.init(Utf8ToWide(chunk_), kW, kH, kFps, 5000000, kRate, 128000, true), S_OK);
    const auto frame = patternFrame();
    const bool anySound = c.soundUntil > c.soundFrom;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(enc.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size())), S_OK) << i;
      const bool sound = anySound && ((i >= c.soundFrom && i < c.soundUntil) || i >= c.soundUntil + 30);
      if (sound) {
        EXPECT_EQ(writeAudio(enc, toneBlock(i)), S_OK) << i;
      }
    }
    EXPECT_EQ(enc.finalize(), S_OK);
    EXPECT_EQ(probe("stream=codec_name"), "h264\naac\n");
    EXPECT_NEAR(std::stod(probe("format=duration")), 3.0, 0.15);
    // The silence lasts as long as the sound that was missing: the sound after it keeps its place.
    std::istringstream lengths(probe("stream=duration"));
    double videoLength = 0, audioLength = 0;
    lengths >> videoLength >> audioLength;
    EXPECT_NEAR(audioLength, videoLength, 0.1) << probe("stream=duration");
    const std::string log = tmp_.logText().substr(logStart);
    EXPECT_NE(log.find("silence goes in its place"), std::string::npos);
    EXPECT_EQ(log.find("sound came again") != std::string::npos, anySound) << log;
  }
}

// A click placed at 0.5 s plays at 0.5 s in the chunk, not the sound codec's delay (1024
// samples, 23 ms) later.
TEST_F(RealFFmpeg, PlacedSoundPlaysAtItsTime) {
  FFmpegEncoder enc(options());
  ASSERT_EQ(enc.init(Utf8ToWide(chunk_), kW, kH, kFps, 5000000, kRate, 128000, true), S_OK);
  const auto frame = patternFrame();
  constexpr int kBlockFrames = kRate / kFps;
  constexpr int kClickAt = kRate / 2;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(enc.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size())), S_OK) << i;
    std::vector<int16_t> block(kBlockFrames * 2, 0);
    for (int n = 0; n < kBlockFrames; ++n) {
      const int at = i * kBlockFrames + n - kClickAt;
      if (at >= 0 && at < kRate / 100) block[2 * n] = block[2 * n + 1] = (at / 5) % 2 ? 20000 : -20000;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    HRESULT hr = S_FALSE;
    while (hr == S_FALSE && std::chrono::steady_clock::now() < deadline)
      hr = enc.writeAudioSamplesAt(reinterpret_cast<const uint8_t*>(block.data()), uint32_t(block.size() * 2),
                                   int64_t(i) * kBlockFrames * 10000000 / kRate);
    ASSERT_EQ(hr, S_OK) << i;
  }
  ASSERT_EQ(enc.finalize(), S_OK);
  const std::string raw = testing_support::outputOf(
      {"/usr/bin/ffmpeg", "-v", "error", "-i", chunk_, "-vn", "-ac", "1", "-f", "s16le", "-"});
  std::vector<int16_t> sound(raw.size() / 2);
  std::memcpy(sound.data(), raw.data(), sound.size() * 2);
  const auto loud = std::find_if(sound.begin(), sound.end(), [](int16_t v) { return std::abs(int(v)) > 8000; });
  ASSERT_NE(loud, sound.end());
  EXPECT_NEAR(double(loud - sound.begin()), kClickAt, kRate / 1000.0 * 2) << "samples";
}

// A second of pictures is in the file as a fragment a few pictures after its end, without a
// finalize: an encoder that held pictures back (libx264's lookahead and frame threads hold
// about 25) would keep each second that much longer in memory only, for a power cut to lose.
TEST_F(RealFFmpeg, EachSecondReachesTheFileAFewPicturesAfterItsEnd) {
  FFmpegEncoder enc(options());
  ASSERT_EQ(enc.init(Utf8ToWide(chunk_), kW, kH, kFps, 5000000, kRate, 128000, false), S_OK);
  const auto frame = patternFrame();
  constexpr int kPictures = kFps + 6;
  for (int i = 0; i < kPictures; ++i)
    ASSERT_EQ(enc.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size())), S_OK) << i;
  const std::string temp = chunk_ + FFmpegEncoder::kVideoSuffix;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool fragment = false;
  while (!fragment && std::chrono::steady_clock::now() < deadline) {
    fragment = readFile(temp).find("moof") != std::string::npos;
    if (!fragment) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fragment) << "no fragment in the file after " << kPictures << " pictures";
  EXPECT_EQ(enc.finalize(), S_OK);
}

TEST_F(RealFFmpeg, VideoOnlyChunk) {
  FFmpegEncoder enc(options());
  ASSERT_EQ(record(enc, false), S_OK);
  EXPECT_EQ(probe("stream=codec_name"), "h264\n");
  EXPECT_NEAR(std::stod(probe("format=duration")), 3.0, 0.15);
  EXPECT_NE(readFile(chunk_).find("moof"), std::string::npos);
}

// This ffmpeg has no libopenh264: why the software encoder is chosen by probing.
TEST_F(RealFFmpeg, MissingEncoderFailsTheChunk) {
  auto opts = options();
  opts.softwareCodec = "libopenh264";
  FFmpegEncoder enc(opts);
  EXPECT_EQ(record(enc, true), E_FAIL);
  EXPECT_FALSE(fs::exists(chunk_));
  EXPECT_FALSE(fs::exists(chunk_ + ".video.tmp.mp4"));
  EXPECT_FALSE(fs::exists(chunk_ + ".audio.tmp.m4a"));
}

namespace {

// The shared libraries mapped by this process's running ffmpeg children.
std::vector<std::string> librariesOfFfmpegChildren() {
  std::vector<std::string> libraries;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() != "ffmpeg") continue;
      std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
      for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) libraries.push_back(fs::path(line.substr(slash)).filename());
      }
    }
  }
  return libraries;
}

}  // namespace

// The encoder's ffmpeg allocates with jemalloc when the system has it (it keeps far less of the
// freed pictures than glibc), and with glibc's own when told to; the chunk is the same.
TEST_F(RealFFmpeg, TheEncoderRunsWithTheAllocatorItIsGiven) {
  const std::optional<std::string> jemalloc = platform::findSystemLibrary("libjemalloc.so.2");
  if (!jemalloc) GTEST_SKIP() << "libjemalloc2 is not installed (scripts/bootstrap.sh installs it)";
  for (const bool withJemalloc : {true, false}) {
    auto opts = options();
    if (!withJemalloc) opts.childAllocator = "";
    FFmpegEncoder enc(opts);
    ASSERT_EQ(enc.init(Utf8ToWide(chunk_), kW, kH, kFps, 5000000, kRate, 128000, true), S_OK);
    const auto frame = patternFrame();
    ASSERT_EQ(enc.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size())), S_OK);
    const std::vector<std::string> libraries = librariesOfFfmpegChildren();
    ASSERT_FALSE(libraries.empty()) << "no ffmpeg child found";
    const bool mapped =
        std::find(libraries.begin(), libraries.end(), fs::path(*jemalloc).filename()) != libraries.end();
    EXPECT_EQ(mapped, withJemalloc);
    for (int i = 1; i < kFrames; ++i) {
      enc.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size()));
      ASSERT_EQ(writeAudio(enc, toneBlock(i)), S_OK);
    }
    ASSERT_EQ(enc.finalize(), S_OK);
    EXPECT_NEAR(std::stod(probe("format=duration")), 3.0, 0.15);
    expectOrangeCentre();
    fs::remove(chunk_);
  }
}

// A recording stopped in its first pictures, before the microphone gave any sound: the sound
// ends at the stop, a little past the first picture, yet ffmpeg reads its sound in blocks of
// more than that and takes no second picture before it has a whole one. The pictures must not
// wait for sound that never comes; the chunk ends with both.
TEST_F(RealFFmpeg, AStopBeforeAnySoundCameDoesNotHoldThePictures) {
  constexpr int w = 1920, h = 1080;  // pictures larger than the pipe, so that a write waits
  const std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4, 0x40);
  for (const int stopMs : {1, 20, 40, 60}) {
    SCOPED_TRACE(stopMs);
    fs::remove(chunk_);
    auto opts = options();
    opts.stallTimeout = std::chrono::seconds(3);
    FFmpegEncoder enc(opts);
    ASSERT_EQ(enc.init(Utf8ToWide(chunk_), w, h, kFps, 5000000, kRate, 128000, true), S_OK);
    const int64_t soundEnd = std::max<int64_t>(int64_t(stopMs) * 10000, 10000000 / kFps);
    enc.soundEndsAt(soundEnd);
    const int pictures = (stopMs * kFps + 999) / 1000;
    for (int i = 0; i < std::max(pictures, 1); ++i) {
      ASSERT_EQ(enc.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size())), S_OK) << i;
    }
    ASSERT_EQ(enc.finalize(), S_OK);
    EXPECT_FALSE(enc.stalled());
    EXPECT_EQ(probe("stream=codec_name"), "h264\naac\n");
    // The silence the pictures took past the stop is not kept: the sound still ends there (to
    // within one of its packets, 1024 samples).
    std::istringstream lengths(probe("stream=duration"));
    double videoLength = 0, audioLength = 0;
    lengths >> videoLength >> audioLength;
    EXPECT_LE(audioLength, soundEnd / 1e7 + 1024.0 / kRate + 0.001) << probe("stream=duration");
  }
}
