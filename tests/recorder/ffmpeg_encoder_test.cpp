#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"
#include "windows/vorla_recorder/recorder/ffmpeg_args.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "recorder/support/scratch_dir.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kFakeDir = std::string(VORLA_BINARY_DIR) + "/tests/fake_ffmpeg/";

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

std::string valueAfter(const std::vector<std::string>& argv, const std::string& flag, int nth = 0) {
  for (size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == flag && nth-- == 0) return argv[i + 1];
  return {};
}

class FFmpegEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"FAKE_FFMPEG_VIDEO", "FAKE_FFMPEG_AUDIO", "FAKE_FFMPEG_REMUX", "FAKE_FFMPEG_PROBE_EXIT",
                          "FAKE_FFMPEG_ENCODERS"})
      unsetenv(v);
    calls_ = tmp_.root() + "/calls.txt";
    setenv("FAKE_FFMPEG_CALLS", calls_.c_str(), 1);
    probe_ = std::make_shared<H264EncoderProbe>();
    chunk_ = tmp_.root() + "/session dir/chunk_000.mp4";  // a path with a space
    fs::create_directories(tmp_.root() + "/session dir");
  }
  void TearDown() override { unsetenv("FAKE_FFMPEG_CALLS"); }

  FFmpegEncoderOptions options() const {
    FFmpegEncoderOptions o;
    o.ffmpegDir = kFakeDir;
    // Generous, so a loaded machine never fails a path that should succeed; the cases that
    // expect a wait to run out shorten that one wait.
    o.connectTimeout = 10s;
    o.audioWriteTimeout = 2ms;
    o.exitTimeout = 10s;
    o.remuxTimeout = 10s;
    o.probeTimeout = 10s;
    o.probe = probe_;
    // The fake ffmpeg encodes nothing: the sound's bytes are placed as they are.
    o.soundCodecDelayFrames = 0;
    return o;
  }

  // Every call the fake ffmpeg saw, as argument vectors.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : split(readFile(calls_), '\n')) out.push_back(split(line, '\x1f'));
    return out;
  }
  std::vector<std::string> lastCallWith(const std::string& word) const {
    auto all = calls();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      for (const auto& a : *it)
        if (a == word) return *it;
    return {};
  }

  // Nothing of a chunk may outlive it: no unreaped child, no FIFO or FIFO folder.
  void expectNoLeftovers() {
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a child was left unreaped";
    for (const auto& e : fs::directory_iterator(tmp_.privateDir()))
      EXPECT_EQ(e.path().filename().string().rfind("vorla_pipes_", 0), std::string::npos) << e.path();
  }

  std::string fileOrEmpty(const std::string& path) const { return fs::exists(path) ? readFile(path) : ""; }

  // Writes a sound block once ffmpeg has opened the sound input (S_FALSE until then).
  static HRESULT writeAudio(FFmpegEncoder& enc, const std::vector<uint8_t>& block) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    HRESULT hr = S_FALSE;
    while (hr == S_FALSE && std::chrono::steady_clock::now() < deadline)
      hr = enc.writeAudioSamples(block.data(), static_cast<uint32_t>(block.size()));
    return hr;
  }

  ScratchTmpDir tmp_;
  StderrCapture quiet_;  // keeps the encoder's log lines out of the test output
  std::string calls_;
  std::string chunk_;
  // The encoder choice of the encoders a test makes: fresh for every test.
  std::shared_ptr<H264EncoderProbe> probe_;
};

const std::vector<uint8_t> kFrame(16 * 8 * 4, 0x7f);
const std::vector<uint8_t> kAudio(4096, 0x11);

}  // namespace

