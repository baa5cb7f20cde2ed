// An encoder's file cut inside its last fragment (a full disk, a kill, a power cut): every
// whole fragment is kept, the torn one is cut away, and the length told is that of the packets
// the file holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/video_duration.h"
#include "recorder/support/media_fixtures.h"
#include "recorder/support/scratch_dir.h"
#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"
#include "windows/vorla_recorder/recorder/fragment_trim.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/recorder/session_recovery.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Box {
  uint64_t at, bytes;
  std::string type;
};

std::vector<Box> topLevelBoxes(const std::string& file) {
  std::vector<Box> boxes;
  for (uint64_t at = 0; at + 8 <= file.size();) {
    uint64_t bytes = 0;
    for (int i = 0; i < 4; ++i) bytes = (bytes << 8) | static_cast<unsigned char>(file[at + i]);
    boxes.push_back({at, bytes, file.substr(at + 4, 4)});
    at += bytes;
  }
  return boxes;
}

// The fixture's video: a header and two fragments of a second each.
struct TwoFragments {
  std::string file;
  uint64_t secondFragment = 0;  // where its moof starts
  uint64_t secondSamples = 0;   // where its mdat starts
  uint64_t secondEnd = 0;       // where its mdat ends (an index of the fragments may follow)
  int64_t firstFragmentMs = 0;

  TwoFragments() : file(media_fixtures::video()) {
    const auto boxes = topLevelBoxes(file);
    std::vector<Box> moofs, mdats;
    for (const Box& b : boxes) {
      if (b.type == "moof") moofs.push_back(b);
      if (b.type == "mdat") mdats.push_back(b);
    }
    if (moofs.size() != 2 || mdats.size() != 2) return;
    secondFragment = moofs[1].at;
    secondSamples = mdats[1].at;
    secondEnd = mdats[1].at + mdats[1].bytes;
  }
  bool valid() const { return secondEnd > secondSamples && secondSamples > secondFragment && secondFragment > 0; }
};

class TornFragment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!media_fixtures::available()) GTEST_SKIP() << "needs ffmpeg";
    ASSERT_TRUE(v_.valid()) << "the fixture video has fewer than two fragments";
    const std::string whole = tmp_.root() + "/first.mp4";
    writeFile(whole, v_.file.substr(0, v_.secondFragment));
    v_.firstFragmentMs = platform::media::probeMedia(whole).durationMs;
    ASSERT_GT(v_.firstFragmentMs, 900);
  }

  // Every length from the start of the second fragment's index to some bytes into its
  // samples: each byte of its headers, and a few of its samples.
  std::vector<uint64_t> cutsThroughTheHeader() const {
    std::vector<uint64_t> cuts;
    for (uint64_t n = v_.secondFragment + 1; n <= v_.secondSamples + 8 + 16; ++n) cuts.push_back(n);
    cuts.push_back((v_.secondSamples + v_.secondEnd) / 2);  // halfway through its samples
    cuts.push_back(v_.secondEnd - 1);
    return cuts;
  }

  // An encoder that runs the fake ffmpeg, which writes what the FAKE_FFMPEG_* variables give.
  static FFmpegEncoderOptions fakeEncoderOptions() {
    FFmpegEncoderOptions options;
    options.ffmpegDir = std::string(VORLA_BINARY_DIR) + "/tests/fake_ffmpeg/";
    options.connectTimeout = 10s;
    options.exitTimeout = 10s;
    options.probe = std::make_shared<H264EncoderProbe>();
    return options;
  }

  ScratchTmpDir tmp_;
  StderrCapture quiet_;
  TwoFragments v_;
};

}  // namespace

TEST_F(TornFragment, LayoutOfCutFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t whole;
    int fragments;
  } cases[] = {
      {"whole file", v_.file, v_.file.size(), 2},
      {"cut inside the second index", v_.file.substr(0, v_.secondFragment + 100), v_.secondFragment, 1},
      {"cut inside the first index", v_.file.substr(0, topLevelBoxes(v_.file)[2].at + 5), topLevelBoxes(v_.file)[2].at,
       0},
      {"cut inside the header", v_.file.substr(0, 40), 0, 0},
      {"not MP4", "video:4096:1234567", 0, 0},
      {"zeros after the last fragment", v_.file.substr(0, v_.secondFragment) + std::string(64, '\0'), v_.secondFragment,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp_.root() + "/f.mp4";
    writeFile(path, c.bytes);
    const fragment_trim::Layout layout = fragment_trim::inspect(path);
    EXPECT_EQ(layout.fileBytes, c.bytes.size());
    EXPECT_EQ(layout.wholeBytes, c.whole);
    EXPECT_EQ(layout.wholeFragments, c.fragments);
    // What is not MP4, or not cut, is left as it is.
    EXPECT_EQ(fragment_trim::trimToWholeFragments(path), c.whole > 0 && c.whole < c.bytes.size());
    const std::string kept = c.whole > 0 && c.whole < c.bytes.size() ? c.bytes.substr(0, c.whole) : c.bytes;
    EXPECT_TRUE(readFile(path) == kept) << "kept " << readFile(path).size() << " bytes, not " << kept.size();
  }
}

// A cut inside the samples leaves an index that promises packets the file does not hold: the
// length told is that of the packets there.
TEST_F(TornFragment, LengthIsThatOfThePacketsHeld) {
  const std::string path = tmp_.root() + "/cut.mp4";
  writeFile(path, v_.file.substr(0, (v_.secondSamples + v_.secondEnd) / 2));
  const auto media = platform::media::probeMedia(path);
  EXPECT_GE(media.durationMs, v_.firstFragmentMs);
  EXPECT_LT(media.durationMs, 2 * v_.firstFragmentMs - 100);
}

