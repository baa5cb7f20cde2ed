// A recording of the whole 1080p screen with a flash on screen and a click on the microphone at
// the same instant, every 1.5 s: the sound should be in step with the picture. The test run
// checks the median offset on the machine as it is; bench/av_offset_bench.sh runs it with more
// markers beside 0, cores/2 and cores busy loops and prints the offsets it finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "recorder_worker/support/marker_recording.h"

using namespace worker_test;
using namespace std::chrono_literals;

TEST(AvOffset, SoundAndPictureInStepAtFullHd) {
  MarkerRecording rec("av_offset", 1920, 1080);
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  const int markers = std::getenv("VORLA_AV_MARKERS") ? std::max(1, std::atoi(std::getenv("VORLA_AV_MARKERS"))) : 6;
  ASSERT_TRUE(rec.start(600000));
  // 1.5 s is a whole number of frames: the markers move on by a part of a frame each, so that
  // they fall at every point of the frame time rather than all at one, whose picture would come
  // the same part of a frame late every time.
  const auto stepInFrame = std::chrono::microseconds(33333) / markers;
  for (int i = 0; i < markers; ++i) {
    rec.until(1000ms + i * 1500ms + std::chrono::duration_cast<std::chrono::milliseconds>(i * stepInFrame));
    rec.marker();
  }
  rec.until(1000ms + markers * 1500ms);
  rec.stop();

  ASSERT_EQ(rec.events.last().type, WorkerEventType::Complete) << rec.events.summary();
  const MarkerRecording::Result got = rec.read();
  const std::vector<double> wall = rec.flashWallMs();
  // Each marker as painted, with the flash and the click nearest to it: how late each shows in
  // the recording tells which of the two is off.
  auto nearest = [](const std::vector<double>& onsets, double t) {
    double best = 1e9;
    for (double o : onsets)
      if (std::abs(o - t) < std::abs(best - t)) best = o;
    return best;
  };
  std::vector<double> offsets;
  std::printf("marker: picture late, sound late (ms after it was painted):");
  for (double w : wall) {
    const double flash = nearest(got.marks.flashesMs, w), click = nearest(got.marks.clicksMs, w);
    if (std::abs(flash - w) > 700 || std::abs(click - w) > 700) continue;
    std::printf(" %.0f/%.0f", flash - w, click - w);
    offsets.push_back(click - flash);
  }
  std::printf("\nav offsets (sound - picture, ms):");
  for (double o : offsets) std::printf(" %.0f", o);
  std::printf("\n");
  ASSERT_GE(offsets.size(), size_t(markers) - 1)
      << "flashes " << got.marks.flashesMs.size() << ", clicks " << got.marks.clicksMs.size();
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  double worst = 0;
  for (double o : offsets) worst = std::max(worst, std::abs(o));
  std::printf("av offset median %.0f ms, worst %.0f ms over %zu markers\n", median, worst, offsets.size());
  std::fflush(stdout);
  // A flash shows in the first frame slot after it was painted: one frame of reading.
  constexpr double kFrameMs = 1000.0 / 30;
  EXPECT_LE(std::abs(median), kFrameMs + 1);
}