TEST(FFmpegEncoderArgs, ExactArgumentWords) {
  const std::string ff = "/opt/my app/ffmpeg";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string words;
  } cases[] = {
      {"probe", ffmpeg_args::probe(ff),
       "-hide_banner -loglevel error -y -f lavfi -i color=black:s=64x64:d=0.1 -c:v h264_nvenc -f null -"},
      {"video nvenc", ffmpeg_args::video(ff, 30, "/p/vorla_video_7_1", "h264_nvenc", 5000000, "/o/c.mp4.video.tmp.mp4"),
       "-hide_banner -loglevel warning -nostats -y -probesize 32 -f matroska -i /p/vorla_video_7_1 "
       "-r 30 -fps_mode vfr -c:v h264_nvenc -pix_fmt yuv420p -b:v 5000000 -bf 0 "
       "-movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000 -flush_packets 1 -f mp4 "
       "/o/c.mp4.video.tmp.mp4"},
      {"video libx264", ffmpeg_args::video(ff, 25, "/p/v", "libx264", 5000000, "/o/t"),
       "-hide_banner -loglevel warning -nostats -y -probesize 32 -f matroska -i /p/v "
       "-r 25 -fps_mode vfr -c:v libx264 -preset veryfast -tune zerolatency -pix_fmt yuv420p -b:v 5000000 -bf 0 "
       "-movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000 -flush_packets 1 -f mp4 /o/t"},
      {"video and audio",
       ffmpeg_args::videoAndAudio(ff, 30, "/p/vorla_video_7_1", "libx264", 5000000, "/o/c.mp4.video.tmp.mp4", 44100,
                                  "/p/vorla_audio_7_1", 128000, "/o/c.mp4.audio.tmp.m4a"),
       "-hide_banner -loglevel warning -nostats -y -thread_queue_size 2 -probesize 32 -f matroska "
       "-i /p/vorla_video_7_1 -thread_queue_size 512 -probesize 32 -f s16le -ar 44100 -ac 2 "
       "-i /p/vorla_audio_7_1 -map 0:v -r 30 -fps_mode vfr -c:v libx264 -preset veryfast -tune zerolatency "
       "-pix_fmt yuv420p -b:v 5000000 -bf 0 "
       "-movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000 -flush_packets 1 -f mp4 "
       "/o/c.mp4.video.tmp.mp4 -map 1:a -c:a aac -b:a 128000 -movflags empty_moov+default_base_moof "
       "-frag_duration 1000000 -flush_packets 1 -f ipod /o/c.mp4.audio.tmp.m4a"},
      {"remux", ffmpeg_args::remux(ff, "/o/c.mp4.video.tmp.mp4", "/o/c.mp4.audio.tmp.m4a", "/o/c.mp4"),
       "-hide_banner -loglevel warning -nostats -y -i /o/c.mp4.video.tmp.mp4 -i /o/c.mp4.audio.tmp.m4a -c copy "
       "-movflags frag_keyframe+empty_moov+default_base_moof -f mp4 /o/c.mp4"},
      {"remux, the sound cut at the recording's stop",
       ffmpeg_args::remux(ff, "/o/c.mp4.video.tmp.mp4", "/o/c.mp4.audio.tmp.m4a", "/o/c.mp4", -1, 8488),
       "-hide_banner -loglevel warning -nostats -y -i /o/c.mp4.video.tmp.mp4 -t 8.488 -i /o/c.mp4.audio.tmp.m4a "
       "-c copy -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 /o/c.mp4"},
      {"remux, the sound from a list of pieces",
       ffmpeg_args::remuxSoundList(ff, "/o/c.mp4.video.tmp.mp4", "/t/rest.txt", "/o/c.mp4", 10005, 10000),
       "-hide_banner -loglevel warning -nostats -y -i /o/c.mp4.video.tmp.mp4 -t 10.000 -f concat -safe 0 "
       "-i /t/rest.txt -c copy -t 10.005 -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 /o/c.mp4"},
      {"a piece of sound encoded as the encoder's own",
       ffmpeg_args::soundPiece(ff, 48000, "/t/rest.pcm", 128000, "/t/rest.m4a"),
       "-hide_banner -loglevel warning -nostats -y -f s16le -ar 48000 -ac 2 -i /t/rest.pcm -c:a aac -b:a 128000 "
       "-movflags empty_moov+default_base_moof -frag_duration 1000000 -f ipod /t/rest.m4a"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.argv.empty());
    EXPECT_EQ(c.argv[0], ff) << c.name;  // the path with a space stays one word
    std::vector<std::string> rest(c.argv.begin() + 1, c.argv.end());
    EXPECT_EQ(rest, split(c.words, ' ')) << c.name;
  }
  // A path with a space is one argument, never split or quoted.
  auto v = ffmpeg_args::video(ff, 30, "/p/v", "libx264", 1, "/my dir/c.mp4.video.tmp.mp4");
  EXPECT_EQ(v.back(), "/my dir/c.mp4.video.tmp.mp4");
}

