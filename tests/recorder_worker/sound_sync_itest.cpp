// A real recording whose microphone vanishes: picture and sound stay in step across the drop,
// a pause, the microphone's return and a chunk cut, and while it is gone nothing else is
// recorded in its place — not the speakers, where a tone plays meanwhile.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <optional>

#include "recorder_worker/support/marker_recording.h"
#include "recorder_worker/support/worker_fixture.h"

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
  // The worker counts its pause from the call on, up to the end of its resume.
  const auto pausedAt = Clock::now();
  rec.worker().pause();  // as the headphone watch does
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
  const int returns = rec.logCount("microphone back");
  ASSERT_TRUE(rec.mic.plugIn());
  // The recorder looks for it every half second, later on a busy machine: the marker waits.
  ASSERT_TRUE(rec.waitForLog("microphone back", returns)) << "the microphone's return was never noticed";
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
  // Recorded from the start until the worker stopped its capture, which a busy machine makes
  // later than the stop was asked for, less the pause.
  const std::optional<std::chrono::milliseconds> stoppedAt = rec.captureStoppedAt();
  ASSERT_TRUE(stoppedAt) << summary;
  const double recordedMs = std::chrono::duration<double, std::milli>(*stoppedAt - pause).count();
  EXPECT_NEAR(got.totalMs, recordedMs, 300.0) << summary;

  std::cout << "flashes at";
  for (double t : marks.flashesMs) std::cout << ' ' << t;
  std::cout << " ms, clicks at";
  for (double t : marks.clicksMs) std::cout << ' ' << t;
  std::cout << " ms of recording time\n";
  ASSERT_EQ(marks.flashesMs.size(), 3u);
  ASSERT_EQ(marks.clicksMs.size(), 3u);
  const std::vector<double> readLate = rec.flashReadLateMs();
  ASSERT_EQ(readLate.size(), 3u);
  const char* names[] = {"before the drop", "after the drop, pause and return", "after a drop without pause"};
  // A picture is placed at its read from the screen, so the flash shows at the capture's first
  // read of it: `readLate` after its click, which a busy machine makes longer than a frame. With
  // that taken off, the picture shows a flash in the frame slot nearest that read, so one marker
  // is read to within a frame, and the sound is in step when it is within another. Two markers
  // are each read to within a frame, so across the drops their offsets may differ by those two
  // frames of reading plus the frame the sound may slip, no more.
  constexpr double kFrameMs = 1000.0 / 30;
  const double before = marks.clicksMs[0] - marks.flashesMs[0] + readLate[0];
  for (int i = 0; i < 3; ++i) {
    const double offset = marks.clicksMs[i] - marks.flashesMs[i] + readLate[i];
    std::cout << "marker " << names[i] << ": sound " << offset << " ms after the picture (its read " << readLate[i]
              << " ms after the flash)\n";
    EXPECT_LE(std::abs(offset), 2 * kFrameMs) << names[i] << ": sound " << offset << " ms after the picture";
    EXPECT_LE(std::abs(offset - before), 3 * kFrameMs)
        << names[i] << ": moved " << offset - before << " ms from the first marker";
  }
  // Nothing but the clicks: neither the tone in the speakers nor anything else.
  EXPECT_LT(marks.loudestElsewhere, 300);
}

namespace {

// The recording completed with one flash and one click for each of `names`, each click within
// 200 ms of its flash. Each flash is judged from the capture's first read of it, as above.
void expectEveryMarkerInStep(MarkerRecording& rec, const std::vector<std::string>& names) {
  ASSERT_EQ(rec.events.last().type, WorkerEventType::Complete) << rec.events.summary();
  const Marks marks = rec.read().marks;
  ASSERT_EQ(marks.flashesMs.size(), names.size());
  ASSERT_EQ(marks.clicksMs.size(), names.size()) << "a click was lost";
  constexpr double kBoundMs = 200;
  const std::vector<double> readLate = rec.flashReadLateMs();
  ASSERT_EQ(readLate.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const double offset = marks.clicksMs[i] - marks.flashesMs[i] + readLate[i];
    std::cout << "marker " << names[i] << ": sound " << offset << " ms after the picture (its read " << readLate[i]
              << " ms after the flash)\n";
    EXPECT_LE(std::abs(offset), kBoundMs) << names[i] << ": sound " << offset << " ms after the picture";
  }
}

}  // namespace

// The microphone's stream is rebuilt at a resume; on a busy machine its first sound can come
// most of a second late. That sound is the tester's voice, not a gap: it plays at its time,
// in step with the picture, rather than being cut under silence put in while it was awaited.
TEST(SoundSync, SoundThatComesLateAfterAResumePlaysAtItsTime) {
  MarkerRecording rec("late_resume", 1280, 720);
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  ASSERT_TRUE(rec.start(600000));
  rec.until(1000ms);
  rec.marker();
  rec.until(2000ms);
  rec.worker().pause();
  rec.until(2500ms);
  rec.worker().resume();
  rec.mic.holdFor(1200ms);
  rec.until(3000ms);
  rec.marker();  // heard only 0.7 s later
  rec.until(4500ms);
  rec.marker();
  rec.until(5500ms);
  rec.stop();
  std::cout << "the recorder's log: " << (rec.dir() / "recorder.log").string() << "\n";

  // Sound placed where it arrived instead of at its time would be 0.7 s late.
  expectEveryMarkerInStep(rec, {"before the pause", "while the sound came late", "after it"});
}

