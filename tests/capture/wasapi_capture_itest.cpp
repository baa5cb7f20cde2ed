#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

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

TEST_F(WasapiCapturePulseTest, ResumeContinuesFromWhereThePauseBegan) {
  WasapiCapture mic;
  ASSERT_EQ(mic.init("test_mic"), S_OK);
  const auto started = std::chrono::steady_clock::now();
  mic.start();
  readFrames(mic, 4410);
  const auto pausedAt = std::chrono::steady_clock::now();
  mic.pause();
  // While paused, only sound from before the pause.
  const double pausedMs = std::chrono::duration<double, std::milli>(pausedAt - started).count();
  mic.readAvailableChunks([&](AudioChunk c) {
    EXPECT_LE(c.timestamp / 10000.0 + c.frameCount * 1000.0 / 44100, pausedMs + 10.0) << "sound of the pause";
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  mic.resume();
  const auto after = readFrames(mic, 1);
  ASSERT_FALSE(after.empty());
  // The time before the pause, on the clock; the 300 ms of the pause are not in it.
  EXPECT_NEAR(after.front().timestamp / 10000.0, pausedMs, 10.0);
  EXPECT_EQ(log.text().find("resume:"), std::string::npos) << log.text();
}

TEST_F(WasapiCapturePulseTest, UnknownMicrophoneFailsAndALaterInitWorks) {
  WasapiCapture mic;
  EXPECT_EQ(mic.init("no_such_source"), platform::audio::kErrorNotFound);
  // A sink's monitor is what the speakers play: never a microphone, not even as the default.
  EXPECT_EQ(mic.init("test_speakers.monitor"), platform::audio::kErrorNotFound);
  pulse->pactl("set-default-source test_speakers.monitor");
  ASSERT_EQ(pulse->pactl("get-default-source"), "test_speakers.monitor");
  EXPECT_EQ(mic.init(""), platform::audio::kErrorNotFound);
  EXPECT_EQ(mic.readAvailableChunks([](AudioChunk) {}), 0);
  ASSERT_EQ(mic.init("test_mic"), S_OK);
  mic.start();
  EXPECT_FALSE(readFrames(mic, 1).empty());
}

// A removed microphone is never replaced by what the server offers instead: neither the other
// microphone (a 440 Hz tone) nor the speakers' monitor (a 1 kHz tone playing). Silence stands
// in for it, and its own sound comes back with it.
TEST_F(WasapiCapturePulseTest, RemovedMicrophoneBecomesSilenceAndComesBack) {
  const std::string load = "load-module module-sine-source source_name=gone_mic frequency=300";
  std::string module = pulse->pactl(load);
  ASSERT_FALSE(module.empty());
  ASSERT_FALSE(pulse->pactl("load-module module-sine sink=test_speakers frequency=1000").empty());
  WasapiCapture mic(&platform::audio::createCaptureStream,
                    [this](std::chrono::milliseconds d) { sleeps.push_back(d); });
  ASSERT_EQ(mic.init("gone_mic"), S_OK);
  const auto started = std::chrono::steady_clock::now();
  mic.start();
  ASSERT_FALSE(readFrames(mic, 441).empty());

  ASSERT_FALSE(pulse->pactl("unload-module " + module).empty());
  // Reads for a while: the sound up to the removal, then nothing but silence, timed by the
  // clock and without a gap. (The sine source posts its sound up to two seconds ahead, so the
  // silence starts once the clock has passed what it posted.)
  std::vector<AudioChunk> chunks;
  const auto removedAt = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - removedAt < std::chrono::milliseconds(3000)) {
    mic.readAvailableChunks([&](AudioChunk c) { chunks.push_back(std::move(c)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto silent = [](const AudioChunk& c) {
    return std::all_of(c.samples.begin(), c.samples.end(), [](uint8_t b) { return b == 0; });
  };
  const auto firstSilent = std::find_if(chunks.begin(), chunks.end(), silent);
  ASSERT_NE(firstSilent, chunks.end());
  // The sample frame whose time stamp that is.
  auto framesAt = [](int64_t timestamp) { return (timestamp * 44100 + 9999999) / 10000000; };
  int64_t silentFrames = 0;
  for (auto it = firstSilent; it != chunks.end(); ++it) {
    EXPECT_TRUE(silent(*it)) << "sound from another device at " << it->timestamp;
    if (it + 1 != chunks.end()) {
      EXPECT_EQ((it + 1)->timestamp, (framesAt(it->timestamp) + it->frameCount) * 10000000 / 44100);
    }
    silentFrames += it->frameCount;
  }
  EXPECT_GT(silentFrames, 0);
  // The silence keeps up with the clock since the start.
  const auto& last = chunks.back();
  const double endMs = (framesAt(last.timestamp) + last.frameCount) * 1000.0 / 44100;
  const double clockMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  EXPECT_NEAR(endMs, clockMs, 60.0);
  EXPECT_NE(log.text().find("microphone lost"), std::string::npos) << log.text();

  // A pause and resume while it is still gone: the rebuild gives up, the silence goes on.
  mic.pause();
  mic.resume();
  const std::string text = log.text();
  EXPECT_NE(text.find("resume: reinit attempt 8/8 FAILED hr=0x80070490\n"), std::string::npos) << text;
  EXPECT_NE(text.find("resume: mic recovery FAILED after 8 attempts"), std::string::npos);
  EXPECT_EQ(sleeps.size(), 8u);

  // Plugged in again: the reads find it and its tone comes back, with no pause needed.
  module = pulse->pactl(load);
  ASSERT_FALSE(module.empty());
  bool sound = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!sound && std::chrono::steady_clock::now() < deadline) {
    mic.readAvailableChunks([&](AudioChunk c) { sound = sound || !silent(c); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(sound);
  EXPECT_NE(log.text().find("microphone back after "), std::string::npos);
}

// A source with a fixed two-second latency hands its sound over in blocks of two seconds, each
// once it was captured (a pipe source fed two seconds at a time, as such devices do). Every block
// must arrive whole. The next block is written two seconds after the last one reached the reader,
// not on a timetable of its own: on a busy machine the sound server passes a block on in pieces
// spread over a while, and a block written on time behind one the server passed on late would
// truly come ahead of the clock. The tone obeys s[n] = 2cos(w)s[n-1] - s[n-2] up to rounding, so a lost
// stretch shows as a jump. (The server's own sine source posts its blocks two seconds ahead of
// time, which no device can: such sound is dropped as ahead of the clock.)
TEST_F(WasapiCapturePulseTest, SourceThatPostsSecondsAtOnceLosesNothing) {
  const std::filesystem::path fifo =
      std::filesystem::temp_directory_path() / ("vorla_late_mic_" + std::to_string(::getpid()) + ".fifo");
  // The source makes its pipe itself.
  std::filesystem::remove(fifo);
  const std::string module = pulse->pactl("load-module module-pipe-source source_name=late_mic file=" + fifo.string() +
                                          " format=s16le rate=44100 channels=2");
  ASSERT_FALSE(module.empty());
  WasapiCapture mic;
  ASSERT_EQ(mic.init("late_mic"), S_OK);
  mic.start();
  std::atomic<bool> stop{false};
  std::atomic<size_t> received{0};
  constexpr size_t kBlockFrames = 2 * 44100;
  // Two seconds of a 440 Hz tone, written each time two seconds have passed since the block
  // before reached the reader.
  std::thread device([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // A pipe that holds a whole block: the block is there at once, as a device hands it over,
    // not in pieces as fast as a busy machine lets the writer fill a small pipe.
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    auto last = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (int block = 1; block <= 2 && !stop; ++block) {
      // The tone's first sample is a zero, told from the silence before it only by what follows.
      const size_t before = block == 1 ? 0 : size_t(block - 1) * kBlockFrames - 1;
      while (!stop && received.load() < before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (received.load() >= before) last = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_until(last + std::chrono::seconds(2));
      std::vector<int16_t> samples;
      for (int i = 0; i < 2 * 44100; ++i, ++n) {
        const auto v = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 440 * double(n) / 44100)));
        samples.push_back(v);
        samples.push_back(v);
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
      size_t left = samples.size() * sizeof(int16_t);
      while (left > 0 && !stop) {
        const ssize_t wrote = ::write(fd, bytes, left);
        if (wrote > 0) {
          bytes += wrote;
          left -= size_t(wrote);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
    ::close(fd);
  });
  std::vector<int16_t> left;
  // Until both blocks came (the sound before the first is silence, counted too), or long past it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t tone = 0;
  while (tone < 2 * kBlockFrames - 1 && std::chrono::steady_clock::now() < deadline) {
    mic.readAvailableChunks([&](AudioChunk c) {
      for (uint32_t i = 0; i < c.frameCount; ++i) {
        int16_t sample;
        std::memcpy(&sample, &c.samples[i * 4], 2);
        left.push_back(sample);
        if (tone > 0 || sample != 0) ++tone;
      }
    });
    received = tone;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  device.join();
  pulse->pactl("unload-module " + module);
  std::filesystem::remove(fifo);
  // Both blocks, whole.
  EXPECT_EQ(tone, 2 * kBlockFrames - 1);
  EXPECT_EQ(mic.framesDroppedAhead(), 0);
  ASSERT_GT(left.size(), size_t(7 * 44100 / 2));
  const double k = 2 * std::cos(2 * M_PI * 440 / 44100);
  size_t jumps = 0;
  for (size_t n = 2; n < left.size(); ++n) {
    if (std::abs(left[n] - (k * left[n - 1] - left[n - 2])) > 50) ++jumps;
  }
  EXPECT_EQ(jumps, 0u) << "of " << left.size() << " samples";
}