// The list names each piece by its whole path, quoted: a quote in a path (a user's folder may
// have one) is escaped rather than ending the name, and the second piece starts where it says.
TEST(FFmpegEncoderArgs, SoundListQuotesItsPaths) {
  struct Case {
    std::string first, second;
    int64_t fromMicros;
    std::string text;
  } cases[] = {
      {"/s/c.mp4.audio.tmp.m4a", "/tmp/rest.m4a", 69660,
       "ffconcat version 1.0\nfile '/s/c.mp4.audio.tmp.m4a'\nfile '/tmp/rest.m4a'\ninpoint 0.069660\n"},
      {"/home/o'neil/my dir/c.m4a", "/tmp/r'.m4a", 1000001,
       "ffconcat version 1.0\nfile '/home/o'\\''neil/my dir/c.m4a'\nfile '/tmp/r'\\''.m4a'\ninpoint 1.000001\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_args::soundList(c.first, c.second, c.fromMicros), c.text) << c.first;
}

TEST_F(FFmpegEncoderTest, VideoAndAudioAreRemuxedIntoTheChunk) {
  std::vector<std::string> pipes;
  std::thread encoderThread([&] {  // a fresh thread: its first five video writes are logged
    FFmpegEncoder enc(options());
    for (int chunk = 0; chunk < 2; ++chunk) {
      fs::remove(chunk_);
      ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);
      EXPECT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);  // no second start
      EXPECT_TRUE(enc.hasAudio());
      // ffmpeg opens the sound input only after the first picture: nothing is written before.
      EXPECT_EQ(enc.writeAudioSamples(kAudio.data(), kAudio.size()), S_FALSE);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), S_OK);
      // The sound of those four pictures (5880 sample frames) and more.
      for (int i = 0; i < 6; ++i) EXPECT_EQ(writeAudio(enc, kAudio), S_OK);
      EXPECT_EQ(enc.writeAudioSamples(kAudio.data(), 0), E_FAIL);
      EXPECT_EQ(enc.writeAudioSamples(nullptr, 4), E_FAIL);
      // The wait before the join comes once the encoder's files are complete, before the chunk.
      std::vector<bool> beforeJoin;
      enc.setBeforeJoin([&] {
        beforeJoin = {fs::exists(chunk_ + ".video.tmp.mp4"), fs::exists(chunk_ + ".audio.tmp.m4a"), fs::exists(chunk_)};
      });
      EXPECT_EQ(enc.finalize(), S_OK);
      EXPECT_EQ(beforeJoin, (std::vector<bool>{true, true, false}));
      EXPECT_EQ(enc.finalize(), S_OK);
      EXPECT_EQ(enc.writeAudioSamples(kAudio.data(), kAudio.size()), E_FAIL);
      EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), E_FAIL);

      // The fake remux concatenates what each child read: every byte arrived, in order.
      const std::string out = readFile(chunk_);
      EXPECT_EQ(out.rfind("video:" + std::to_string(4 * kFrame.size()) + ":", 0), 0u) << out;
      EXPECT_NE(out.find("audio:" + std::to_string(6 * kAudio.size()) + ":"), std::string::npos) << out;
      EXPECT_FALSE(fs::exists(chunk_ + ".video.tmp.mp4"));
      EXPECT_FALSE(fs::exists(chunk_ + ".audio.tmp.m4a"));
      // One child reads both pipes.
      pipes.push_back(valueAfter(lastCallWith("matroska"), "-i"));
      pipes.push_back(valueAfter(lastCallWith("matroska"), "-i", 1));
      EXPECT_EQ(valueAfter(lastCallWith("copy"), "-i", 1), chunk_ + ".audio.tmp.m4a");
      enc.reset();
    }
  });
  encoderThread.join();

  // Pipes: vorla_<kind>_<pid>_<n>, one n per chunk shared by both pipes, n counting up.
  ASSERT_EQ(pipes.size(), 4u);
  const std::string pid = std::to_string(getpid());
  auto seqOf = [&](const std::string& pipe, const std::string& kind) {
    const std::string name = fs::path(pipe).filename().string();
    const std::string prefix = "vorla_" + kind + "_" + pid + "_";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    return std::stoi(name.substr(prefix.size()));
  };
  const int first = seqOf(pipes[0], "video");
  EXPECT_EQ(seqOf(pipes[1], "audio"), first);
  EXPECT_EQ(seqOf(pipes[2], "video"), first + 1);
  EXPECT_EQ(seqOf(pipes[3], "audio"), first + 1);

  const std::string log = tmp_.logText();
  EXPECT_EQ(countOf(log, "finalized OK (video+audio remuxed)"), 2u);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(countOf(log, "writeVideoSample #" + std::to_string(i) + " took "), 1u) << i;
  EXPECT_EQ(countOf(log, "writeVideoSample #6 "), 0u);
  EXPECT_NE(log.find("ok=yes, err=0"), std::string::npos);
  expectNoLeftovers();
}

