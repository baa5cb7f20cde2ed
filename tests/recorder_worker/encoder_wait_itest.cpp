// A real recording whose encoder stops taking pictures, for the two reasons a tester's machine
// has: the encoder is stuck (stopped), or the disk it writes to takes no writes for a while.
// Markers (a flash and a click at the same instant) every half second show what was kept: a
// stuck encoder costs at most its detection window of pictures and no sound; a disk that
// pauses costs at most the pictures that did not fit in the queue meanwhile, and no sound unless
// it stays away longer than the sound held for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "child_output.h"
#include "recorder_worker/support/encoder_children.h"
#include "recorder_worker/support/marker_recording.h"
#include "recorder_worker/support/worker_fixture.h"

using namespace worker_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kMarkerEvery = 500ms;

// Stops (SIGSTOP) the recording's one encoder: it is stuck from then on.
void stopTheOnlyEncoder() {
  const std::vector<pid_t> running = encoders();
  ASSERT_EQ(running.size(), 1u);
  ::kill(running.front(), SIGSTOP);
}

// Markers from `from` until `until` after the start, calling `at(t)` right before the marker at
// t; the wall times of the markers placed.
std::vector<double> markers(MarkerRecording& rec, std::chrono::milliseconds from, std::chrono::milliseconds until,
                            const std::function<void(std::chrono::milliseconds)>& at) {
  for (auto t = from; t < until; t += kMarkerEvery) {
    rec.until(t);
    at(t);
    rec.marker(200ms);
  }
  return rec.flashWallMs();
}

// The times of the pictures in `file`, in ms of its time line, in order.
std::vector<double> pictureTimesMs(const std::string& file) {
  std::istringstream text(testing_support::outputOf({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v",
                                                     "-show_entries", "packet=pts_time", "-of", "csv=p=0", file}));
  std::vector<double> out;
  for (std::string line; std::getline(text, line);)
    if (!line.empty()) out.push_back(1000 * std::atof(line.c_str()));
  std::sort(out.begin(), out.end());
  return out;
}

// Every marker's click is in the recording, at its time against the first one (within
// `slackMs`): no sound was lost or moved.
void expectEveryClickAtItsTime(const std::vector<double>& clicksMs, const std::vector<double>& wallMs, double slackMs) {
  ASSERT_EQ(clicksMs.size(), wallMs.size()) << "clicks " << ::testing::PrintToString(clicksMs);
  for (size_t i = 1; i < clicksMs.size(); ++i) {
    EXPECT_NEAR(clicksMs[i] - clicksMs[0], wallMs[i] - wallMs[0], slackMs) << "click " << i;
  }
}

// Markers from 1 s until `until` (and the recording stopped half a second later), the disk frozen
// from `frozenFrom` to `frozenUntil`; the markers' wall times.
std::vector<double> recordThroughAFreeze(MarkerRecording& rec, FreezableDisk& disk,
                                         std::chrono::milliseconds frozenFrom, std::chrono::milliseconds frozenUntil,
                                         std::chrono::milliseconds until) {
  const std::vector<double> wall = markers(rec, 1000ms, until, [&](std::chrono::milliseconds t) {
    if (t == frozenFrom) {
      ASSERT_TRUE(disk.freeze()) << std::strerror(errno);
    } else if (t == frozenUntil) {
      ASSERT_TRUE(disk.thaw()) << std::strerror(errno);
    }
  });
  if (!disk.thaw() && errno != EINVAL) ADD_FAILURE() << "thaw: " << std::strerror(errno);
  rec.until(until + 500ms);
  rec.stop();
  std::cout << "the recorder's log: " << (rec.dir() / "recorder.log").string() << "\n";
  return wall;
}

}  // namespace