// The encoders of a recording that died: its picture, cut at every byte of its last
// fragment's headers, is still recovered with every whole fragment, none of it set aside.
TEST_F(TornFragment, RecoveryKeepsEveryWholeFragment) {
  const std::string session = tmp_.recordingsDir() + "812_1734100000000_0/";
  fs::create_directories(session + "active");
  writeFile(session + "session.meta", R"({"responseId":"812","requestId":"req-1","gameName":"g","username":"u"})");
  const auto cuts = cutsThroughTheHeader();
  for (size_t i = 0; i < cuts.size(); ++i) {
    writeFile(session + "active/chunk_" + std::to_string(1000 + i) + ".mp4.video.tmp.mp4", v_.file.substr(0, cuts[i]));
  }
  session_recovery::RecoveryOptions options;
  options.encoder.ffmpegDir = "/usr/bin/";
  const auto chunks = session_recovery::initializeRecovery(options);
  EXPECT_EQ(chunks.size(), cuts.size());
  EXPECT_FALSE(fs::exists(session + "upload_queue/abandoned"));
  for (size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE("cut at " + std::to_string(cuts[i]));
    const std::string chunk = session + "upload_queue/chunk_" + std::to_string(1000 + i) + ".mp4";
    ASSERT_TRUE(fs::exists(chunk));
    EXPECT_TRUE(readFile(chunk) == v_.file.substr(0, v_.secondFragment)) << readFile(chunk).size() << " bytes";
    EXPECT_EQ(readFile(chunk + ".meta"), "{\"durationMs\":" + std::to_string(v_.firstFragmentMs) + "}");
  }
}

// An encoder that stops on a full disk with its file cut inside the last fragment: the chunk
// is every whole fragment it wrote.
TEST_F(TornFragment, AChunkCutShortByAFullDiskKeepsEveryWholeFragment) {
  const FFmpegEncoderOptions options = fakeEncoderOptions();
  setenv("FAKE_FFMPEG_VIDEO", "diskfull", 1);
  const std::string bytes = tmp_.root() + "/written.mp4";
  setenv("FAKE_FFMPEG_VIDEO_BYTES", bytes.c_str(), 1);
  const std::vector<uint8_t> frame(16 * 8 * 4, 0x7f);
  for (uint64_t cut : {v_.secondFragment + 100, v_.secondFragment + 206, v_.secondSamples + 4,
                       (v_.secondSamples + v_.secondEnd) / 2}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    writeFile(bytes, v_.file.substr(0, cut));
    const std::string chunk = tmp_.root() + "/chunk_000.mp4";
    FFmpegEncoder encoder(options);
    ASSERT_EQ(encoder.init(Utf8ToWide(chunk), 16, 8, 30, 1000000, 48000, 128000, false), S_OK);
    ASSERT_EQ(encoder.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size())), S_OK);
    EXPECT_EQ(encoder.finalize(), S_OK);
    ASSERT_TRUE(fs::exists(chunk));
    EXPECT_TRUE(readFile(chunk) == v_.file.substr(0, v_.secondFragment)) << readFile(chunk).size() << " bytes";
    EXPECT_EQ(platform::media::probeMedia(chunk).durationMs, v_.firstFragmentMs);
    fs::remove(chunk);
  }
  unsetenv("FAKE_FFMPEG_VIDEO");
  unsetenv("FAKE_FFMPEG_VIDEO_BYTES");
}

// An encoder that stops before its picture's first fragment reached the file, while its sound's
// did: the chunk is that sound, not given up as holding nothing.
TEST_F(TornFragment, AChunkWhosePictureNeverReachedTheDiskKeepsItsSound) {
  const FFmpegEncoderOptions options = fakeEncoderOptions();
  const std::string pictureBytes = tmp_.root() + "/written.mp4";
  const std::string soundBytes = tmp_.root() + "/written.m4a";
  writeFile(pictureBytes, v_.file.substr(0, v_.file.find("moof") - 4));  // its header only
  writeFile(soundBytes, media_fixtures::audio());
  setenv("FAKE_FFMPEG_VIDEO", "diskfull", 1);
  setenv("FAKE_FFMPEG_VIDEO_BYTES", pictureBytes.c_str(), 1);
  setenv("FAKE_FFMPEG_AUDIO_BYTES", soundBytes.c_str(), 1);
  const std::string chunk = tmp_.root() + "/chunk_000.mp4";
  {
    FFmpegEncoder encoder(options);
    ASSERT_EQ(encoder.init(Utf8ToWide(chunk), 16, 8, 30, 1000000, 44100, 128000, true), S_OK);
    const std::vector<uint8_t> frame(16 * 8 * 4, 0x7f);
    ASSERT_EQ(encoder.writeVideoSample(frame.data(), static_cast<uint32_t>(frame.size())), S_OK);
    const std::vector<uint8_t> sound(4096 * 4, 1);
    HRESULT hr = S_FALSE;
    for (int tries = 0; hr == S_FALSE && tries < 100; ++tries)
      hr = encoder.writeAudioSamples(sound.data(), static_cast<uint32_t>(sound.size()));
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(encoder.finalize(), S_OK);
  }
  unsetenv("FAKE_FFMPEG_VIDEO");
  unsetenv("FAKE_FFMPEG_VIDEO_BYTES");
  unsetenv("FAKE_FFMPEG_AUDIO_BYTES");
  const platform::media::MediaInfo media = platform::media::probeMedia(chunk);
  EXPECT_TRUE(media.readable() && media.hasAudio && !media.hasVideo) << fs::exists(chunk);
  EXPECT_FALSE(fs::exists(chunk + FFmpegEncoder::kVideoSuffix));
  EXPECT_FALSE(fs::exists(chunk + FFmpegEncoder::kAudioSuffix));
}