TEST_F(FFmpegEncoderTest, ChildFailureTable) {
  std::string last70k(65536, ' ');
  for (size_t i = 0; i < last70k.size(); ++i) last70k[i] = static_cast<char>('a' + (i + 70000 - 65536) % 26);

  struct Case {
    const char* name;
    const char* video;
    const char* audio;
    const char* remux;
    std::chrono::milliseconds connect, exit, remuxWait;  // 0: the generous default
    HRESULT initResult;
    HRESULT audioResult;  // of a sound write after the first picture
    HRESULT finalizeResult;
    const char* outputPrefix;  // "" = no chunk file
    std::vector<std::string> logs;
    bool soundKept = false;  // the sound file stays beside the chunk, to be joined later
    // The child is gone before init writes the stream's header into its pipe.
    bool goneBeforeHeader = false;
  } cases[] = {
      {"video never opens its pipe",
       "noconnect",
       "ok",
       "ok",
       300ms,
       0ms,
       0ms,
       E_FAIL,
       E_FAIL,
       S_OK,
       "",
       {"ffmpeg did not connect to its pipe in time", "video child spawn FAILED hr=0x80004005"}},
      // A hung ffmpeg: the end waits for it a bounded time, then kills it.
      {"sound input never opened",
       "ok",
       "noconnect",
       "ok",
       300ms,
       300ms,
       0ms,
       S_OK,
       S_FALSE,
       E_FAIL,
       "",
       {"video: ffmpeg did not exit within 300ms — terminating", "video encode failed — chunk has no usable output"}},
      {"sound never read",
       "ok",
       "stall",
       "ok",
       0ms,
       300ms,
       0ms,
       S_OK,
       S_OK,
       E_FAIL,
       "",
       {"video: ffmpeg did not exit within 300ms — terminating"}},
      {"video exits 3 after 70 KB of output",
       "fail70k",
       "ok",
       "ok",
       0ms,
       0ms,
       0ms,
       S_OK,
       S_OK,
       E_FAIL,
       "",
       {"video FAILED: " + last70k + "\n", "video encode failed — chunk has no usable output"}},
      // Gone before it opened the sound input: the end does not wait for that open. Whether it
      // goes before or after the stream's header reaches its pipe, the start stands and the
      // first picture finds it gone.
      {"video exits before reading, before the stream's header is written",
       "exitearly",
       "ok",
       "ok",
       0ms,
       0ms,
       0ms,
       S_OK,
       S_FALSE,
       E_FAIL,
       "",
       {"video FAILED: Unknown encoder\n", "video encode failed — chunk has no usable output"},
       false,
       true},
      {"video exits before reading, once the stream's header is in its pipe",
       "exitunread",
       "ok",
       "ok",
       0ms,
       0ms,
       0ms,
       S_OK,
       S_FALSE,
       E_FAIL,
       "",
       {"video FAILED: Unknown encoder\n", "video encode failed — chunk has no usable output"}},
      {"video hangs after end of input",
       "hang",
       "ok",
       "ok",
       0ms,
       300ms,
       0ms,
       S_OK,
       S_OK,
       E_FAIL,
       "",
       {"video: ffmpeg did not exit within 300ms — terminating", "video FAILED: (empty)"}},
      // The encoded video survives a broken remux, and the sound is not thrown away.
      {"remux fails",
       "ok",
       "ok",
       "fail",
       0ms,
       0ms,
       0ms,
       S_OK,
       S_OK,
       S_OK,
       "video:",
       {"remux exited with code 1 — stderr: remux broke\n",
        "remux FAILED — the chunk is the picture, its sound is kept beside it", "finalized OK (video-only)"},
       true},
      {"remux hangs",
       "ok",
       "ok",
       "hang",
       0ms,
       0ms,
       300ms,
       S_OK,
       S_OK,
       S_OK,
       "video:",
       {"remux did not exit within 300ms — terminating", "finalized OK (video-only)"},
       true},
      // A child that stops taking pictures is ended, not waited for.
      {"video stops reading",
       "stall",
       "ok",
       "ok",
       0ms,
       0ms,
       0ms,
       S_OK,
       S_FALSE,
       E_FAIL,
       "",
       {"video: ffmpeg took no input for 300ms — ending it", "video encode failed"}},
      {"video prints a warning",
       "noisy",
       "ok",
       "ok",
       0ms,
       0ms,
       0ms,
       S_OK,
       S_OK,
       S_OK,
       "video:",
       {"video stderr: video: some warning\n", "finalized OK (video+audio remuxed)"}},
  };
  // Larger than the pipe buffer, so a child that stopped reading is noticed by the write.
  const std::vector<uint8_t> bigFrame(2 * 1048576 + 4096, 0x20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("FAKE_FFMPEG_VIDEO", c.video, 1);
    setenv("FAKE_FFMPEG_AUDIO", c.audio, 1);
    setenv("FAKE_FFMPEG_REMUX", c.remux, 1);
    fs::remove(chunk_);
    const size_t logStart = tmp_.logText().size();
    {
      auto opts = options();
      if (c.connect.count()) opts.connectTimeout = c.connect;
      if (c.exit.count()) opts.exitTimeout = c.exit;
      if (c.remuxWait.count()) opts.remuxTimeout = c.remuxWait;
      opts.stallTimeout = 300ms;
      if (c.goneBeforeHeader) {
        // The fake ffmpeg is this process's only child: its end is waited for, not reaped.
        opts.afterConnect = [] {
          siginfo_t info{};
          ASSERT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
        };
      }
      FFmpegEncoder enc(opts);
      ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), c.initResult);
      if (c.initResult == S_OK) {
        const bool readerGone = std::string(c.video).rfind("exit", 0) == 0;
        const bool stalls = std::string(c.video) == "stall";
        EXPECT_EQ(enc.writeVideoSample(bigFrame.data(), readerGone || stalls ? bigFrame.size() : kFrame.size()),
                  readerGone ? E_BROKEN_PIPE
                  : stalls   ? E_STALLED
                             : S_OK);
        if (stalls) {
          EXPECT_TRUE(enc.stalled());
          // Once stuck, a write does not wait again.
          const auto before = std::chrono::steady_clock::now();
          EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), E_STALLED);
          EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
        }
        // A short wait when ffmpeg never opens the sound input; a long one when it does.
        EXPECT_EQ(
            c.audioResult == S_FALSE ? enc.writeAudioSamples(kAudio.data(), kAudio.size()) : writeAudio(enc, kAudio),
            c.audioResult);
        EXPECT_EQ(enc.finalize(), c.finalizeResult);
      } else {
        EXPECT_EQ(enc.finalize(), S_OK);  // nothing to finalize
      }
    }
    const std::string log = tmp_.logText().substr(logStart);
    for (const auto& line : c.logs) EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line.substr(0, 120);
    const std::string out = fileOrEmpty(chunk_);
    if (std::string(c.outputPrefix).empty())
      EXPECT_FALSE(fs::exists(chunk_));
    else
      EXPECT_EQ(out.rfind(c.outputPrefix, 0), 0u) << out;
    EXPECT_FALSE(fs::exists(chunk_ + ".video.tmp.mp4"));
    EXPECT_EQ(fs::exists(chunk_ + ".audio.tmp.m4a"), c.soundKept);
    fs::remove(chunk_ + ".audio.tmp.m4a");
    expectNoLeftovers();
  }
}

