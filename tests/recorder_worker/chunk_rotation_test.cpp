// The encoder thread fed with scripted items: frame pacing, chunk rotation, sidecars and the
// endings of a recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "recorder_worker/support/worker_fixture.h"

namespace fs = std::filesystem;
using namespace worker_test;

namespace {

constexpr int64_t kSec = 10'000'000;  // pts per second
constexpr int64_t kSlot = 333333;

// Repeats are writes of the same frame as the write before.
int repeats(const std::vector<uint32_t>& ids) {
  int n = 0;
  for (size_t i = 1; i < ids.size(); ++i) n += ids[i] == ids[i - 1];
  return n;
}

}  // namespace

TEST(ChunkNames, IndexIsPaddedToThreeDigitsAndNeverCut) {
  EXPECT_EQ(formatChunkIndex(0, 3), "000");
  EXPECT_EQ(formatChunkIndex(7, 3), "007");
  EXPECT_EQ(formatChunkIndex(999, 3), "999");
  EXPECT_EQ(formatChunkIndex(1000, 3), "1000");
}

using EncoderPacing = WorkerFixture;

TEST_F(EncoderPacing, ConstantThirtyFramesPerSecond) {
  struct Case {
    const char* name;
    std::vector<int64_t> framePts;
    size_t writes;
    int repeats;
  };
  auto every = [](int64_t step, int64_t until, int64_t from = 0) {
    std::vector<int64_t> v;
    for (int64_t p = from; p < until; p += step) v.push_back(p);
    return v;
  };
  std::vector<int64_t> gap = every(kSlot, 1 * kSec);  // 30 frames, then 2 s of nothing
  gap.push_back(gap.back() + 2 * kSec);
  const Case cases[] = {
      // Frames at 60 per second: every second one only replaces the picture.
      {"60fps", every(kSec / 60, 10 * kSec), 300, 0},
      // Once a second: each frame is shown for 30 slots, 29 of them repeats.
      {"1fps", every(kSec, 10 * kSec + 1), 301, 290},
      // A 2 s gap is filled with the previous picture, 60 slots after the last one.
      {"gap", gap, 30 + 60, 59},
      // A late first frame opens the chunk in slot 0 and holds until its own time, so the
      // next frame is placed where it belongs.
      {"late first", {5 * kSec, 5 * kSec + kSlot}, 152, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enc = std::make_shared<FakeEncoderState>();
    events.clear();
    startWorker();
    uint32_t id = 1;
    for (int64_t pts : c.framePts) video(id++, pts);
    settle();
    const auto ids = enc->ids();
    EXPECT_NEAR(static_cast<double>(ids.size()), static_cast<double>(c.writes), 1.0);
    EXPECT_NEAR(repeats(ids), c.repeats, 1);
    EXPECT_EQ(ids.front(), 1u);
    worker->stop();
    worker.reset();
  }
}

// An encoder that keeps each picture's time and is behind the recording's clock is not given
// copies of the picture before for the slots without a new one: they would cost it as much as
// new pictures. A slot less than 250 ms behind still gets its copy, and so do a chunk's first
// and last slots, so that its picture starts at its start and lasts to its end.
TEST_F(EncoderPacing, AnEncoderBehindTheClockIsSparedCopiesOfAPicture) {
  enc->keepsTimes = true;
  startWorker();
  video(1, 0);
  settle();
  // 2 s without a new picture, handed on 3 s into the recording.
  clock.advanceMs(3000);
  video(2, 2 * kSec);
  settle();
  stopAt(3000);
  // Slot 60 starts at 2 s; the chunk ends at 3 s, 90 slots, and the slots from 2.75 s on are
  // no more than 250 ms behind.
  std::vector<int64_t> expected = {0, 60 * kSlot};
  for (int64_t slot = 83; slot < 90; ++slot) expected.push_back(slot * kSlot);
  std::lock_guard lock(enc->m);
  EXPECT_EQ(enc->videoPts, expected);
  EXPECT_EQ(enc->videoIds, (std::vector<uint32_t>{1, 2, 2, 2, 2, 2, 2, 2, 2}));
}

class ChunkRotation : public WorkerFixture {
 protected:
  // Starts a table's next recording from scratch: a fresh encoder, no events yet, the clock
  // back at the start, and chunks of `chunkMs`.
  void startAfresh(int64_t chunkMs) {
    enc = std::make_shared<FakeEncoderState>();
    events.clear();
    clock.ns.store(startNs);
    params.chunkDurationMs = chunkMs;
    startWorker();
  }
};

TEST_F(ChunkRotation, TwentyFiveMinutesInTenMinuteChunks) {
  params.chunkDurationMs = 600000;
  startWorker();
  // One frame and one audio block a second for 25 minutes.
  for (int64_t s = 0; s < 1500; ++s) {
    video(static_cast<uint32_t>(s + 1), s * kSec);
    audio(4 * 441, s * kSec);
  }
  settle();
  stopAt(1'500'000);

  EXPECT_EQ(events.summary(), "Started ChunkReady0 ChunkReady1 ChunkReady2F Complete");
  const auto all = events.all();
  // The picture that cuts a chunk fills its slot in it: chunk 0 ends where the slot of the
  // picture at 600 s ends, 600032.7 ms. From there the first picture past chunk 1's length is
  // the one at 1201 s, whose slot ends 601000 ms later (the slot it falls in, counted from
  // that chunk's start, ends at 1201.0327 s).
  const int64_t expected[] = {600032, 601000, 298968};
  for (int i = 0; i < 3; ++i) {
    const auto& e = all[1 + i];
    const fs::path chunk = dir / "upload_queue" / ("chunk_00" + std::to_string(i) + ".mp4");
    EXPECT_EQ(WideToUtf8(e.chunkPath), chunk.string());
    EXPECT_EQ(e.durationMs, expected[i]);
    EXPECT_TRUE(fs::exists(chunk));
    EXPECT_EQ(readFile(chunk.string() + ".meta"), "{\"durationMs\":" + std::to_string(expected[i]) + "}");
  }
  EXPECT_EQ(all.back().durationMs, 1'500'000);
  EXPECT_FALSE(all.back().rotationFailed);
  // Nothing is left behind in "active": chunks moved, progress sidecars deleted.
  EXPECT_TRUE(fs::is_empty(dir / "active"));
  // Each chunk's encoder was started on its own file in "active".
  ASSERT_EQ(enc->initPaths.size(), 3u);
  EXPECT_EQ(enc->initPaths[1], (dir / "active" / "chunk_001.mp4").string());
  // 30 written frames a second over the whole run, and every audio block reached the writer.
  EXPECT_NEAR(static_cast<double>(enc->written()), 1500.0 * 30, 3 * 30);
  EXPECT_EQ(enc->audioWritesDone.load(), 1500);
}

TEST_F(ChunkRotation, SoundQueuedBehindTheCutGoesIntoTheChunkItBelongsTo) {
  constexpr int64_t kMs = 10000;
  params.chunkDurationMs = 1000;
  startWorker();
  enc->videoGate.close();
  video(1, 0);
  ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1; }));
  // The frame that crosses the boundary at 1000 ms, and behind it the sound the microphone delivered after
  // it: a block from 950 ms to 1050 ms, and one from 1050 ms.
  video(2, 1000 * kMs);
  audio(4 * 4410, 950 * kMs);
  audio(4 * 441, 1050 * kMs);
  enc->videoGate.open();
  settle();
  stopAt(1200);
  EXPECT_EQ(events.summary(), "Started ChunkReady0 ChunkReady1F Complete");
  std::lock_guard lock(enc->m);
  const std::string first = (dir / "active" / "chunk_000.mp4").string();
  const std::string second = (dir / "active" / "chunk_001.mp4").string();
  // The block that crosses the cut is split there; each part keeps its place.
  EXPECT_EQ(enc->audioPaths, (std::vector<std::string>{first, second, second}));
  // The picture at 1000 ms fills the slot from 999.999 ms, so the chunk is cut where that slot
  // ends: 31 slots.
  constexpr int64_t kCut = 31 * kSlot;
  constexpr size_t kHead = (kCut - 950 * kMs) * 44100 / 10000000;
  EXPECT_EQ(enc->audioWrites, (std::vector<size_t>{4 * kHead, 4 * (4410 - kHead), 4 * 441}));
  ASSERT_EQ(enc->audioPts.size(), 3u);
  EXPECT_EQ(enc->audioPts[0], 950 * kMs);
  EXPECT_NEAR(double(enc->audioPts[1]), 0.0, 10000000.0 / 44100);
  EXPECT_EQ(enc->audioPts[2], 1050 * kMs - kCut);
}