// The encoder is stopped (SIGSTOP) 4 s in: it takes nothing more, and what it had taken since
// its last fragment on disk never reaches its file. Its chunk ends where its file ends; the sound
// since then goes to the fresh encoder, so every click is kept at its time, and the pictures lost
// are those of the detection window.
TEST(EncoderWait, AStuckEncoderLosesNoSoundAndAtMostItsDetectionWindowOfPictures) {
  MarkerRecording rec("stuck_encoder", 320, 180);
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  ASSERT_TRUE(rec.start(60000));
  const std::vector<double> wall = markers(rec, 1000ms, 12000ms, [&](std::chrono::milliseconds t) {
    if (t == 4000ms) stopTheOnlyEncoder();
  });
  rec.until(12500ms);
  rec.stop();
  std::cout << "the recorder's log: " << (rec.dir() / "recorder.log").string() << "\n";

  // The pictures the queue could not hold are told as gaps: those of the wait for the stuck
  // encoder, less the queue's second and a half, and those of the fresh encoder's start, which
  // take as long as the machine needs. Each comes after the encoder stopped and costs no sound.
  std::string summary = rec.events.summary();
  for (size_t gap; (gap = summary.find(" Gap")) != std::string::npos;) summary.erase(gap, 4);
  EXPECT_EQ(summary, "Started Stalled0 ChunkReady0 ChunkReady1F Complete") << rec.events.summary();
  // On the fresh encoder's chunk's time line, which follows the stuck one's.
  const std::vector<WorkerEventData> all = rec.events.all();
  const auto chunk = [&](int index) {
    return *std::find_if(all.begin(), all.end(), [&](const WorkerEventData& e) {
      return e.type == WorkerEventType::ChunkReady && e.chunkIndex == index;
    });
  };
  const double freshFrom = double(chunk(0).durationMs);
  const std::vector<double> pictures = pictureTimesMs(WideToUtf8(chunk(1).chunkPath));
  constexpr double kFrameMs = 1000.0 / 30;
  // Pictures are lost only once the queue has held its second and a half since the encoder
  // stopped (an encoder that is behind holds pictures up to 250 ms before it passes over to
  // newer ones, so the queue's oldest may be that much older than the stop), and each gap told
  // is missing from the recording. The last ends at the fresh encoder's first picture. When the
  // next picture after a gap is placed, the slots before it that lie less than 250 ms behind the
  // recording's clock show the picture from before the gap again: copies, not pictures kept.
  constexpr double kCopiesBehindClockMs = 250;
  double freshFirstMs = 4000;
  int64_t toldLostMs = 0;
  for (const auto& e : all) {
    if (e.type != WorkerEventType::RecordingGap) continue;
    // The stuck encoder's own: the pictures it took after its last fragment, from where its chunk
    // ends, up to the one it stuck on.
    if (std::abs(double(e.gapAtMs) - freshFrom) <= 1) {
      EXPECT_LE(double(e.gapAtMs + e.lostPictureMs), 4000 + 1500) << "the gap at " << e.gapAtMs << " ms";
    } else {
      EXPECT_GE(double(e.gapAtMs), 4000 + 1500 - 250 - kFrameMs) << "a gap before the queue was full";
    }
    EXPECT_EQ(e.lostSoundMs, 0) << "the gap at " << e.gapAtMs << " ms";
    const double end = double(e.gapAtMs + e.lostPictureMs);
    const auto inside = std::find_if(pictures.begin(), pictures.end(), [&](double t) {
      return freshFrom + t > e.gapAtMs + kFrameMs && freshFrom + t < end - kCopiesBehindClockMs - kFrameMs;
    });
    EXPECT_EQ(inside, pictures.end()) << "the gap at " << e.gapAtMs << " ms has a picture at "
                                      << freshFrom + (inside == pictures.end() ? 0 : *inside) << " ms";
    freshFirstMs = std::max(freshFirstMs, end);
    toldLostMs += e.lostPictureMs;
  }
  std::cout << "told lost " << toldLostMs << " ms; the fresh encoder's first picture after them at " << freshFirstMs
            << " ms\n";
  const MarkerRecording::Result got = rec.read();
  std::cout << "flashes at " << ::testing::PrintToString(got.marks.flashesMs) << " ms, clicks at "
            << ::testing::PrintToString(got.marks.clicksMs) << " ms of recording time\n";
  expectEveryClickAtItsTime(got.marks.clicksMs, wall, 100);
  // The pictures the stuck encoder held since its last fragment (about a second) are lost with
  // it, those that did not fit in the queue until the fresh encoder took them, and as it catches
  // up, drops that add up to less than a second, which are not told.
  const double detectionMs = 1000 + std::max(0.0, freshFirstMs - 4000) + 1000;
  const size_t detectionMarkers = size_t(std::ceil(detectionMs / kMarkerEvery.count()));
  EXPECT_GE(got.marks.flashesMs.size() + detectionMarkers, wall.size());
}

