// A real recording whose microphone gives nothing for the first 3 s after the start (a device
// slow to wake): its sound plays at the time it was captured, in step with the picture, with
// silence before it, and the encoder waiting for it meanwhile is not taken for a stuck one.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "recorder_worker/support/marker_recording.h"

using namespace worker_test;
using namespace std::chrono_literals;

TEST(LateMicrophone, FirstSoundThreeSecondsAfterTheStartPlaysAtItsTime) {
  MarkerRecording rec("late_mic", 1280, 720);
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  rec.mic.mute(true);
  ASSERT_TRUE(rec.start(600000));
  rec.until(3000ms);
  rec.mic.mute(false);
  // A marker in the microphone's very first sound, and more until well past the 3 s a picture
  // may wait for the encoder before it counts as stuck.
  for (const auto at : {3000ms, 5000ms, 6500ms}) {
    rec.until(at);
    rec.marker();
  }
  rec.until(7500ms);
  rec.stop();
  const std::filesystem::path logFile = rec.dir() / "recorder.log";
  std::cout << "the recorder's log: " << logFile.string() << "\n";

  // One chunk: no encoder was ended as stuck while it waited for the sound.
  const std::string summary = rec.events.summary();
  EXPECT_EQ(summary, "Started ChunkReady0F Complete");
  const MarkerRecording::Result got = rec.read();
  const std::vector<double> played = rec.flashWallMs();
  ASSERT_EQ(got.marks.flashesMs.size(), 3u);
  ASSERT_EQ(got.marks.clicksMs.size(), 3u) << "a click was lost";
  ASSERT_EQ(played.size(), 3u);
  const std::vector<double> readLate = rec.flashReadLateMs();
  ASSERT_EQ(readLate.size(), 3u);
  constexpr double kFrameMs = 1000.0 / 30;
  for (size_t i = 0; i < 3; ++i) {
    const double click = got.marks.clicksMs[i];
    // A picture is placed at its read from the screen, so the flash shows `readLate` after its
    // click, which a busy machine makes longer than a frame: that is taken off.
    const double offset = click - got.marks.flashesMs[i] + readLate[i];
    std::cout << "click " << i << " played at " << played[i] << " ms, in the file at " << click << " ms, " << offset
              << " ms after its flash (read " << readLate[i] << " ms after it was painted)\n";
    // A flash is read to within a frame and the sound may be off by another.
    EXPECT_LE(std::abs(offset), 2 * kFrameMs) << "click " << i << " against its flash";
    EXPECT_NEAR(click, played[i], 2 * kFrameMs) << "click " << i << " against when it was played";
  }
  std::stringstream log;
  log << std::ifstream(logFile).rdbuf();
  EXPECT_NE(log.str().find("first sound began "), std::string::npos) << "the silence before it is told";
}

// A microphone that stalls for 1.5 s and then delivers 10 s of sound at once: 8.5 s more than
// the time it stalled, which no device can have captured. Sound is placed by the time it was
// captured: what runs ahead of the clock is dropped and told, the clicks after it play at their
// times, and the chunk's sound ends with its picture.
TEST(LateMicrophone, SoundDeliveredFasterThanRealTimeIsKeptToTheClock) {
  MarkerRecording rec("fast_mic", 320, 180);
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  ASSERT_TRUE(rec.start(600000));
  rec.until(1000ms);
  rec.marker();
  rec.until(3000ms);
  rec.mic.holdFor(1500ms, 8500ms);
  for (const auto at : {6000ms, 8000ms}) {
    rec.until(at);
    rec.marker();
  }
  rec.until(9000ms);
  rec.stop();
  std::cout << "the recorder's log: " << (rec.dir() / "recorder.log").string() << "\n";

  const std::string summary = rec.events.summary();
  ASSERT_EQ(rec.events.last().type, WorkerEventType::Complete) << summary;
  int64_t toldSoundMs = 0;
  int gaps = 0;
  for (const auto& e : rec.events.all()) {
    if (e.type != WorkerEventType::RecordingGap) continue;
    ++gaps;
    toldSoundMs += e.lostSoundMs;
    EXPECT_EQ(e.lostPictureMs, 0) << "no picture was lost";
    EXPECT_NEAR(double(e.gapAtMs), 4500, 500) << "where the burst came";
  }
  EXPECT_EQ(gaps, 1) << "the burst is told once: " << summary;
  // The sound server may drop part of so large a block itself (the stream's buffer holds 4 s).
  std::cout << toldSoundMs << " ms of sound told as lost\n";
  EXPECT_GE(toldSoundMs, 3500) << summary;
  EXPECT_LE(toldSoundMs, 8600) << summary;

  const MarkerRecording::Result got = rec.read();
  ASSERT_EQ(got.chunks, 1) << summary;
  const std::vector<double> played = rec.flashWallMs();
  ASSERT_EQ(played.size(), 3u);
  ASSERT_EQ(got.marks.clicksMs.size(), 3u) << ::testing::PrintToString(got.marks.clicksMs);
  constexpr double kFrameMs = 1000.0 / 30;
  for (size_t i = 0; i < 3; ++i) {
    std::cout << "click " << i << " played at " << played[i] << " ms, in the file at " << got.marks.clicksMs[i]
              << " ms\n";
    EXPECT_NEAR(got.marks.clicksMs[i], played[i], 2 * kFrameMs) << "click " << i;
  }
  std::string file;
  for (const auto& e : rec.events.all())
    if (e.type == WorkerEventType::ChunkReady) file = WideToUtf8(e.chunkPath);
  const double video = streamEndMs(file, "v");
  const double audio = streamEndMs(file, "a");
  std::cout << "picture ends at " << video << " ms, sound at " << audio << " ms\n";
  EXPECT_NEAR(audio, video, kFrameMs);
}