// The next chunk's encoder starts 3 s before the cut, so that it runs when the cut comes, and
// the cut takes it over. One that no cut takes over (the recording ends first) is discarded
// with its file.
TEST_F(ChunkRotation, TheNextChunksEncoderIsStartedAheadOfTheCut) {
  constexpr int64_t kMs = 10000;
  options.warmEncoderLead = std::chrono::milliseconds(3000);
  params.chunkDurationMs = 10000;
  startWorker();
  const std::string first = (dir / "active" / "chunk_000.mp4").string();
  const std::string second = (dir / "active" / "chunk_001.mp4").string();
  const std::string third = (dir / "active" / "chunk_002.mp4").string();
  auto inits = [&] {
    std::lock_guard lock(enc->m);
    return enc->initPaths;
  };
  for (int64_t s = 0; s <= 6; ++s) video(uint32_t(s + 1), s * kSec);
  settle();
  EXPECT_EQ(inits(), (std::vector<std::string>{first}));
  video(8, 7 * kSec);
  settle();
  ASSERT_TRUE(eventually([&] { return inits().size() == 2; }));
  EXPECT_EQ(inits()[1], second) << "started before the cut";
  // Its start has ended before the cut comes: the cut takes it over at its time.
  ScreenRecordWorkerProbe::awaitWarmStart(*worker);
  for (int64_t s = 8; s <= 11; ++s) video(uint32_t(s + 1), s * kSec);
  audio(4 * 441, 11 * kSec + 500 * kMs);
  settle();
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::ChunkReady); }));
  // The audio writer writes the block on its own thread, after the encoder thread handed it on.
  ASSERT_TRUE(eventually([&] { return enc->audioWritesDone.load() >= 1; }));
  {
    std::lock_guard lock(enc->m);
    EXPECT_EQ(enc->audioPaths.back(), second) << "the chunk after the cut records with it";
  }
  // The chunk after the cut (cut where the slot of the picture at 10 s ends) starts the encoder
  // of the one after it 3 s before its own end.
  video(13, 17 * kSec + 500 * kMs);
  settle();
  ASSERT_TRUE(eventually([&] { return inits().size() == 3; }));
  EXPECT_EQ(inits(), (std::vector<std::string>{first, second, third}));
  stopAt(18000);
  EXPECT_EQ(events.summary(), "Started ChunkReady0 ChunkReady1F Complete");
  EXPECT_FALSE(events.last().rotationFailed);
  EXPECT_EQ(events.last().durationMs, 18000);
  EXPECT_EQ(enc->discards.load(), 1);
  EXPECT_TRUE(fs::is_empty(dir / "active")) << "the unused encoder's file stays behind";
}