TEST_F(FFmpegEncoderTest, StalledAudioDropsBlocksAndWarnsAcrossChunks) {
  setenv("FAKE_FFMPEG_AUDIO", "stall", 1);
  const std::vector<uint8_t> block(65536, 0x01);
  auto opts = options();
  opts.exitTimeout = 300ms;  // the stalled child is ended after this at each finalize
  FFmpegEncoder enc(opts);
  auto writeUntilDropped = [&](int64_t target) {
    ASSERT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), S_OK);  // ffmpeg opens the sound input
    ASSERT_EQ(writeAudio(enc, block), S_OK);
    for (int guard = 0; guard < 1000 && enc.droppedAudioCount() < target; ++guard)
      ASSERT_EQ(enc.writeAudioSamples(block.data(), block.size()), S_OK);
  };
  ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);
  writeUntilDropped(60);
  enc.finalize();  // the stalled child is ended
  enc.reset();
  ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);
  writeUntilDropped(100);
  EXPECT_EQ(enc.droppedAudioCount(), 100);
  enc.finalize();

  const std::string log = tmp_.logText();
  const std::string warn = "WARNING: audio write timed out — dropped ";
  const std::string tail = " audio samples so far (ffmpeg not draining audio)";
  EXPECT_EQ(countOf(log, warn), 2u);
  EXPECT_EQ(countOf(log, warn + "1" + tail), 1u);
  EXPECT_EQ(countOf(log, warn + "100" + tail), 1u);
}

