// A real recording whose microphone vanishes: picture and sound stay in step across the drop,
// a pause, the microphone's return and a chunk cut, and while it is gone nothing else is
// recorded in its place — not the speakers, where a tone plays meanwhile.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "recorder_worker/support/marker_recording.h"

using namespace worker_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SoundSync, MarkersStayInStepAcrossAVanishedMicrophoneAndNothingElseIsRecorded) {
  MarkerRecording rec("sound_sync", 320, 180);
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  // When the microphone goes, the server offers the speakers' monitor in its place, with a
  // tone playing into the speakers.
  const std::string defaultSource = pactl({"get-default-source"});
  pactl({"set-default-source", "testbed_speakers.monitor"});
  ASSERT_TRUE(rec.start(4000));

  rec.until(1500ms);
  rec.marker();
  rec.until(2500ms);
  std::string tone = pactl({"load-module", "module-sine", "sink=testbed_speakers", "frequency=1000"});
  rec.mic.unplug();  // the headset goes
  rec.until(3500ms);
  rec.worker().pause();  // as the headphone watch does
  const auto pausedAt = Clock::now();
  rec.until(4000ms);
  ASSERT_TRUE(rec.mic.plugIn());  // back
  rec.until(4500ms);
  rec.worker().resume();
  const auto pause = Clock::now() - pausedAt;
  rec.until(5500ms);
  rec.marker();
  rec.until(6500ms);
  rec.mic.unplug();  // gone again, without a pause this time
  rec.until(7500ms);
  ASSERT_TRUE(rec.mic.plugIn());
  rec.until(9000ms);
  rec.marker();
  rec.until(9800ms);
  rec.stop();
  pactl({"unload-module", tone});
  pactl({"set-default-source", defaultSource});
  std::cout << "the recorder's log: " << (rec.dir() / "recorder.log").string() << "\n";

  const std::string summary = rec.events.summary();
  ASSERT_EQ(rec.events.last().type, WorkerEventType::Complete) << summary;
  const MarkerRecording::Result got = rec.read();
  const Marks& marks = got.marks;
  EXPECT_GE(got.chunks, 2) << summary;
  const double recordedMs = std::chrono::duration<double, std::milli>(9800ms - pause).count();
  EXPECT_NEAR(got.totalMs, recordedMs, 300.0) << summary;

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
}