// An encoder started ahead that does not come up holds nothing up: the chunk records on past
// its cut with every picture and sound block, its failed start is told as a stuck encoder is,
// and the cut comes once another one is up.
TEST_F(ChunkRotation, ACutNeverWaitsForAnEncoderThatDoesNotComeUp) {
  constexpr int64_t kMs = 10000;
  options.warmEncoderLead = std::chrono::milliseconds(3000);
  params.chunkDurationMs = 10000;
  enc->gatedInit = 2;
  enc->initGate.close();
  startWorker();
  const std::string first = (dir / "active" / "chunk_000.mp4").string();
  const std::string second = (dir / "active" / "chunk_001.mp4").string();
  int64_t t = 0;
  int soundBlocks = 0;
  // A picture and 100 ms of sound every 100 ms.
  const auto record = [&](int64_t untilMs) {
    for (; t <= untilMs * kMs; t += 100 * kMs) {
      video(uint32_t(t / kMs), t);
      audio(4 * 4410, t);
      ++soundBlocks;
    }
    settle();
  };
  const auto soundIn = [&](const std::string& path) {
    std::lock_guard lock(enc->m);
    return std::count(enc->audioPaths.begin(), enc->audioPaths.end(), path);
  };

  // Two seconds past the cut, with the next chunk's encoder still coming up.
  record(12000);
  EXPECT_EQ(events.summary(), "Started");
  EXPECT_GE(enc->written(), size_t(12 * 30)) << "the pictures past the cut went to the chunk";
  ASSERT_TRUE(eventually([&] { return enc->audioWritesDone.load() == soundBlocks; }));
  EXPECT_EQ(soundIn(first), soundBlocks);

  // Its start fails: told at once, and the chunk still records on.
  {
    std::lock_guard lock(enc->m);
    enc->initResults[2] = E_FAIL;
  }
  enc->initGate.open();
  ScreenRecordWorkerProbe::awaitWarmStart(*worker);
  // The next start is held until the test lets it come up, however quickly the machine runs it.
  {
    std::lock_guard lock(enc->m);
    enc->gatedInit = 3;
    enc->initGate.close();
  }
  record(t / kMs);
  EXPECT_EQ(events.summary(), "Started Stalled1");
  const auto starts = [&] {
    std::lock_guard lock(enc->m);
    return enc->initPaths.size();
  };
  // Another one starts a second of recording later; the cut comes once it is up.
  record(t / kMs + 800);
  EXPECT_EQ(starts(), size_t(2)) << "another start within a second of the failure";
  record(t / kMs + 600);
  // The start runs on a thread of its own: it is there once it waits at the gate.
  ASSERT_TRUE(eventually([&] { return enc->initGate.waiting() == 1; })) << "no other start";
  EXPECT_EQ(starts(), size_t(3));
  EXPECT_EQ(events.summary(), "Started Stalled1");
  enc->initGate.open();
  ScreenRecordWorkerProbe::awaitWarmStart(*worker);
  // The cut, and something of the next chunk's own, after which chunk 0 is announced.
  record(t / kMs + 100);
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::ChunkReady); }));
  ASSERT_EQ(events.summary(), "Started Stalled1 ChunkReady0");
  const int64_t chunk0Ms = events.last().durationMs;
  EXPECT_GT(chunk0Ms, 13000) << "recorded on past its cut and its encoder's failed start";
  {
    std::lock_guard lock(enc->m);
    EXPECT_EQ(enc->initPaths, (std::vector<std::string>{first, second, second}));
  }
  record(t / kMs + 1000);
  stopAt(t / kMs);
  EXPECT_EQ(events.summary(), "Started Stalled1 ChunkReady0 ChunkReady1F Complete");
  // Every sound block reached a chunk, and a picture went on for every slot. The cut comes where
  // the slot of the picture before it ends: the block behind that picture is split there when
  // it is queued at the cut.
  EXPECT_GE(enc->audioWritesDone.load(), soundBlocks);
  EXPECT_LE(enc->audioWritesDone.load(), soundBlocks + 1);
  EXPECT_EQ(soundIn(first) + soundIn(second), enc->audioWritesDone.load());
  {
    std::lock_guard lock(enc->m);
    size_t bytes = 0;
    for (size_t written : enc->audioWrites) bytes += written;
    EXPECT_EQ(bytes, size_t(soundBlocks) * 4 * 4410);
  }
  EXPECT_GE(soundIn(first), chunk0Ms / 100);
  EXPECT_NEAR(double(enc->written()), double(t / kMs) * 30 / 1000, 3);
}

