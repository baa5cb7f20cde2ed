// A real recording whose microphone vanishes: picture and sound stay in step across the drop,
// a pause, the microphone's return and a chunk cut, and while it is gone nothing else is
// recorded in its place — not the speakers, where a tone plays meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "child_output.h"
#include "recorder_worker/support/av_markers.h"
#include "recorder_worker/support/screen_painter.h"
#include "recorder_worker/support/worker_fixture.h"

namespace fs = std::filesystem;
using namespace worker_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 320, kH = 180;
constexpr uint32_t kBlack = 0x000000, kWhite = 0xffffff;

}  // namespace

TEST(SoundSync, MarkersStayInStepAcrossAVanishedMicrophoneAndNothingElseIsRecorded) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/parec")) GTEST_SKIP() << "needs ffmpeg and parec";
  ::signal(SIGPIPE, SIG_IGN);

  ScreenPainter painter;
  ASSERT_TRUE(painter.ok());
  painter.setPrimaryMonitor(0, 0, kW, kH);
  painter.fill(0, 0, kW, kH, kBlack);

  const fs::path dir = fs::temp_directory_path() / ("sound_sync_" + std::to_string(::getpid()));
  RecordingParams params = freshSessionFolder(dir);
  const std::string micName = "vorla_sync_mic_" + std::to_string(::getpid());
  PacedMicrophone mic(micName, (dir / "mic.fifo").string());
  ASSERT_TRUE(mic.plugIn());
  // When the microphone goes, the server offers the speakers' monitor in its place, with a
  // tone playing into the speakers.
  const std::string defaultSource = pactl({"get-default-source"});
  pactl({"set-default-source", "testbed_speakers.monitor"});

  params.micDeviceId = micName;
  params.chunkDurationMs = 4000;
  FFmpegEncoderOptions encoderOptions;
  encoderOptions.ffmpegDir = "/usr/bin/";
  encoderOptions.softwareCodec = "libx264";
  encoderOptions.connectTimeout = 30s;  // a busy machine starts ffmpeg slowly
  EventLog events;
  std::optional<StderrToFile> quiet(std::in_place, dir / "recorder.log");
  auto worker =
      std::make_unique<ScreenRecordWorker>(makeProductionBackends(encoderOptions), ScreenRecordWorkerOptions{});
  // The recording's own start, taken when the worker reports it rather than when a poll sees it.
  std::atomic<Clock::rep> startedAt{0};
  worker->start(params, [&](WorkerEventData e) {
    if (e.type == WorkerEventType::Started) startedAt = Clock::now().time_since_epoch().count();
    events.add(std::move(e));
  });
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::Started); }, 30s));
  const auto started = Clock::time_point(Clock::duration(startedAt.load()));
  auto until = [&](std::chrono::milliseconds wall) { std::this_thread::sleep_until(started + wall); };
  // A flash on screen and a click on the microphone at the same instant.
  auto marker = [&] {
    mic.click([&] { painter.fill(0, 0, kW, kH, kWhite); });
    std::this_thread::sleep_for(300ms);
    painter.fill(0, 0, kW, kH, kBlack);
  };

  until(1500ms);
  marker();
  until(2500ms);
  std::string tone = pactl({"load-module", "module-sine", "sink=testbed_speakers", "frequency=1000"});
  mic.unplug();  // the headset goes
  until(3500ms);
  worker->pause();  // as the headphone watch does
  const auto pausedAt = Clock::now();
  until(4000ms);
  ASSERT_TRUE(mic.plugIn());  // back
  until(4500ms);
  worker->resume();
  const auto pause = Clock::now() - pausedAt;
  until(5500ms);
  marker();
  until(6500ms);
  mic.unplug();  // gone again, without a pause this time
  until(7500ms);
  ASSERT_TRUE(mic.plugIn());
  until(9000ms);
  marker();
  until(9800ms);
  worker->stop();
  pactl({"unload-module", tone});
  pactl({"set-default-source", defaultSource});
  quiet.reset();
  std::cout << "the recorder's log: " << (dir / "recorder.log").string() << "\n";

  const std::string summary = events.summary();
  ASSERT_EQ(events.last().type, WorkerEventType::Complete) << summary;
  Marks marks;
  double chunkStartMs = 0;
  int chunks = 0;
  for (const auto& e : events.all()) {
    if (e.type != WorkerEventType::ChunkReady) continue;
    ++chunks;
    collect(WideToUtf8(e.chunkPath), chunkStartMs, marks);
    chunkStartMs += e.durationMs;
  }
  EXPECT_GE(chunks, 2) << summary;
  // A marker that falls on a chunk cut shows at the end of one chunk and the start of the next.
  for (auto* onsets : {&marks.flashesMs, &marks.clicksMs}) {
    std::vector<double> merged;
    for (double t : *onsets)
      if (merged.empty() || t - merged.back() > 100) merged.push_back(t);
    *onsets = merged;
  }
  const double recordedMs = std::chrono::duration<double, std::milli>(9800ms - pause).count();
  EXPECT_NEAR(chunkStartMs, recordedMs, 300.0) << summary;

  std::cout << "flashes at";
  for (double t : marks.flashesMs) std::cout << ' ' << t;
  std::cout << " ms, clicks at";
  for (double t : marks.clicksMs) std::cout << ' ' << t;
  std::cout << " ms of recording time\n";
  ASSERT_EQ(marks.flashesMs.size(), 3u);
  ASSERT_EQ(marks.clicksMs.size(), 3u);
  const char* names[] = {"before the drop", "after the drop, pause and return", "after a drop without pause"};
  // The picture shows a flash in the first frame slot captured after it was painted, so one
  // marker is read to within a frame, and the sound is in step when it is within another. Two
  // markers are each read to within a frame, so across the drops their offsets may differ by
  // those two frames of reading plus the frame the sound may slip, no more.
  constexpr double kFrameMs = 1000.0 / 30;
  const double before = marks.clicksMs[0] - marks.flashesMs[0];
  for (int i = 0; i < 3; ++i) {
    const double offset = marks.clicksMs[i] - marks.flashesMs[i];
    std::cout << "marker " << names[i] << ": sound " << offset << " ms after the picture\n";
    EXPECT_LE(std::abs(offset), 2 * kFrameMs) << names[i] << ": sound " << offset << " ms after the picture";
    EXPECT_LE(std::abs(offset - before), 3 * kFrameMs)
        << names[i] << ": moved " << offset - before << " ms from the first marker";
  }
  // Nothing but the clicks: neither the tone in the speakers nor anything else.
  EXPECT_LT(marks.loudestElsewhere, 300);
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}
