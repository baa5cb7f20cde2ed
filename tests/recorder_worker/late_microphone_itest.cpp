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