TEST_F(ChunkRotation, ZeroOrNegativeLengthMeansOneChunk) {
  for (int64_t length : {0, -5}) {
    SCOPED_TRACE(length);
    events.clear();
    fs::remove_all(dir / "upload_queue");
    fs::create_directories(dir / "upload_queue");
    params.chunkDurationMs = length;
    startWorker();
    for (int64_t s = 0; s < 120; ++s) video(1, s * kSec);
    settle();
    stopAt(120000);
    EXPECT_EQ(events.summary(), "Started ChunkReady0F Complete");
    worker.reset();
  }
}

TEST_F(ChunkRotation, ChunkOneThousandKeepsFourDigits) {
  params.chunkDurationMs = 1;
  startWorker();
  // A picture, then a sound block every millisecond: each cuts a chunk.
  video(1, 0);
  for (int64_t i = 1; i <= 1000; ++i) audio(4, i * 10000);
  settle();
  stopAt(1001);
  const auto all = events.all();
  ASSERT_GE(all.size(), 1003u);
  const auto& thousand = all[all.size() - 2];
  EXPECT_EQ(thousand.chunkIndex, 1000);
  EXPECT_TRUE(thousand.isFinal);
  EXPECT_EQ(WideToUtf8(thousand.chunkPath), (dir / "upload_queue" / "chunk_1000.mp4").string());
  EXPECT_TRUE(fs::exists(dir / "upload_queue" / "chunk_1000.mp4.meta"));
}

TEST_F(ChunkRotation, ProgressSidecarFollowsTheChunkUntilItMoves) {
  startWorker();
  const fs::path progress = dir / "active" / "chunk_000.mp4.progress";
  for (int64_t t = 0; t <= 123; ++t) video(1, t * kSec / 10);  // every 100 ms up to 12.3 s
  settle();
  // Rewritten at 5 s and at 10 s (on the thread that syncs it); the next write would be at 15 s.
  std::string text;
  EXPECT_TRUE(eventually([&] {
    text = fs::exists(progress) ? readFile(progress) : "";
    return text.size() > 14 && std::stol(text.substr(14)) >= 10000;
  })) << text;
  ASSERT_EQ(text.rfind("{\"durationMs\":", 0), 0u) << text;
  const long value = std::stol(text.substr(14));
  EXPECT_GE(value, 10000);
  EXPECT_LE(value, 12300);
  EXPECT_EQ(text.back(), '}');
  stopAt(12300);
  EXPECT_FALSE(fs::exists(progress));
  EXPECT_EQ(readFile(dir / "upload_queue" / "chunk_000.mp4.meta"), "{\"durationMs\":12300}");
}