// The chunk's encoder is killed (SIGKILL, as the kernel's out-of-memory killer or a crash
// would) 4 s in. It is replaced like a stuck one: its chunk ends where its file ends, a fresh
// encoder records on (the next chunk's, when it was already started), the sound since its last
// fragment goes to that one, and the recording goes on to its stop with every click at its time.
TEST(EncoderWait, AKilledEncoderIsReplacedAndTheRecordingGoesOnWithEverySound) {
  struct Case {
    const char* name;
    int64_t chunkMs;
    const char* summary;
  };
  const Case cases[] = {
      {"no other encoder running", 60000, "Started Stalled0 ChunkReady0 ChunkReady1F Complete"},
      // The next chunk's encoder starts 3 s before its cut, at 3 s: it takes over.
      {"the next chunk's encoder already up", 6000, "Started Stalled0 ChunkReady0 ChunkReady1 ChunkReady2F Complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkerRecording rec("killed_encoder", 320, 180);
    if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(rec.painterOk());
    ASSERT_TRUE(rec.start(c.chunkMs));
    const std::vector<double> wall = markers(rec, 1000ms, 12000ms, [&](std::chrono::milliseconds t) {
      if (t != 4000ms) return;
      // The oldest encoder is the recording chunk's.
      std::vector<pid_t> running = encoders();
      ASSERT_FALSE(running.empty());
      std::sort(running.begin(), running.end(), [](pid_t a, pid_t b) { return startTime(a) < startTime(b); });
      ::kill(running.front(), SIGKILL);
    });
    rec.until(12500ms);
    rec.stop();
    std::cout << "the recorder's log: " << (rec.dir() / "recorder.log").string() << "\n";

    // The pictures the killed encoder took with it are told as a gap.
    std::string summary = rec.events.summary();
    for (size_t gap; (gap = summary.find(" Gap")) != std::string::npos;) summary.erase(gap, 4);
    EXPECT_EQ(summary, c.summary) << rec.events.summary();
    const MarkerRecording::Result got = rec.read();
    std::cout << "chunks " << got.chunks << " together " << got.totalMs << " ms; flashes at "
              << ::testing::PrintToString(got.marks.flashesMs) << " ms, clicks at "
              << ::testing::PrintToString(got.marks.clicksMs) << " ms of recording time\n";
    expectEveryClickAtItsTime(got.marks.clicksMs, wall, 100);
    // Pictures go on after the kill to the stop: the last marker is there.
    ASSERT_FALSE(got.marks.flashesMs.empty());
    EXPECT_NEAR(got.marks.flashesMs.back() - got.marks.clicksMs.front(), wall.back() - wall.front(), 100);
  }
}

// The recording's disk takes no writes from 8 to 18 s (10 s chunks): the encoder waits for it,
// which is not a stuck encoder. No stall is told, no chunk is given up, every click is kept at
// its time, and only the pictures that did not fit in the queue while the disk was away are lost.
TEST(EncoderWait, ADiskThatStopsTakingWritesIsWaitedFor) {
  FreezableDisk disk("/tmp/vorla_disk_freeze_" + std::to_string(::getpid()));
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  MarkerRecording rec("disk_freeze", 320, 180, disk.mountPoint());
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  ASSERT_TRUE(rec.start(10000));
  const std::vector<double> wall = recordThroughAFreeze(rec, disk, 8000ms, 18000ms, 27000ms);

  const std::string summary = rec.events.summary();
  EXPECT_EQ(summary.find("Stalled"), std::string::npos) << summary;
  EXPECT_EQ(rec.events.last().type, WorkerEventType::Complete) << summary;
  const MarkerRecording::Result got = rec.read();
  std::cout << "chunks " << got.chunks << " together " << got.totalMs << " ms; flashes at "
            << ::testing::PrintToString(got.marks.flashesMs) << " ms, clicks at "
            << ::testing::PrintToString(got.marks.clicksMs) << " ms of recording time\n";
  EXPECT_GE(got.chunks, 3) << summary;
  expectEveryClickAtItsTime(got.marks.clicksMs, wall, 100);
  // The pictures of the 10 s without a disk, less the queue's second and a half, may be lost.
  const size_t frozenMarkers = 10000ms / kMarkerEvery;
  EXPECT_GE(got.marks.flashesMs.size() + frozenMarkers, wall.size());
}

// The recording's disk takes no writes for 30 s (from 8 to 38 s, 10 s chunks). The sound of
// those 30 s is kept (pictures give way first), the cut due in the middle of it is made once the
// disk takes writes again, and the stop that follows ends the recording without an error.
TEST(EncoderWait, ADiskThatTakesNoWritesForHalfAMinuteKeepsEverySound) {
  FreezableDisk disk("/tmp/vorla_disk_freeze30_" + std::to_string(::getpid()));
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  MarkerRecording rec("disk_freeze30", 320, 180, disk.mountPoint());
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  constexpr int64_t kChunkMs = 10000;
  ASSERT_TRUE(rec.start(kChunkMs));
  const std::vector<double> wall = recordThroughAFreeze(rec, disk, 8000ms, 38000ms, 46000ms);

  const std::string summary = rec.events.summary();
  EXPECT_EQ(summary.find("Error"), std::string::npos) << summary;
  EXPECT_EQ(rec.events.last().type, WorkerEventType::Complete) << summary;
  const MarkerRecording::Result got = rec.read();
  std::cout << "chunks " << got.chunks << " together " << got.totalMs << " ms; flashes at "
            << ::testing::PrintToString(got.marks.flashesMs) << " ms, clicks at "
            << ::testing::PrintToString(got.marks.clicksMs) << " ms of recording time\n";
  for (const auto& e : rec.events.all()) {
    if (e.type != WorkerEventType::ChunkReady) continue;
    std::cout << "chunk " << e.chunkIndex << ": " << e.durationMs << " ms\n";
    // Every cut is made, late or not: no chunk runs on far past its length. A cut comes late by
    // the time the next chunk's encoder takes to come up, which it waits for (nothing is lost
    // meanwhile): right after the thaw that encoder is started only once the one before it came
    // up behind the written backlog, seconds on a busy machine. A cut not made would give a
    // chunk twice its length or more.
    EXPECT_LE(e.durationMs, kChunkMs + kChunkMs / 2) << "chunk " << e.chunkIndex;
  }
  expectEveryClickAtItsTime(got.marks.clicksMs, wall, 100);
}

namespace {

// The real encoder, except that its start fails for the one made `failing`-th (1: the first
// chunk's), as a next chunk's encoder whose process does not come up.
class FailingStart : public WorkerEncoder {
 public:
  FailingStart(std::unique_ptr<WorkerEncoder> inner, bool fail) : inner_(std::move(inner)), fail_(fail) {}
  HRESULT init(const std::u16string& outputPath, int width, int height, int fps, int videoBitrate, int sampleRate,
               int audioBitrate, bool withAudio) override {
    if (fail_) return E_FAIL;
    return inner_->init(outputPath, width, height, fps, videoBitrate, sampleRate, audioBitrate, withAudio);
  }
  HRESULT writeVideoSample(const uint8_t* data, uint32_t bytes) override {
    return inner_->writeVideoSample(data, bytes);
  }
  HRESULT writeAudioSamples(const uint8_t* data, uint32_t bytes) override {
    return inner_->writeAudioSamples(data, bytes);
  }
  HRESULT writeAudioSamplesAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) override {
    return inner_->writeAudioSamplesAt(data, bytes, chunkPts);
  }
  int64_t soundLeadInPts() const override { return inner_->soundLeadInPts(); }
  int64_t writtenPts() override { return inner_->writtenPts(); }
  void keepUpTo(int64_t chunkPts) override { inner_->keepUpTo(chunkPts); }
  void soundEndsAt(int64_t chunkPts) override { inner_->soundEndsAt(chunkPts); }
  bool waitsOnDisk() override { return inner_->waitsOnDisk(); }
  void setVideoWaitHook(std::function<void()> hook) override { inner_->setVideoWaitHook(std::move(hook)); }
  void setPicturesCanWait(std::function<bool()> canWait) override { inner_->setPicturesCanWait(std::move(canWait)); }
  void setSoundMayStillCome(std::function<bool()> mayCome) override {
    inner_->setSoundMayStillCome(std::move(mayCome));
  }
  bool waitsForSound() override { return inner_->waitsForSound(); }
  HRESULT finalize() override { return inner_->finalize(); }
  void reset() override { inner_->reset(); }
  void abort() override { inner_->abort(); }
  void discard() override { inner_->discard(); }

 private:
  std::unique_ptr<WorkerEncoder> inner_;
  const bool fail_;
};

}  // namespace

