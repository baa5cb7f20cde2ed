// A recording of the whole 1080p screen with a flash on screen and a click on the microphone at
// the same instant, every 1.5 s: the sound should be in step with the picture. What it finds
// depends on the load of the machine, so it is a measurement, run by bench/av_offset_bench.sh
// (with 0, cores/2 and cores busy loops beside it), not part of the test run.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "recorder_worker/support/av_markers.h"
#include "recorder_worker/support/screen_painter.h"
#include "recorder_worker/support/worker_fixture.h"

namespace fs = std::filesystem;
using namespace worker_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AvOffset, DISABLED_SoundAndPictureInStepAtFullHd) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/parec")) GTEST_SKIP() << "needs ffmpeg and parec";
  ::signal(SIGPIPE, SIG_IGN);
  constexpr int kW = 1920, kH = 1080;
  const int markers = std::getenv("VORLA_AV_MARKERS") ? std::max(1, std::atoi(std::getenv("VORLA_AV_MARKERS"))) : 6;

  ScreenPainter painter;
  ASSERT_TRUE(painter.ok());
  painter.setPrimaryMonitor(0, 0, kW, kH);
  painter.fill(0, 0, kW, kH, 0x000000);

  const fs::path dir = fs::temp_directory_path() / ("av_offset_" + std::to_string(::getpid()));
  RecordingParams params = freshSessionFolder(dir);
  const std::string micName = "vorla_av_mic_" + std::to_string(::getpid());
  PacedMicrophone mic(micName, (dir / "mic.fifo").string());
  ASSERT_TRUE(mic.plugIn());
  params.micDeviceId = micName;
  params.chunkDurationMs = 600000;
  FFmpegEncoderOptions encoderOptions;
  encoderOptions.ffmpegDir = "/usr/bin/";
  encoderOptions.softwareCodec = "libx264";
  encoderOptions.connectTimeout = 30s;  // a busy machine starts ffmpeg slowly
  EventLog events;
  std::optional<StderrToFile> quiet(std::in_place, dir / "recorder.log");
  auto worker =
      std::make_unique<ScreenRecordWorker>(makeProductionBackends(encoderOptions), ScreenRecordWorkerOptions{});
  std::atomic<Clock::rep> startedAt{0};
  worker->start(params, [&](WorkerEventData e) {
    if (e.type == WorkerEventType::Started) startedAt = Clock::now().time_since_epoch().count();
    events.add(std::move(e));
  });
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::Started); }, 30s));
  const auto started = Clock::time_point(Clock::duration(startedAt.load()));
  for (int i = 0; i < markers; ++i) {
    std::this_thread::sleep_until(started + 1000ms + i * 1500ms);
    mic.click([&] { painter.fill(0, 0, kW, kH, 0xffffff); });
    std::this_thread::sleep_for(300ms);
    painter.fill(0, 0, kW, kH, 0x000000);
  }
  std::this_thread::sleep_until(started + 1000ms + markers * 1500ms);
  worker->stop();
  quiet.reset();

  ASSERT_EQ(events.last().type, WorkerEventType::Complete) << events.summary();
  Marks marks;
  double chunkStartMs = 0;
  for (const auto& e : events.all()) {
    if (e.type != WorkerEventType::ChunkReady) continue;
    collect(WideToUtf8(e.chunkPath), chunkStartMs, marks);
    chunkStartMs += e.durationMs;
  }
  // Each flash with the click nearest to it.
  std::vector<double> offsets;
  for (double flash : marks.flashesMs) {
    double best = 1e9;
    for (double click : marks.clicksMs)
      if (std::abs(click - flash) < std::abs(best)) best = click - flash;
    if (std::abs(best) < 700) offsets.push_back(best);
  }
  std::printf("av offsets (sound - picture, ms):");
  for (double o : offsets) std::printf(" %.0f", o);
  std::printf("\n");
  ASSERT_GE(offsets.size(), size_t(markers) - 1)
      << "flashes " << marks.flashesMs.size() << ", clicks " << marks.clicksMs.size();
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
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}