TEST_F(ChunkRotation, FailureMatrix) {
  // Chunks of 10 s over 25 s: chunk 1 is finished on the finalizer thread while chunk 2
  // records. A failure with chunk 1 stops the recording; chunk 2 still ends it.
  struct Case {
    const char* name;
    std::function<void(FakeEncoderState&)> inject;
    std::string expected;
    bool chunkOneLeftInActive;
  };
  const fs::path blocker = dir / "upload_queue" / "chunk_001.mp4";
  const Case cases[] = {
      // What the failed finalize left under the chunk's name is still moved.
      {"finalize fails, file kept", [](FakeEncoderState& s) { s.finalizeResults[2] = E_FAIL; },
       "Started ChunkReady0 ChunkReady1 ChunkReady2F Complete", false},
      {"finalize fails, no file",
       [](FakeEncoderState& s) {
         s.finalizeResults[2] = E_FAIL;
         s.onFinalize[2] = [](const std::string& p) { fs::remove(p); };
       },
       "Started ChunkReady0 ChunkReady2F Complete", false},
      // A folder in the way of the move: the chunk stays in "active" for the recovery.
      {"move fails",
       [&](FakeEncoderState& s) { s.onFinalize[2] = [&](const std::string&) { fs::create_directory(blocker); }; },
       "Started ChunkReady0 ChunkReady2F Complete", true},
      {"next init fails", [](FakeEncoderState& s) { s.initResults[3] = E_FAIL; },
       "Started ChunkReady0 ChunkReady1 Error100", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir / "active");
    fs::create_directories(dir / "upload_queue");
    enc = std::make_shared<FakeEncoderState>();
    events.clear();
    c.inject(*enc);
    params.chunkDurationMs = 10000;
    startWorker();
    // Everything is queued before the encoder moves, so the self-stop after the failure
    // cannot overtake the items still to come.
    enc->videoGate.close();
    for (int64_t s = 0; s <= 25; ++s) video(static_cast<uint32_t>(s + 1), s * kSec);
    clock.ns.store(startNs + 30000 * 1'000'000LL);
    enc->videoGate.open();
    settle();
    worker->stop();
    const size_t writesAtEnd = enc->written();
    EXPECT_EQ(events.summary(), c.expected);
    if (events.last().type == WorkerEventType::Complete) {
      EXPECT_TRUE(events.last().rotationFailed);
    } else {
      EXPECT_EQ(events.last().reason, "Finalize failed");
    }
    EXPECT_EQ(fs::exists(dir / "active" / "chunk_001.mp4"), c.chunkOneLeftInActive);
    // Items after the failure were still taken and written (or tried).
    EXPECT_GT(writesAtEnd, 20u * 30u);
    worker.reset();
  }
}

TEST_F(ChunkRotation, SlowFinalizeNeitherStallsTheCaptureNorReordersChunks) {
  // Chunks of 1 s; the finalize of chunk 0 hangs (a slow remux) while frames keep coming
  // through the capture thread, four times what its backlog holds, over four more rotations.
  Gate slowRemux(false);
  enc->onFinalize[1] = [&](const std::string&) { slowRemux.pass(); };
  params.chunkDurationMs = 1000;
  startWorker();
  const int backlog = worker->videoQueueCap();
  int64_t frames = 0;
  for (int batch = 0; batch < 4; ++batch) {
    for (int i = 0; i < backlog; ++i, ++frames) {
      cap->push(idFrame(static_cast<uint32_t>(frames + 1)), 2, 2, frames * kSlot);
    }
    ASSERT_TRUE(eventually([&] { return ScreenRecordWorkerProbe::done(*worker) >= frames; })) << "batch " << batch;
  }
  // Chunk 0's finalize runs on a thread of its own: it reaches the hanging remux in its time.
  EXPECT_TRUE(eventually([&] { return slowRemux.waiting() == 1; }));
  EXPECT_EQ(worker->droppedVideoFrames(), 0);
  const auto ids = enc->ids();
  for (uint32_t id = 1; id <= frames; ++id) {
    ASSERT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << "frame " << id << " never written";
  }
  // The later chunks, finished or not, wait for chunk 0 to be announced first.
  EXPECT_EQ(events.summary(), "Started");
  int rotations = 0;
  {
    std::lock_guard lock(enc->m);
    rotations = static_cast<int>(enc->initPaths.size()) - 1;
  }
  ASSERT_GE(rotations, 4);

  // The stop waits for every pending finalize, and the events keep the chunks' order.
  std::thread stopper([&] { stopAt(frames * kSlot / 10000); });
  ASSERT_TRUE(eventually([&] { return cap->stops.load() == 1; }));
  slowRemux.open();
  stopper.join();
  std::string expected = "Started";
  for (int i = 0; i < rotations; ++i) expected += " ChunkReady" + std::to_string(i);
  expected += " ChunkReady" + std::to_string(rotations) + "F Complete";
  EXPECT_EQ(events.summary(), expected);
  EXPECT_FALSE(events.last().rotationFailed);
  for (int i = 0; i <= rotations; ++i) {
    EXPECT_TRUE(fs::exists(dir / "upload_queue" / ("chunk_00" + std::to_string(i) + ".mp4"))) << i;
  }
  EXPECT_TRUE(fs::is_empty(dir / "active"));
}