// Where a stuck encoder or a next encoder that fails to start splits the chunks, each chunk's
// picture and sound end together, where its stated length says: a service that cuts a chunk at
// that length keeps all of its sound, and the next chunk does not open with silence.
TEST(EncoderWait, PictureAndSoundOfEveryChunkEndWithItsStatedLength) {
  struct Case {
    const char* name;
    int64_t chunkMs;
    // The encoder made this many-th fails to start (0: none), and the chunk's encoder is
    // stopped (SIGSTOP) 4 s in or not.
    int failingStart;
    bool stopEncoder;
  };
  const Case cases[] = {
      {"a stuck encoder", 60000, 0, true},
      // The first chunk's encoder is the first made, the one started ahead of the cut at 3 s the
      // second; another is started a second after the cut came.
      {"a next encoder that fails to start", 6000, 2, false},
  };
  constexpr double kFrameMs = 1000.0 / 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkerRecording rec("chunk_ends", 320, 180);
    if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(rec.painterOk());
    auto made = std::make_shared<std::atomic<int>>(0);
    rec.wrapEncoder = [made, fail = c.failingStart](std::unique_ptr<WorkerEncoder> inner) {
      return std::make_unique<FailingStart>(std::move(inner), ++*made == fail);
    };
    ASSERT_TRUE(rec.start(c.chunkMs));
    markers(rec, 1000ms, 11000ms, [&](std::chrono::milliseconds t) {
      if (t == 4000ms && c.stopEncoder) stopTheOnlyEncoder();
    });
    rec.until(11500ms);
    rec.stop();
    std::cout << "the recorder's log: " << (rec.dir() / "recorder.log").string() << "\n";

    const std::string summary = rec.events.summary();
    EXPECT_NE(summary.find("Stalled"), std::string::npos) << summary;
    EXPECT_EQ(rec.events.last().type, WorkerEventType::Complete) << summary;
    int chunks = 0;
    for (const auto& e : rec.events.all()) {
      if (e.type != WorkerEventType::ChunkReady) continue;
      ++chunks;
      const std::string file = WideToUtf8(e.chunkPath);
      const double video = streamEndMs(file, "v");
      const double audio = streamEndMs(file, "a");
      std::cout << "chunk " << e.chunkIndex << ": stated " << e.durationMs << " ms, picture ends at " << video
                << " ms, sound at " << audio << " ms\n";
      EXPECT_NEAR(video, audio, kFrameMs) << "chunk " << e.chunkIndex;
      EXPECT_NEAR(video, double(e.durationMs), kFrameMs) << "chunk " << e.chunkIndex;
      EXPECT_NEAR(audio, double(e.durationMs), kFrameMs) << "chunk " << e.chunkIndex;
    }
    EXPECT_GE(chunks, 2) << summary;
  }
}

