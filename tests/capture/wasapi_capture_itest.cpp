#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "capture/support/private_servers.h"
#include "platform/audio/audio_result.h"
#include "windows/vorla_recorder/recorder/wasapi_capture.h"

namespace {

class WasapiCapturePulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server";
    pulse = std::make_unique<testsupport::PrivatePulse>();
    ASSERT_TRUE(pulse->ok());
  }

  // Reads until at least `frames` sample frames came in (or 10 s passed).
  static std::vector<AudioChunk> readFrames(WasapiCapture& mic, int64_t frames) {
    std::vector<AudioChunk> chunks;
    int64_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got < frames && std::chrono::steady_clock::now() < deadline) {
      mic.readAvailableChunks([&](AudioChunk c) {
        got += c.frameCount;
        chunks.push_back(std::move(c));
      });
      std::this_thread::yield();
    }
    return chunks;
  }

  std::unique_ptr<testsupport::PrivatePulse> pulse;
  std::vector<std::chrono::milliseconds> sleeps;
  testsupport::LogCapture log;
};

}  // namespace

TEST_F(WasapiCapturePulseTest, DefaultMicrophoneGivesContiguousStereoBlocks) {
  WasapiCapture mic;
  ASSERT_EQ(mic.init(""), S_OK);
  mic.start();
  const auto chunks = readFrames(mic, 22050);
  ASSERT_FALSE(chunks.empty());
  int64_t position = 0;
  int16_t peak = 0;
  for (const AudioChunk& c : chunks) {
    EXPECT_EQ(c.timestamp, position * 10000000 / 44100);
    ASSERT_EQ(c.samples.size(), size_t(c.frameCount) * 4);
    for (uint32_t i = 0; i < c.frameCount; ++i) {
      int16_t left, right;
      std::memcpy(&left, &c.samples[i * 4], 2);
      std::memcpy(&right, &c.samples[i * 4 + 2], 2);
      ASSERT_EQ(left, right) << "a mono source fills both channels";
      peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(left)));
    }
    position += c.frameCount;
  }
  EXPECT_GE(position, 22050);
  EXPECT_GT(peak, 1000) << "the sine source is audible";
}

TEST_F(WasapiCapturePulseTest, ResumeContinuesFromThePausedPosition) {
  WasapiCapture mic;
  ASSERT_EQ(mic.init("test_mic"), S_OK);
  mic.start();
  int64_t position = 0;
  for (const AudioChunk& c : readFrames(mic, 4410)) position += c.frameCount;
  mic.pause();
  EXPECT_EQ(mic.readAvailableChunks([](AudioChunk) { FAIL() << "paused"; }), 0);
  mic.resume();
  const auto after = readFrames(mic, 1);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().timestamp, position * 10000000 / 44100);
  EXPECT_EQ(log.text().find("resume:"), std::string::npos) << log.text();
}

TEST_F(WasapiCapturePulseTest, UnknownMicrophoneFailsAndALaterInitWorks) {
  WasapiCapture mic;
  EXPECT_EQ(mic.init("no_such_source"), platform::audio::kErrorNotFound);
  EXPECT_EQ(mic.readAvailableChunks([](AudioChunk) {}), 0);
  ASSERT_EQ(mic.init("test_mic"), S_OK);
  mic.start();
  EXPECT_FALSE(readFrames(mic, 1).empty());
}

TEST_F(WasapiCapturePulseTest, RemovedMicrophoneStopsAndResumeGivesUp) {
  const std::string module =
      pulse->pactl("load-module module-sine-source source_name=gone_mic frequency=300");
  ASSERT_FALSE(module.empty());
  WasapiCapture mic(&platform::audio::createCaptureStream,
                    [this](std::chrono::milliseconds d) { sleeps.push_back(d); });
  ASSERT_EQ(mic.init("gone_mic"), S_OK);
  mic.start();
  ASSERT_FALSE(readFrames(mic, 441).empty());

  ASSERT_FALSE(pulse->pactl("unload-module " + module).empty());
  // Once the server has dropped the stream, reads deliver nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int delivered = 1;
  while (delivered != 0 && std::chrono::steady_clock::now() < deadline) {
    delivered = mic.readAvailableChunks([](AudioChunk) {});
  }
  EXPECT_EQ(delivered, 0);

  mic.pause();
  mic.resume();
  const std::string text = log.text();
  EXPECT_NE(text.find("resume: reinit attempt 1/8 FAILED hr=0x80070490\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("resume: reinit attempt 8/8 FAILED hr=0x80070490\n"), std::string::npos);
  EXPECT_NE(text.find("resume: mic recovery FAILED after 8 attempts"), std::string::npos);
  EXPECT_EQ(sleeps.size(), 8u);
  EXPECT_EQ(mic.readAvailableChunks([](AudioChunk) {}), 0);

  // With the device back, a fresh capture recovers on the first attempt.
  ASSERT_FALSE(
      pulse->pactl("load-module module-sine-source source_name=gone_mic frequency=300").empty());
  WasapiCapture again;
  ASSERT_EQ(again.init("gone_mic"), S_OK);
  again.start();
  again.pause();
  again.resume();
  EXPECT_FALSE(readFrames(again, 441).empty());
  EXPECT_EQ(log.text().find("resume: reinit attempt 1/8", text.size()), std::string::npos);
}

// The private server's sine source has a fixed two-second latency: it posts its tone in blocks
// of up to two seconds. Every block must arrive whole. The tone obeys
// s[n] = 2cos(w)s[n-1] - s[n-2] up to rounding, so a lost stretch shows as a jump.
TEST_F(WasapiCapturePulseTest, SourceThatPostsSecondsAtOnceLosesNothing) {
  WasapiCapture mic;
  ASSERT_EQ(mic.init(""), S_OK);
  mic.start();
  std::vector<int16_t> left;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  while (std::chrono::steady_clock::now() < deadline) {
    mic.readAvailableChunks([&](AudioChunk c) {
      for (uint32_t i = 0; i < c.frameCount; ++i) {
        int16_t sample;
        std::memcpy(&sample, &c.samples[i * 4], 2);
        left.push_back(sample);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Two seconds arrive at once when the stream opens and the next block within two more.
  ASSERT_GT(left.size(), size_t(3 * 44100));
  const double k = 2 * std::cos(2 * M_PI * 440 / 44100);
  size_t jumps = 0;
  for (size_t n = 2; n < left.size(); ++n) {
    if (std::abs(left[n] - (k * left[n - 1] - left[n - 2])) > 50) ++jumps;
  }
  EXPECT_EQ(jumps, 0u) << "of " << left.size() << " samples";
}