TEST_F(ChunkRotation, AChunksJoinWaitsForTheNextChunksFirstFragment) {
  // The join is released by the next chunk's first whole fragment, by the stop, or by the next
  // cut; never by the clock here.
  options.joinHold = std::chrono::hours(1);
  params.chunkDurationMs = 1000;
  enum class Release { Fragment, Stop, NextCut };
  for (const Release release : {Release::Fragment, Release::Stop, Release::NextCut}) {
    SCOPED_TRACE(int(release));
    if (worker) worker->stop();
    worker.reset();
    events.clear();
    enc->joins = 0;
    enc->finalizes = 0;
    params = freshSessionFolder(dir);
    params.chunkDurationMs = 1000;
    startWorker();
    for (int64_t i = 0; i <= 31; ++i) video(uint32_t(i + 1), i * kSlot);
    settle();
    ASSERT_TRUE(eventually([&] { return enc->finalizes.load() == 1; }));
    const fs::path nextVideo = dir / "active" / "chunk_001.mp4.video.tmp.mp4";
    // The next chunk's file with its header and a fragment cut short: not yet a whole one.
    const auto box = [](const char* type, size_t payload) {
      std::string b(8 + payload, '\0');
      b[3] = char(8 + payload);
      b.replace(4, 4, type);
      return b;
    };
    std::ofstream(nextVideo, std::ios::binary) << box("ftyp", 8) << box("moov", 0) << box("moof", 0);
    EXPECT_EQ(enc->joins.load(), 0) << "joined before the next chunk wrote a fragment";
    EXPECT_EQ(events.summary(), "Started");
    switch (release) {
      case Release::Fragment:
        std::ofstream(nextVideo, std::ios::binary | std::ios::app) << box("mdat", 4);
        break;
      case Release::Stop:
        stopAt(1100);
        break;
      case Release::NextCut:
        for (int64_t i = 32; i <= 64; ++i) video(uint32_t(i + 1), i * kSlot);
        break;
    }
    EXPECT_TRUE(eventually([&] { return enc->joins.load() >= 1; }));
    if (release == Release::Stop) {
      EXPECT_EQ(events.summary(), "Started ChunkReady0 ChunkReady1F Complete");
    }
  }
}

TEST_F(ChunkRotation, AbortReachesTheChunkBeingFinished) {
  enc->finalizeGate.close();
  params.chunkDurationMs = 1000;
  startWorker();
  for (int64_t i = 0; i <= 40; ++i) video(static_cast<uint32_t>(i + 1), i * kSlot);
  settle();
  ASSERT_TRUE(eventually([&] { return enc->finalizeGate.waiting() == 1; }));
  worker->abortEncoder();
  worker->stop();
  ASSERT_TRUE(eventually([&] { return worker->encoderFinished(); }));
  // Both encoders were killed: chunk 1's and chunk 0's, hung in its finalize. Neither chunk
  // is announced; their files stay for the next start's recovery.
  EXPECT_EQ(enc->aborts.load(), 2);
  EXPECT_EQ(events.summary(), "Started Error100");
  EXPECT_TRUE(fs::exists(dir / "active" / "chunk_000.mp4"));
  EXPECT_TRUE(fs::exists(dir / "active" / "chunk_001.mp4"));
}