// Sound has no time stamps in the pipe: each block is put where its time says, against the
// bytes before it. A gap becomes silence, sound that overlaps what is in is cut, and small
// differences (up to 10 ms) are left alone.
TEST_F(FFmpegEncoderTest, SoundIsPlacedByItsTime) {
  constexpr int64_t kMs = 10000;
  const std::vector<uint8_t> block(4096, 0x11);  // 1024 sample frames, 23.2 ms
  auto audioOf = [&](const std::function<void(FFmpegEncoder&)>& writes) {
    fs::remove(chunk_);
    FFmpegEncoder enc(options());
    EXPECT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);
    EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), S_OK);  // ffmpeg opens the sound input
    writes(enc);
    EXPECT_EQ(enc.finalize(), S_OK);
    const std::string out = readFile(chunk_);
    return out.substr(std::min(out.find("audio:"), out.size()));
  };
  auto at = [&](FFmpegEncoder& enc, const std::vector<uint8_t>& b, int64_t pts) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    HRESULT hr = S_FALSE;
    while (hr == S_FALSE && std::chrono::steady_clock::now() < deadline)
      hr = enc.writeAudioSamplesAt(b.data(), static_cast<uint32_t>(b.size()), pts);
    EXPECT_EQ(hr, S_OK);
  };
  const std::string placed = audioOf([&](FFmpegEncoder& enc) {
    at(enc, block, 0);
    at(enc, block, 1024 * 10000000LL / 44100 + 5 * kMs);  // 5 ms late: as it is
    at(enc, block, 100 * kMs);                            // 100 ms: 9448 bytes of silence first
    at(enc, block, 50 * kMs);                             // wholly under sound already in: left out
    at(enc, block, 120 * kMs);                            // 568 bytes early: as it is
    at(enc, block, 1348300);                              // 5946 frames: its first 2048 bytes are in already
  });
  const std::string expected = audioOf([&](FFmpegEncoder& enc) {
    EXPECT_EQ(writeAudio(enc, block), S_OK);
    EXPECT_EQ(writeAudio(enc, block), S_OK);
    EXPECT_EQ(writeAudio(enc, std::vector<uint8_t>(9448, 0)), S_OK);
    EXPECT_EQ(writeAudio(enc, block), S_OK);
    EXPECT_EQ(writeAudio(enc, block), S_OK);
    EXPECT_EQ(writeAudio(enc, std::vector<uint8_t>(2048, 0x11)), S_OK);
  });
  EXPECT_EQ(placed.rfind("audio:27880:", 0), 0u) << placed;
  EXPECT_EQ(placed, expected);
  expectNoLeftovers();
}

// ffmpeg reads one picture, then a packet of sound, before it reads the next picture: a
// picture written meanwhile waits for that sound. The sound written from another thread
// releases it; sound that never comes is replaced by silence up to the waiting picture's end.
TEST_F(FFmpegEncoderTest, APictureWaitingForTheSoundIsReleased) {
  // Twice the pipe and more: the write can only end once ffmpeg reads on.
  const std::vector<uint8_t> bigFrame(2 * 1048576 + 4096, 0x20);
  for (const bool soundComes : {true, false}) {
    SCOPED_TRACE(soundComes ? "sound written meanwhile" : "no sound");
    fs::remove(chunk_);
    const size_t logStart = tmp_.logText().size();
    auto opts = options();
    opts.audioGapTimeout = soundComes ? 1h : 50ms;
    FFmpegEncoder enc(opts);
    std::atomic<int> waits{0};
    enc.setVideoWaitHook([&] { ++waits; });
    ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);
    std::thread sound;
    // The sound goes out once the picture waits: written earlier, it could reach ffmpeg before
    // the picture fills the pipe, and the picture would never have to wait.
    if (soundComes)
      sound = std::thread([&] {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (waits.load() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        EXPECT_EQ(writeAudio(enc, kAudio), S_OK);
      });
    // ffmpeg opens the sound's input once it has the first picture; the second one, shown
    // from a tenth of a second on, waits for the sound up to its end.
    EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), S_OK);
    EXPECT_EQ(enc.writeVideoSampleAt(bigFrame.data(), bigFrame.size(), 1000000), S_OK);
    if (sound.joinable()) sound.join();
    EXPECT_GT(waits.load(), 0);
    EXPECT_EQ(enc.finalize(), S_OK);
    const std::string out = readFile(chunk_);
    EXPECT_EQ(out.rfind("video:" + std::to_string(kFrame.size() + bigFrame.size()) + ":", 0), 0u) << out;
    // The sound runs to the end of the waiting picture (0.1 s and a slot: 5880 sample frames of
    // 4 bytes): silence while it waited, or the block written and, at the chunk's end, silence
    // for the rest.
    EXPECT_NE(out.find("audio:23520:"), std::string::npos) << out;
    const std::string log = tmp_.logText().substr(logStart);
    EXPECT_EQ(countOf(log, "while a picture waited — silence goes in its place"), soundComes ? 0u : 1u) << log;
    EXPECT_EQ(countOf(log, "finalized OK (video+audio remuxed)"), 1u);
  }
  expectNoLeftovers();
}

// Each picture reaches ffmpeg with its time, so slots left out cost it nothing and the pictures
// around them still show at their times; one without a time follows the one before by a slot,
// and none goes before a picture already in.
TEST_F(FFmpegEncoderTest, PicturesReachFFmpegWithTheirTimes) {
  FFmpegEncoder enc(options());
  ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, false), S_OK);
  EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), S_OK);
  EXPECT_EQ(enc.writeVideoSampleAt(kFrame.data(), kFrame.size(), 3333333), S_OK);
  EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), S_OK);
  EXPECT_EQ(enc.writeVideoSampleAt(kFrame.data(), kFrame.size(), 1000000), S_OK);
  EXPECT_EQ(enc.finalize(), S_OK);
  const std::string out = readFile(chunk_);
  EXPECT_EQ(out.rfind("video:" + std::to_string(4 * kFrame.size()) + ":", 0), 0u) << out;
  EXPECT_EQ(out.substr(std::min(out.find(" times="), out.size())), " times=0,3333333,3666666,3999999") << out;
  expectNoLeftovers();
}