// A busy machine's sound server can hand over the microphone's last moments after the tester
// pressed stop. They were recorded before the stop: the recording keeps them, in step with the
// picture, and its sound reaches its end.
TEST(SoundSync, SoundHeldBackAtTheStopIsKeptUpToIt) {
  MarkerRecording rec("held_at_stop", 320, 180);
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  ASSERT_TRUE(rec.start(600000));
  rec.until(1000ms);
  rec.marker();
  rec.until(2000ms);
  // From here the sound server gets nothing until 0.3 s after the stop.
  rec.mic.holdFor(800ms);
  rec.until(2200ms);
  rec.marker();
  rec.until(2500ms);
  rec.stop();
  std::cout << "the recorder's log: " << (rec.dir() / "recorder.log").string() << "\n";

  expectEveryMarkerInStep(rec, {"before the hold", "held back at the stop"});
}

// The worker's own items (pictures and sound at exact times, no screen or sound server) through
// the real ffmpeg, with the sound codec's delay taken off: a click right after a chunk cut, one
// right after the microphone sent nothing for a while, and one inside a chunk each play at their
// time in the recording. Right after a cut the new chunk's encoder has only its codec's start to
// play; the chunk before the cut plays that moment's sound, past its last picture.
using SoundAtCut = WorkerFixture;

TEST_F(SoundAtCut, EveryClickPlaysAtItsTimeAcrossCutsAndGaps) {
  if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  constexpr int64_t kPtsPerMs = 10000;
  constexpr int kW = 64, kH = 64;
  constexpr int kBlockFrames = kRate / 100;  // 10 ms blocks
  params.chunkDurationMs = 1000;
  // Everything is handed over at once, far ahead of the real ffmpeg: the sound past each cut
  // reaches the chunk before it only once the writer is through the backlog, which a busy
  // machine makes longer than the usual wait for it. It comes; the finalizer waits for it.
  options.audioDrainTimeout = std::chrono::seconds(30);
  cap->width = kW;
  cap->height = kH;
  const FFmpegEncoderOptions encoderOptions = systemFFmpeg();
  ASSERT_EQ(encoderOptions.soundCodecDelayFrames, 1024) << "the codec's delay is taken off by default";
  std::optional<StderrToFile> quiet(dir / "recorder.log");
  makeWithEncoder(encoderOptions);
  worker->start(params, [this](WorkerEventData e) { events.add(std::move(e)); });
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::Started); })) << events.summary();

  // Clicks (10 ms) at these times of the recording; no sound at all from 1300 to 1600 ms. The
  // pictures at 1000 and 2033.3 ms cross the chunks' ends and fill their slots, so the cuts
  // come where those slots end: at 1033.3 and 2066.7 ms.
  const std::vector<double> clicksAt = {500, 1040, 1605, 2075};
  const auto silent = [](int64_t ms) { return ms >= 1300 && ms < 1600; };
  const std::vector<uint8_t> picture(pictureBytes(PixelFormat::I420, kW, kH), 16);
  int64_t frame = 0;
  for (int64_t ms = 0; ms < 2400; ms += 10) {
    for (; frame * 1000 / 30 <= ms; ++frame) {
      ScreenRecordWorkerProbe::push(*worker, EncoderItemKind::Video, picture, frame * 1000 * kPtsPerMs / 30);
      ++pushed;
    }
    if (silent(ms)) continue;
    std::vector<int16_t> block(kBlockFrames * 2, 0);
    for (double at : clicksAt) {
      for (int n = 0; n < kBlockFrames; ++n) {
        const int64_t i = ms * kRate / 1000 + n - int64_t(at * kRate / 1000);
        if (i >= 0 && i < kRate / 100) block[2 * n] = block[2 * n + 1] = (i / 5) % 2 ? 20000 : -20000;
      }
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    ScreenRecordWorkerProbe::push(*worker, EncoderItemKind::Audio,
                                  std::vector<uint8_t>(bytes, bytes + block.size() * 2), ms * kPtsPerMs);
    ++pushed;
  }
  settle();
  stopAt(2400);
  quiet.reset();
  ASSERT_EQ(events.summary(), "Started ChunkReady0 ChunkReady1 ChunkReady2F Complete") << (dir / "recorder.log");

  // Each chunk starts at its cut, where the lengths of the chunks before it end: its sound is
  // read from there.
  Marks marks;
  double chunkStartMs = 0;
  for (const auto& e : events.all()) {
    if (e.type != WorkerEventType::ChunkReady) continue;
    collect(WideToUtf8(e.chunkPath), chunkStartMs, marks);
    chunkStartMs += double(e.durationMs);
  }
  std::vector<double> clicks;
  for (double t : marks.clicksMs)
    if (clicks.empty() || t - clicks.back() > 100) clicks.push_back(t);
  ASSERT_EQ(clicks.size(), clicksAt.size()) << ::testing::PrintToString(marks.clicksMs);
  for (size_t i = 0; i < clicks.size(); ++i) EXPECT_NEAR(clicks[i], clicksAt[i], 2.0) << "click " << i;
}