TEST_F(ChunkRotation, PictureIsHeldToTheEndOfEachChunkAndIntoTheNext) {
  // The last frame of chunk 0 comes at 1 s, then only sound until a sound block at 3 s cuts
  // the chunk (3 s of pictures, held to its end). The picture on screen then stays the picture
  // of chunk 1 until a new frame comes, however soon the recording stops: a last chunk cut
  // before its first frame still shows what was on screen, and is never a chunk without a
  // picture that cannot be played. A stop on the very tick of the cut (or one whose clock reads
  // a moment before it) leaves no chunk of nothing: chunk 0 is the last.
  struct Case {
    const char* name;
    int64_t frameAtMs;  // 0: none after the cut
    int64_t stopMs;
    std::vector<std::pair<uint32_t, size_t>> lastChunk;  // runs of frame id and writes
    const char* summary = "Started ChunkReady0 ChunkReady1F Complete";
  };
  const Case cases[] = {
      {"a new frame at 3.5 s, stop at 5 s", 3500, 5000, {{2, 15}, {3, 45}}},
      {"stop on the cut", 0, 3000, {}, "Started ChunkReady0F Complete"},
      {"stop a moment before the cut", 0, 2990, {}, "Started ChunkReady0F Complete"},
      {"stop within the first slot", 0, 3010, {{2, 1}}},
      {"stop a slot and a bit later", 0, 3040, {{2, 2}}},
      {"stop half a second later", 0, 3500, {{2, 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh(3000);
    video(1, 0);
    video(2, 1 * kSec);
    for (int64_t ms = 1100; ms <= 3000; ms += 100) audio(1764, ms * 10000);
    settle();
    ASSERT_EQ(enc->written(), 90u);  // 3 s at 30 frames a second
    if (c.frameAtMs) {
      video(3, c.frameAtMs * 10000);
      settle();
    }
    stopAt(c.stopMs);
    EXPECT_EQ(events.summary(), c.summary);
    EXPECT_EQ(events.last().durationMs, std::max<int64_t>(c.stopMs, 3000));
    // Nothing is left in "active".
    EXPECT_TRUE(fs::is_empty(dir / "active"));
    std::vector<uint32_t> expected;
    for (const auto& [id, writes] : c.lastChunk) expected.insert(expected.end(), writes, id);
    const auto ids = enc->ids();
    EXPECT_EQ(std::vector<uint32_t>(ids.begin() + 90, ids.end()), expected);
    worker.reset();
  }
}

// Nothing comes for 22.5 s after the sound at 12 s (a disk that took no writes for longer than
// the sound held for it, whose sound of that time was dropped): the cuts due meanwhile are made
// at their times, with the picture on screen then, and the first item after them goes to the
// chunk whose time it falls in.
TEST_F(ChunkRotation, CutsDueWhileNothingCameAreMadeAtTheirTimes) {
  startAfresh(10000);
  video(1, 0);
  for (int64_t ms = 0; ms < 12000; ms += 100) audio(4 * 4410, ms * 10000);
  video(2, 34500 * 10000LL);
  settle();
  stopAt(36000);
  ASSERT_EQ(events.summary(), "Started ChunkReady0 ChunkReady1 ChunkReady2 ChunkReady3F Complete");
  const auto all = events.all();
  const int64_t expected[] = {10000, 10000, 10000, 6000};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all[1 + i].durationMs, expected[i]) << "chunk " << i;
  std::lock_guard lock(enc->m);
  const std::string third = (dir / "active" / "chunk_002.mp4").string();
  const std::string fourth = (dir / "active" / "chunk_003.mp4").string();
  std::vector<uint32_t> thirdIds, fourthIds;
  for (size_t i = 0; i < enc->videoIds.size(); ++i) {
    if (enc->videoPaths[i] == third) thirdIds.push_back(enc->videoIds[i]);
    if (enc->videoPaths[i] == fourth) fourthIds.push_back(enc->videoIds[i]);
  }
  EXPECT_EQ(thirdIds, std::vector<uint32_t>(300, 1u)) << "the picture on screen at its start, to its end";
  ASSERT_EQ(fourthIds.size(), 180u);
  EXPECT_EQ(fourthIds[134], 1u);
  EXPECT_EQ(fourthIds[135], 2u) << "the new picture at its time in the last chunk";
}

// Pictures read every slot, each a different screen: at a cut each read is written to one chunk
// only, and no chunk's pictures run past its stated length, whether a picture or a sound block
// crosses the boundary first.
TEST_F(ChunkRotation, EachScreenReadGoesToOneChunkAndNoChunksPicturesRunPastItsLength) {
  struct Case {
    const char* name;
    bool soundFirst;  // a sound block past the boundary comes before the first picture past it
  };
  for (const Case& c : {Case{"cut by a picture", false}, Case{"cut by sound", true}}) {
    SCOPED_TRACE(c.name);
    startAfresh(1000);
    // Read 10 ms into each slot, as a reader that keeps up does.
    for (uint32_t k = 0; k < 75; ++k) {
      const int64_t pts = k * kSlot + 100000;
      if (c.soundFirst && k % 30 == 0 && k > 0) audio(4 * 441, pts - 50000);
      video(k + 1, pts);
    }
    settle();
    stopAt(2500);
    ASSERT_EQ(events.summary(), "Started ChunkReady0 ChunkReady1 ChunkReady2F Complete");
    std::vector<uint32_t> ids;
    std::vector<std::string> paths;
    {
      std::lock_guard lock(enc->m);
      ids = enc->videoIds;
      paths = enc->videoPaths;
    }
    const auto all = events.all();
    for (int chunk = 0; chunk < 2; ++chunk) {
      const std::string path = (dir / "active" / ("chunk_00" + std::to_string(chunk) + ".mp4")).string();
      std::vector<uint32_t> mine;
      for (size_t i = 0; i < ids.size(); ++i)
        if (paths[i] == path) mine.push_back(ids[i]);
      ASSERT_FALSE(mine.empty());
      // Its pictures never run past its stated length (to the millisecond it is stated in), and
      // fall short of it by less than a slot: a cut by sound comes inside a slot.
      const double picturesMs = double(mine.size()) * kSlot / 10000;
      const double statedMs = double(all[1 + chunk].durationMs);
      EXPECT_LE(picturesMs, statedMs + 1.0) << "chunk " << chunk;
      EXPECT_GT(picturesMs, statedMs - kSlot / 10000.0) << "chunk " << chunk;
      // The next chunk opens with the read after this chunk's last one.
      size_t next = 0;
      while (next < ids.size() && paths[next] != path) ++next;
      next += mine.size();
      ASSERT_LT(next, ids.size());
      EXPECT_EQ(ids[next], mine.back() + 1) << "chunk " << chunk << " ends with read " << mine.back();
    }
    worker.reset();
  }
}

TEST_F(ChunkRotation, ADeadEncoderIsReplacedAndEncodersThatKeepDyingEndTheRecording) {
  // The encoder child dies after 3 s (its pipe breaks, on a disk with room): like a stuck one,
  // its chunk ends there and a fresh encoder records on. When every fresh one dies as well, the
  // third death in a row ends the recording with what the encoders wrote, as an error.
  params.chunkDurationMs = 60000;
  startWorker();
  for (int64_t s = 0; s <= 3; ++s) video(static_cast<uint32_t>(s + 1), s * kSec);
  settle();
  enc->dieAtVideoWrite = enc->videoWriteCalls.load() + 1;
  for (int64_t s = 4; s <= 6; ++s) video(static_cast<uint32_t>(s + 1), s * kSec);
  settle();
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::ChunkReady); })) << events.summary();
  EXPECT_EQ(events.summary(), "Started Stalled0 ChunkReady0");
  enc->everyLaterEncoderDies = true;
  // Its end may be queued before the later frames, which are then never taken (from a real
  // capture none would come after it).
  for (int64_t s = 7; s <= 12; ++s) video(static_cast<uint32_t>(s + 1), s * kSec);
  EXPECT_TRUE(eventually([&] { return events.has(WorkerEventType::Error); }))
      << "the recording went on without an encoder that lives";
  EXPECT_EQ(events.summary(), "Started Stalled0 ChunkReady0 Stalled1 ChunkReady1 ChunkReady2F Error100");
  EXPECT_EQ(events.last().reason, "Encoder stopped");
  worker->stop();
}