// Sound whose time lies far behind what the chunk holds (a microphone placed wrongly, late
// sound behind a cut) can never reach a picture that waits for sound: the picture gets its
// silence as if no sound came, instead of waiting until the encoder counts as stuck.
TEST_F(FFmpegEncoderTest, SoundFarBehindDoesNotKeepAWaitingPictureWaiting) {
  const std::vector<uint8_t> bigFrame(2 * 1048576 + 4096, 0x20);
  auto opts = options();
  opts.audioGapTimeout = 50ms;
  opts.stallTimeout = 2s;
  FFmpegEncoder enc(opts);
  std::atomic<int> waits{0};
  enc.setVideoWaitHook([&] { ++waits; });
  ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);
  std::atomic<bool> done{false};
  std::thread sound([&] {
    while (waits.load() == 0 && !done.load()) std::this_thread::yield();
    while (!done.load()) {
      EXPECT_NE(enc.writeAudioSamplesAt(kAudio.data(), static_cast<uint32_t>(kAudio.size()), -10000000), E_FAIL);
      std::this_thread::sleep_for(2ms);
    }
  });
  EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), S_OK);
  EXPECT_EQ(enc.writeVideoSample(bigFrame.data(), bigFrame.size()), S_OK);
  done = true;
  sound.join();
  EXPECT_EQ(enc.finalize(), S_OK);
  const std::string out = readFile(chunk_);
  // The second picture ends two slots in: 2940 sample frames.
  EXPECT_NE(out.find("audio:11760:"), std::string::npos) << "silence up to the end of the waiting picture: " << out;
  EXPECT_EQ(countOf(tmp_.logText(), "took no input"), 0u) << tmp_.logText();
  expectNoLeftovers();
}

TEST_F(FFmpegEncoderTest, EncoderChoiceIsProbedOncePerProcess) {
  struct Case {
    const char* name;
    const char* probeExit;
    const char* encoders;
    const char* configured;
    std::vector<std::string> codecWords;
    const char* logLine;
  } cases[] = {
      {"nvenc works", "0", "", "", {"-c:v", "h264_nvenc", "-pix_fmt"}, "NVENC available"},
      {"libx264 only",
       "1",
       " V....D libx264   libx264 H.264\n",
       "",
       {"-c:v", "libx264", "-preset", "veryfast"},
       "NVENC not available — using software encoder"},
      {"libopenh264 first",
       "1",
       " V....D libopenh264 OpenH264\n V....D libx264 x264\n",
       "",
       {"-c:v", "libopenh264", "-pix_fmt"},
       "NVENC not available — using software encoder"},
      {"configured codec",
       "1",
       " V....D libx264 x264\n",
       "libopenh264",
       {"-c:v", "libopenh264", "-pix_fmt"},
       "NVENC not available — using software encoder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe_ = std::make_shared<H264EncoderProbe>();
    fs::remove(calls_);
    setenv("FAKE_FFMPEG_PROBE_EXIT", c.probeExit, 1);
    setenv("FAKE_FFMPEG_ENCODERS", c.encoders, 1);
    const size_t logStart = tmp_.logText().size();
    auto opts = options();
    opts.softwareCodec = c.configured;
    for (int i = 0; i < 2; ++i) {  // two encoders: the probe runs for the first only
      FFmpegEncoder enc(opts);
      ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, false), S_OK);
      EXPECT_EQ(enc.finalize(), S_OK);
      auto video = lastCallWith("matroska");
      auto at = std::find(video.begin(), video.end(), "-c:v");
      ASSERT_NE(at, video.end());
      EXPECT_EQ(std::vector<std::string>(at, at + c.codecWords.size()), c.codecWords);
    }
    size_t probes = 0;
    for (const auto& call : calls())
      probes += std::count(call.begin(), call.end(), "h264_nvenc") && std::count(call.begin(), call.end(), "lavfi");
    EXPECT_EQ(probes, 1u);
    const std::string log = tmp_.logText().substr(logStart);
    EXPECT_EQ(countOf(log, "] NVENC available") + countOf(log, "] NVENC not available"), 1u);
    EXPECT_EQ(countOf(log, "] NVENC probe failed (exit=1): No NVENC capable devices found\n"),
              std::string(c.probeExit) == "0" ? 0u : 1u);
    EXPECT_NE(log.find(c.logLine), std::string::npos);
  }
}