// The recording's disk takes no writes for 25 s (from 8 to 33 s, 10 s chunks), longer than the
// sound the worker holds while it waits (lowered here to 5 s; over a minute by default). The
// sound past that is dropped and told; every cut due meanwhile is still made at its time, and
// each chunk's sound runs to the end of its picture, silent where it was dropped.
TEST(EncoderWait, ADiskAwayLongerThanTheSoundHeldForItKeepsTheCutsAndEachChunksSoundToItsEnd) {
  FreezableDisk disk("/tmp/vorla_disk_freeze_long_" + std::to_string(::getpid()));
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  MarkerRecording rec("disk_freeze_long", 320, 180, disk.mountPoint());
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  constexpr int64_t kChunkMs = 10000;
  rec.workerOptions.soundQueueBytes = 5 * 44100 * 4;
  ASSERT_TRUE(rec.start(kChunkMs));
  const std::vector<double> wall = recordThroughAFreeze(rec, disk, 8000ms, 33000ms, 40000ms);

  const std::string summary = rec.events.summary();
  EXPECT_EQ(summary.find("Error"), std::string::npos) << summary;
  EXPECT_EQ(rec.events.last().type, WorkerEventType::Complete) << summary;
  constexpr double kFrameMs = 1000.0 / 30;
  int64_t toldSoundMs = 0;
  double startMs = 0;
  std::vector<double> cutsMs;
  for (const auto& e : rec.events.all()) {
    if (e.type == WorkerEventType::RecordingGap) toldSoundMs += e.lostSoundMs;
    if (e.type != WorkerEventType::ChunkReady) continue;
    const std::string file = WideToUtf8(e.chunkPath);
    const double video = streamEndMs(file, "v");
    const double audio = streamEndMs(file, "a");
    std::cout << "chunk " << e.chunkIndex << " from " << startMs << " ms: stated " << e.durationMs
              << " ms, picture ends at " << video << " ms, sound at " << audio << " ms\n";
    // A chunk cut in mid-recording plays the next one's first moment (the sound codec's start,
    // 23 ms) after its last picture, and its codec's last packet may reach a packet further.
    EXPECT_NEAR(audio, video, 2 * kFrameMs) << "chunk " << e.chunkIndex;
    EXPECT_NEAR(video, double(e.durationMs), kFrameMs) << "chunk " << e.chunkIndex;
    startMs += double(e.durationMs);
    if (!e.isFinal) cutsMs.push_back(startMs);
  }
  // The cuts at 10, 20, 30 s (and on): those of the 25 s without a disk among them. Each comes a
  // chunk's length after the one before it; one due while the next chunk's encoder was still
  // coming up after the thaw is held a moment for it (and ends on a picture's slot), and the
  // cuts after it count from there.
  ASSERT_GE(cutsMs.size(), 3u) << summary;
  for (size_t i = 0; i < cutsMs.size(); ++i)
    EXPECT_NEAR(cutsMs[i] - (i > 0 ? cutsMs[i - 1] : 0), double(kChunkMs), 100 + kFrameMs) << "cut " << i;

  // The clicks kept are at their times; those missing are the sound told as lost.
  const MarkerRecording::Result got = rec.read();
  std::cout << "clicks at " << ::testing::PrintToString(got.marks.clicksMs) << " ms of recording time; " << toldSoundMs
            << " ms of sound told as lost\n";
  ASSERT_FALSE(got.marks.clicksMs.empty());
  for (double click : got.marks.clicksMs) {
    const double wallMs = click - got.marks.clicksMs.front() + wall.front();
    const bool placed = std::any_of(wall.begin(), wall.end(), [&](double w) { return std::abs(w - wallMs) <= 100; });
    EXPECT_TRUE(placed) << "the click at " << click << " ms is not where a marker was";
  }
  EXPECT_GT(toldSoundMs, 10000) << summary;
  const double missingMs = double(wall.size() - got.marks.clicksMs.size()) * double(kMarkerEvery.count());
  EXPECT_NEAR(double(toldSoundMs), missingMs, 1000);
}