TEST_F(EncoderPacing, MemoryOfADrainedBacklogIsGivenBack) {
  // The encoder holds up while frames pile up behind it; once they are all written the freed
  // frames' memory is given back, once per backlog, and only for a deep one.
  std::atomic<int> releases{0};
  options.releaseFreedMemory = [&] { ++releases; };
  startWorker();
  struct Case {
    const char* name;
    int frames;
    bool released;
  };
  const Case cases[] = {
      {"shallow", ScreenRecordWorker::kReleaseAfterBacklog - 1, false},
      {"deep", ScreenRecordWorker::kReleaseAfterBacklog + 3, true},
      {"deep again", 2 * ScreenRecordWorker::kReleaseAfterBacklog, true},
  };
  uint32_t id = 0;
  int64_t pts = 0;
  for (const Case& c : cases) {
    const int earlier = releases.load();
    // The first frame is taken and held in the closed write; the rest wait in the queue.
    enc->videoGate.close();
    video(++id, pts += kSlot);
    ASSERT_TRUE(eventually([&] { return ScreenRecordWorkerProbe::queued(*worker) == 0; })) << c.name;
    for (int i = 0; i < c.frames; ++i) video(++id, pts += kSlot);
    EXPECT_EQ(releases.load(), earlier) << c.name << ": released while the backlog waits";
    enc->videoGate.open();
    settle();
    EXPECT_EQ(releases.load(), earlier + (c.released ? 1 : 0)) << c.name;
  }
  EXPECT_GE(enc->written(), id);
  EXPECT_EQ(worker->droppedVideoFrames(), 0);
}