TEST_F(FFmpegEncoderTest, MissingFfmpegFailsWithoutStartingAnything) {
  const std::string noFfmpeg = tmp_.root() + "/empty/";
  const std::string folderNamedFfmpeg = tmp_.root() + "/folder/";
  fs::create_directories(noFfmpeg);
  fs::create_directories(folderNamedFfmpeg + "ffmpeg");
  for (const auto& dir : {noFfmpeg, folderNamedFfmpeg}) {
    SCOPED_TRACE(dir);
    auto opts = options();
    opts.ffmpegDir = dir;
    FFmpegEncoder enc(opts);
    EXPECT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), E_FAIL);
    EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), E_FAIL);
    EXPECT_EQ(enc.finalize(), S_OK);
  }
  EXPECT_EQ(countOf(tmp_.logText(), "ffmpeg.exe not found next to the app binary"), 2u);
  EXPECT_FALSE(fs::exists(calls_));  // no probe, no child
  EXPECT_EQ(probe_->codecInUse(), "");
  expectNoLeftovers();
}

TEST_F(FFmpegEncoderTest, DestroyingAnOpenChunkStillProducesIt) {
  {
    FFmpegEncoder enc(options());
    ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);
    EXPECT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), S_OK);
  }
  EXPECT_EQ(readFile(chunk_).rfind("video:" + std::to_string(kFrame.size()) + ":", 0), 0u);
  {
    // A chunk abandoned with reset is not produced, and its children do not outlive it.
    FFmpegEncoder enc(options());
    fs::remove(chunk_);
    ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);
    enc.reset();
    EXPECT_EQ(enc.finalize(), S_OK);
  }
  EXPECT_FALSE(fs::exists(chunk_));
  expectNoLeftovers();
}

namespace {

// True while the thread `tid` of this process sits in the system call `number`.
bool inSyscall(pid_t tid, long number) {
  const std::string text = readFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return text.rfind(std::to_string(number) + " ", 0) == 0;
}

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

// A hung ffmpeg holds the encoder thread in a blocking call; abort() kills the children so the
// call returns, and nothing of the chunk is thrown away or started afterwards.
TEST_F(FFmpegEncoderTest, AbortFreesCallsBlockedOnAHungChild) {
  struct Case {
    const char* name;
    const char* video;
    const char* remux;
  } cases[] = {{"video child stops reading its frames", "stall", "ok"}, {"remux never ends", "ok", "hang"}};
  const std::vector<uint8_t> bigFrame(2 * 1048576 + 4096, 0x20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("FAKE_FFMPEG_VIDEO", c.video, 1);
    setenv("FAKE_FFMPEG_REMUX", c.remux, 1);
    fs::remove(calls_);
    const size_t logStart = tmp_.logText().size();
    FFmpegEncoder enc(options());
    ASSERT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), S_OK);
    const bool stallWrite = std::string(c.video) == "stall";
    if (!stallWrite) {
      ASSERT_EQ(enc.writeVideoSample(kFrame.data(), kFrame.size()), S_OK);
      ASSERT_EQ(writeAudio(enc, kAudio), S_OK);
    }
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    HRESULT result = S_OK;
    std::thread blocked([&] {
      tid = gettid();
      result = stallWrite ? enc.writeVideoSample(bigFrame.data(), bigFrame.size()) : enc.finalize();
      returned = true;
    });
    if (stallWrite) {
      // Waiting for room in the pipe.
      ASSERT_TRUE(eventually([&] { return tid != 0 && (inSyscall(tid, SYS_poll) || inSyscall(tid, SYS_ppoll)); }));
    } else {
      ASSERT_TRUE(eventually([&] { return !lastCallWith("copy").empty(); }));
    }
    EXPECT_FALSE(returned.load());
    enc.abort();
    blocked.join();
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(enc.finalize(), stallWrite ? E_FAIL : S_OK);  // a second finalize has nothing to do
    enc.reset();
    EXPECT_EQ(enc.init(Utf8ToWide(chunk_), 16, 8, 30, 5000000, 44100, 128000, true), E_FAIL);
    const std::string log = tmp_.logText().substr(logStart);
    EXPECT_NE(log.find("encoder aborted — chunk temporaries left for recovery"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(chunk_));
    if (!stallWrite) {
      // The encoded video and sound stay for the next start's recovery.
      EXPECT_EQ(readFile(chunk_ + ".video.tmp.mp4").rfind("video:", 0), 0u);
      EXPECT_TRUE(fs::exists(chunk_ + ".audio.tmp.m4a"));
    }
    fs::remove(chunk_ + ".video.tmp.mp4");
    fs::remove(chunk_ + ".audio.tmp.m4a");
  }
  expectNoLeftovers();
}
