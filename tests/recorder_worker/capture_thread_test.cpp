// The capture thread with scripted frames and microphone blocks: set-up failures, pause
// accounting, back-pressure, a stalled encoder and odd frame sizes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "recorder_worker/support/worker_fixture.h"

namespace fs = std::filesystem;
using namespace worker_test;

namespace {
constexpr int64_t kSec = 10'000'000;

int countLines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}
}  // namespace

using WorkerSetUp = WorkerFixture;

TEST_F(WorkerSetUp, FailuresEndBeforeTheRecordingStarts) {
  struct Case {
    const char* name;
    std::function<void(WorkerSetUp&)> inject;
    std::string reasonPrefix;
  };
  const Case cases[] = {
      {"capture init fails", [](WorkerSetUp& f) { f.cap->initResult = static_cast<HRESULT>(0x887a0004u); },
       "WGC init failed hr=0x887a0004"},
      {"capture layer throws", [](WorkerSetUp& f) { f.cap->throwOnInit = true; }, "WGC init failed hr=0x"},
      {"screen source is not a number", [](WorkerSetUp& f) { f.params.screenSourceId = "HDMI-1"; },
       "WGC init failed hr=0x80070057"},
      {"encoder init fails", [](WorkerSetUp& f) { f.enc->initResults[1] = E_FAIL; },
       "Encoder init failed hr=0x80004005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cap = std::make_shared<FakeCaptureState>();
    mic = std::make_shared<FakeMicState>();
    enc = std::make_shared<FakeEncoderState>();
    events.clear();
    params.screenSourceId.clear();
    c.inject(*this);
    startWorker();
    ASSERT_TRUE(eventually([&] { return !worker->running(); }));
    EXPECT_EQ(events.summary(), "Error38");
    EXPECT_EQ(events.last().reason.rfind(c.reasonPrefix, 0), 0u) << events.last().reason;
    // The recording never began: no microphone read, no frame written.
    EXPECT_EQ(mic->starts.load(), 0);
    EXPECT_EQ(enc->written(), 0u);
    if (std::string(c.name) == "encoder init fails") {
      EXPECT_GE(mic->stops.load(), 1);
      EXPECT_GE(cap->stops.load(), 1);
    }
    EXPECT_FALSE(worker->stop());
    worker.reset();
  }
}

TEST_F(WorkerSetUp, MicrophoneFailureOrVoiceOffRecordsVideoOnly) {
  for (bool voiceOff : {false, true}) {
    SCOPED_TRACE(voiceOff ? "voice disabled" : "mic init fails");
    mic = std::make_shared<FakeMicState>();
    enc = std::make_shared<FakeEncoderState>();
    events.clear();
    params.isVoiceRecordingEnabled = !voiceOff;
    if (!voiceOff) mic->initResult = E_FAIL;
    mic->push(1764, 0);
    startWorker();
    const int acquires = cap->acquires.load();
    ASSERT_TRUE(eventually([&] { return cap->acquires.load() > acquires + 5; }));
    worker->stop();
    EXPECT_EQ(events.summary(), "Started ChunkReady0F Complete");
    ASSERT_EQ(enc->initWithAudio.size(), 1u);
    EXPECT_FALSE(enc->initWithAudio[0]);
    EXPECT_EQ(mic->reads.load(), 0);
    EXPECT_EQ(mic->inits.load(), voiceOff ? 0 : 1);
    worker.reset();
  }
}

TEST_F(WorkerSetUp, MonitorIdAndEvenEncoderSize) {
  params.screenSourceId = "42";
  cap->width = 5;
  cap->height = 3;
  enc->keepFrames = true;
  // A 5x3 picture: each pixel's blue byte is its column, green its row.
  std::vector<uint8_t> px(5 * 3 * 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      px[(y * 5 + x) * 4 + 0] = static_cast<uint8_t>(x);
      px[(y * 5 + x) * 4 + 1] = static_cast<uint8_t>(y);
    }
  cap->push(px, 5, 3, 0);
  startWorker();
  ASSERT_TRUE(eventually([&] { return enc->written() >= 1; }));
  worker->stop();
  EXPECT_EQ(cap->initMonitor, 42u);
  EXPECT_EQ(enc->initWidth, 6);
  EXPECT_EQ(enc->initHeight, 4);
  std::lock_guard lock(enc->m);
  const auto& f = enc->lastFrames.front();
  ASSERT_EQ(f.size(), 6u * 4u * 4u);
  // The added column repeats column 4; the added row repeats row 2.
  EXPECT_EQ(f[(0 * 6 + 5) * 4 + 0], 4);
  EXPECT_EQ(f[(3 * 6 + 2) * 4 + 1], 2);
  EXPECT_EQ(f[(3 * 6 + 5) * 4 + 0], 4);
}

// YUV 4:2:0 pictures of another size are fitted plane by plane: each plane repeats its own
// last column and row.
TEST_F(WorkerSetUp, YuvFrameOfAnotherSizeIsFittedPlaneByPlane) {
  cap->width = 5;
  cap->height = 3;
  enc->keepFrames = true;
  // 4x2: Y samples 10 + column (row 1: 20 + column), U 100 + column, V 200 + column.
  std::vector<uint8_t> px = {10, 11, 12, 13, 20, 21, 22, 23, 100, 101, 200, 201};
  cap->push(px, 4, 2, 0, PixelFormat::I420);
  startWorker();
  ASSERT_TRUE(eventually([&] { return enc->written() >= 1; }));
  worker->stop();
  std::lock_guard lock(enc->m);
  const std::vector<uint8_t> expected = {10,  11,  12,  13, 13, 13,  // Y 6x4
                                         20,  21,  22,  23, 23, 23,  //
                                         20,  21,  22,  23, 23, 23,  //
                                         20,  21,  22,  23, 23, 23,  //
                                         100, 101, 101,              // U 3x2
                                         100, 101, 101,              //
                                         200, 201, 201,              // V 3x2
                                         200, 201, 201};
  EXPECT_EQ(enc->lastFrames.front(), expected);
}

using WorkerTimeline = WorkerFixture;

TEST_F(WorkerTimeline, PausedTimeIsLeftOut) {
  startWorker();
  cap->push(idFrame(1), 2, 2, 0);
  ASSERT_TRUE(eventually([&] { return enc->written() == 1; }));

  worker->pause();
  worker->pause();  // a second pause is no pause
  clock.advanceMs(5000);
  worker->resume();
  worker->resume();  // nor is a resume without one
  EXPECT_EQ(events.summary(), "Started Paused Resumed");
  EXPECT_EQ(mic->pauses.load(), 1);
  EXPECT_EQ(mic->resumes.load(), 1);

  // On the capture clock this frame comes 6 s after the first; 5 s of it were paused, so it
  // lands 1 s (30 slots) later.
  cap->push(idFrame(2), 2, 2, 6 * kSec);
  ASSERT_TRUE(eventually([&] { return enc->written() == 31; }));
  EXPECT_EQ(enc->ids().back(), 2u);

  // Stopped while paused: the running pause is left out of the length as well.
  clock.advanceMs(3000);
  worker->pause();
  clock.advanceMs(10000);
  worker->stop();
  ASSERT_EQ(events.last().type, WorkerEventType::Complete);
  EXPECT_EQ(events.last().durationMs, 3000);
  EXPECT_GE(events.last().durationMs, 0);
}

TEST_F(WorkerTimeline, FramesAndSoundShareTheRecordingStart) {
  // The capture clock already ran 4 s (set-up) when the recording starts: the first frame is
  // at the start of the recording, not 4 s into it.
  cap->push(idFrame(1), 2, 2, 4 * kSec);
  cap->push(idFrame(2), 2, 2, 4 * kSec + 10 * 333333);
  startWorker();
  ASSERT_TRUE(eventually([&] { return enc->written() == 11; }));
  EXPECT_EQ(enc->ids().back(), 2u);
  // The microphone is started only when the recording starts.
  EXPECT_EQ(mic->starts.load(), 1);
  clock.advanceMs(400);
  worker->stop();
  EXPECT_EQ(events.last().durationMs, 400);
}

// The first picture is taken 1 s into the recording, but its pixels were read 300 ms before:
// it belongs at 0.7 s, and so do the pictures after it on the capture's clock, or the sound
// would run ahead of the picture by however late the taking came.
TEST_F(WorkerTimeline, PicturesAreTimedByWhenTheirPixelsWereRead) {
  startWorker();
  clock.advanceMs(1000);
  cap->push(idFrame(1), 2, 2, 4 * kSec, PixelFormat::Bgra, 300 * 1000000LL);
  cap->push(idFrame(2), 2, 2, 4 * kSec + 10 * 333333);
  // Slots 0 to 20 (up to 0.7 s) show the first picture, slot 31 (1.033 s) the second.
  ASSERT_TRUE(eventually([&] { return enc->written() >= 32; }));
  const auto ids = enc->ids();
  EXPECT_EQ(ids[30], 1u);
  EXPECT_EQ(ids[31], 2u);
  worker->stop();
}

// A picture shows from the slot whose start is nearest its read: one read two thirds into a
// slot opens the next, one read a third in opens its own. Placed in the slot it was read in, a
// picture would show up to a slot before its pixels were on the screen.
TEST_F(WorkerTimeline, PicturesTakeTheSlotNearestTheirRead) {
  cap->push(idFrame(1), 2, 2, 0);
  cap->push(idFrame(2), 2, 2, 10 * 333333 + 222222);
  cap->push(idFrame(3), 2, 2, 20 * 333333 + 111111);
  startWorker();
  ASSERT_TRUE(eventually([&] { return enc->written() >= 21; }));
  const auto ids = enc->ids();
  EXPECT_EQ(ids[10], 1u);
  EXPECT_EQ(ids[11], 2u);
  EXPECT_EQ(ids[19], 2u);
  EXPECT_EQ(ids[20], 3u);
  worker->stop();
}

TEST_F(WorkerTimeline, MicrophoneIsReadWithoutFrames) {
  startWorker();
  mic->push(1764, 0);
  mic->push(1764, 100000);
  // No frame ever arrives, yet the sound reaches the encoder.
  ASSERT_TRUE(eventually([&] { return enc->audioWritesDone.load() == 2; }));
  EXPECT_EQ(enc->written(), 0u);
}

struct WorkerBackPressure : WorkerFixture {
  // The worker starts with the encoder taking its first picture and hanging in the write.
  bool startWithTheEncoderHeld() {
    enc->videoGate.close();
    cap->push(idFrame(0), 2, 2, 0);
    startWorker();
    return eventually([&] { return enc->videoGate.waiting() == 1; });
  }
};

TEST_F(WorkerBackPressure, VideoQueueCapAndWarnings) {
  struct Case {
    int w, h, cap;
  };
  for (const Case c : {Case{1920, 1080, 32}, Case{640, 480, 45}, Case{3840, 2160, 8}}) {
    SCOPED_TRACE(c.w);
    cap = std::make_shared<FakeCaptureState>();
    enc = std::make_shared<FakeEncoderState>();
    events.clear();
    cap->width = c.w;
    cap->height = c.h;
    enc->videoGate.close();  // the encoder takes one frame and hangs in its write
    cap->push(idFrame(0), c.w, c.h, 0);
    ::testing::internal::CaptureStderr();
    startWorker();
    ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1; }));
    {
      std::lock_guard lock(cap->m);
      cap->endless = c.cap + 600;
    }
    ASSERT_TRUE(eventually([&] { return worker->droppedVideoFrames() == 600; }));
    enc->videoGate.open();
    worker->stop();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(worker->videoQueueCap(), c.cap);
    EXPECT_EQ(countLines(log, "WARNING: encoder backlog full"), 11);
    EXPECT_NE(log.find("dropped 1 video frames so far"), std::string::npos);
    EXPECT_NE(log.find("dropped 600 video frames so far"), std::string::npos);
    worker.reset();
  }
}

// An encoder that is behind holds pictures for at most a second: a machine that cannot keep up
// captures fewer pictures a second, and a cap by count alone would let seconds of them wait in
// memory, lost to a power cut. The encoder hangs in its first write while a picture comes every
// 100 ms: those of the first second wait, every later one is dropped (the one before it shows
// for its slots) while the oldest waits, and that is told once the queue moves again. The sound
// of that time is not dropped: it reaches the encoder while the picture waits.
TEST_F(WorkerBackPressure, PicturesWaitForAnEncoderThatIsBehindAtMostASecond) {
  constexpr int64_t kSlot = 333333;
  enc->videoWaitHooks = true;
  ASSERT_TRUE(startWithTheEncoderHeld());
  // The first one queued waits from 100 ms on: those up to 1100 ms are queued (11), the 35 after
  // them dropped.
  for (uint32_t i = 1; i <= 46; ++i) {
    clock.advanceMs(100);
    cap->push(idFrame(i), 2, 2, i * 3 * kSlot);
    mic->push(17640, i * 3 * kSlot);
    ASSERT_TRUE(eventually([&] { return worker->droppedVideoFrames() + queuedPictures() == int64_t(i); }))
        << "picture " << i;
  }
  EXPECT_EQ(queuedPictures(), 11);
  EXPECT_EQ(worker->droppedVideoFrames(), 35);
  EXPECT_FALSE(events.has(WorkerEventType::RecordingGap)) << "told while it still runs";
  ASSERT_TRUE(eventually([&] { return enc->audioWritesDone.load() == 46; }));
  EXPECT_EQ(worker->droppedAudioChunks(), 0);
  enc->videoGate.open();
  ASSERT_TRUE(eventually([&] { return queuedPictures() == 0; }));
  clock.advanceMs(100);
  cap->push(idFrame(47), 2, 2, 47 * 3 * kSlot);
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::RecordingGap); }));
  EXPECT_EQ(events.last().lostPictureMs, 35 * 1000 / 30);
  EXPECT_EQ(events.last().lostSoundMs, 0);
  worker->stop();
}

// An encoder that keeps each picture's time and is behind is given the newest picture queued,
// not every one: a picture that waited more than 250 ms with a newer one behind it is passed
// over (the one before goes on showing), so what the encoder holds stays short. A picture that
// waited for a late microphone is not.
TEST_F(WorkerBackPressure, AnEncoderBehindIsGivenTheNewestPicture) {
  constexpr int64_t kSlot = 333333;
  for (const bool soundWait : {false, true}) {
    SCOPED_TRACE(soundWait ? "waiting for sound" : "behind");
    cap = std::make_shared<FakeCaptureState>();
    enc = std::make_shared<FakeEncoderState>();
    events.clear();
    enc->keepsTimes = true;
    enc->videoWaitHooks = true;
    enc->waitingForSound = soundWait;
    enc->videoGate.close();
    cap->push(idFrame(0), 2, 2, 0);
    startWorker();
    ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1 && enc->soundWaitAsks.load() > 0; }));
    for (uint32_t i = 1; i <= 5; ++i) {
      clock.advanceMs(100);
      cap->push(idFrame(i), 2, 2, i * 3 * kSlot);
      ASSERT_TRUE(eventually([&] { return queuedPictures() == int64_t(i); }));
    }
    enc->waitingForSound = false;
    enc->videoGate.open();
    ASSERT_TRUE(eventually([&] { return queuedPictures() == 0 && ScreenRecordWorkerProbe::encoderIdle(*worker); }));
    std::vector<uint32_t> taken;
    for (uint32_t id : enc->ids())
      if (taken.empty() || taken.back() != id) taken.push_back(id);
    // Waited 400 and 300 ms: passed over; 200 and 100 ms, and the last one: given.
    EXPECT_EQ(taken, soundWait ? (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}) : (std::vector<uint32_t>{0, 3, 4, 5}));
    worker->stop();
    worker.reset();
  }
}

// The encoder waits for a microphone late with its first sound (so that sound plays at its time,
// not under silence): the pictures queued meanwhile are no backlog, nor are those behind them
// until the encoder has taken them, and none is dropped for time. Once the encoder is behind
// with its own work, pictures wait at most a second again.
TEST_F(WorkerBackPressure, PicturesWaitingForALateMicrophoneAreNotDroppedForTime) {
  constexpr int64_t kSlot = 333333;
  enc->videoWaitHooks = true;
  enc->waitingForSound = true;
  enc->videoGate.close();
  cap->push(idFrame(0), 2, 2, 0);
  startWorker();
  ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1 && enc->soundWaitAsks.load() > 0; }));
  uint32_t i = 0;
  // The next picture, 100 ms after the one before it; `taken` pictures are the encoder's.
  const auto nextPicture = [&](int64_t taken) {
    ++i;
    clock.advanceMs(100);
    cap->push(idFrame(i), 2, 2, i * 3 * kSlot);
    return eventually([&] { return worker->droppedVideoFrames() + queuedPictures() == int64_t(i) - taken; });
  };
  // Two seconds of waiting for the sound.
  while (i < 20) ASSERT_TRUE(nextPicture(0)) << "picture " << i;
  EXPECT_EQ(queuedPictures(), 20);
  // The sound has come, and the encoder has yet to take the pictures of its wait.
  enc->waitingForSound = false;
  const int asked = enc->soundWaitAsks.load();
  ASSERT_TRUE(eventually([&] { return enc->soundWaitAsks.load() >= asked + 2; }));
  while (i < 35) ASSERT_TRUE(nextPicture(0)) << "picture " << i;
  EXPECT_EQ(queuedPictures(), 35);
  EXPECT_EQ(worker->droppedVideoFrames(), 0);
  // It takes them; then it hangs in a picture's write, now behind with its own work.
  enc->videoGate.open();
  ASSERT_TRUE(eventually([&] { return queuedPictures() == 0 && ScreenRecordWorkerProbe::encoderIdle(*worker); }));
  enc->videoGate.close();
  ASSERT_TRUE(nextPicture(36));
  ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1; }));
  while (i < 51) ASSERT_TRUE(nextPicture(36)) << "picture " << i;
  EXPECT_EQ(queuedPictures(), 11);
  EXPECT_EQ(worker->droppedVideoFrames(), 4);
  enc->videoGate.open();
  worker->stop();
}

TEST_F(WorkerBackPressure, AudioQueueDropsCountsAndTellsWhatGoesOverItsBound) {
  // Over a minute of sound waits for an encoder that takes nothing (a disk that takes no
  // writes); only what goes past that is dropped. No picture was dropped meanwhile (the screen
  // did not change), so the sound's loss is told on its own: once the queue takes sound again,
  // and what is dropped after that at the stop.
  constexpr int kBlock = 256 * 1024;
  constexpr int64_t kBlockPts = int64_t(kBlock / 4) * 10'000'000 / 44100;
  constexpr int kFit = int(ScreenRecordWorker::kAudioQueueBytes / kBlock);
  static_assert(ScreenRecordWorker::kAudioQueueBytes / (44100 * 4) >= 60);
  enc->videoGate.close();
  cap->push(idFrame(1), 2, 2, 0);
  startWorker();
  ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1; }));
  for (int i = 0; i < kFit + 2; ++i) mic->push(kBlock, i * kBlockPts);
  ASSERT_TRUE(eventually([&] { return worker->droppedAudioChunks() == 2; }));
  EXPECT_FALSE(events.has(WorkerEventType::RecordingGap)) << "told while it still runs";
  enc->videoGate.open();
  ASSERT_TRUE(eventually([&] { return ScreenRecordWorkerProbe::queued(*worker) == 0; }));
  mic->push(kBlock, (kFit + 2) * kBlockPts);
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::RecordingGap); }));
  const WorkerEventData gap = events.last();
  EXPECT_EQ(gap.lostPictureMs, 0);
  EXPECT_EQ(gap.lostSoundMs, 2 * kBlock * 1000LL / (44100 * 4));
  EXPECT_EQ(gap.gapAtMs, kFit * kBlockPts / 10000);

  // A few sample frames dropped just before the stop are told too, as a millisecond.
  enc->videoGate.close();
  cap->push(idFrame(2), 2, 2, 2 * kSec);
  ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1; }));
  for (int i = 0; i < kFit; ++i) mic->push(kBlock, (kFit + 3 + i) * kBlockPts);
  mic->push(16, (2 * kFit + 3) * kBlockPts);
  ASSERT_TRUE(eventually([&] { return worker->droppedAudioChunks() == 3; }));
  enc->videoGate.open();
  worker->stop();
  EXPECT_EQ(enc->audioWritesDone.load(), 2 * kFit + 1);
  EXPECT_EQ(events.summary(), "Started Gap Gap ChunkReady0F Complete");
  int64_t toldMs = 0;
  for (const WorkerEventData& e : events.all())
    if (e.type == WorkerEventType::RecordingGap) toldMs = e.lostSoundMs;
  EXPECT_EQ(toldMs, 1);
}

TEST_F(WorkerBackPressure, ALongRunOfDroppedPicturesAndSoundIsTold) {
  // The encoder takes nothing for a while: the queue fills, 60 pictures (2 s) and 4 sound blocks
  // past the sound's bound are dropped. Once pictures are queued again, that is told once, with
  // where in the recording it began.
  constexpr int kBlock = 256 * 1024;
  constexpr int kFit = int(ScreenRecordWorker::kAudioQueueBytes / kBlock);
  constexpr int64_t kSlot = 333333;
  ASSERT_TRUE(startWithTheEncoderHeld());
  for (int i = 1; i <= 45 + 60; ++i) cap->push(idFrame(i), 2, 2, i * kSlot);
  ASSERT_TRUE(eventually([&] { return worker->droppedVideoFrames() == 60; }));
  for (int i = 0; i < kFit + 4; ++i) mic->push(kBlock, i);
  ASSERT_TRUE(eventually([&] { return worker->droppedAudioChunks() == 4; }));
  EXPECT_FALSE(events.has(WorkerEventType::RecordingGap)) << "told while it still runs";
  enc->videoGate.open();
  ASSERT_TRUE(eventually([&] { return ScreenRecordWorkerProbe::queued(*worker) == 0; }));
  cap->push(idFrame(106), 2, 2, 106 * kSlot);
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::RecordingGap); }));
  const WorkerEventData gap = events.last();
  EXPECT_EQ(gap.lostPictureMs, 2000);
  EXPECT_EQ(gap.lostSoundMs, 4 * kBlock * 1000LL / (44100 * 4));
  // The first picture dropped was read at 46 slots (and is placed half a slot on).
  EXPECT_NEAR(double(gap.gapAtMs), (46 * kSlot + kSlot / 2) / 10000.0, 1.0);
  worker->stop();
  EXPECT_EQ(events.summary(), "Started Gap ChunkReady0F Complete");
}

// An encoder that stays behind drops a few pictures at a time, none of those runs a second long:
// they add up, and a second of them is told, no more often than every 10 s of recording (the
// rest at the stop), so the app hears of them without being flooded.
TEST_F(WorkerBackPressure, ShortRunsOfDroppedPicturesAddUpToATold) {
  constexpr int64_t kSlot = 333333;
  ASSERT_TRUE(startWithTheEncoderHeld());
  const int queueCap = worker->videoQueueCap();
  uint32_t id = 1;
  // The encoder hangs in a picture's write while the queue fills and 10 more are dropped; then
  // it takes them all, and the next picture ends the run.
  const auto runOfTenDropped = [&](int64_t droppedBefore) {
    for (int k = 0; k < queueCap + 10; ++k, ++id) cap->push(idFrame(id), 2, 2, int64_t(id) * kSlot);
    if (!eventually([&] { return worker->droppedVideoFrames() == droppedBefore + 10; })) return false;
    enc->videoGate.open();
    if (!eventually([&] { return queuedPictures() == 0 && ScreenRecordWorkerProbe::encoderIdle(*worker); }))
      return false;
    enc->videoGate.close();
    cap->push(idFrame(id), 2, 2, int64_t(id) * kSlot);
    ++id;
    return eventually([&] { return enc->videoGate.waiting() == 1; });
  };
  const int64_t firstDropped = queueCap + 1;
  ASSERT_TRUE(runOfTenDropped(0));
  ASSERT_TRUE(runOfTenDropped(10));
  EXPECT_FALSE(events.has(WorkerEventType::RecordingGap)) << "told before a second was lost";
  ASSERT_TRUE(runOfTenDropped(20));
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::RecordingGap); }));
  const WorkerEventData gap = events.last();
  EXPECT_EQ(gap.lostPictureMs, 1000);
  EXPECT_EQ(gap.lostSoundMs, 0);
  EXPECT_NEAR(double(gap.gapAtMs), (firstDropped * kSlot + kSlot / 2) / 10000.0, 1.0);
  // Another second of them, the last run less than 10 s of recording after the one that was
  // told (each run spans 56 slots, under 2 s), waits for the stop.
  for (int64_t dropped = 30; dropped < 60; dropped += 10) ASSERT_TRUE(runOfTenDropped(dropped));
  EXPECT_EQ(events.summary(), "Started Gap");
  enc->videoGate.open();
  worker->stop();
  EXPECT_EQ(events.summary(), "Started Gap Gap ChunkReady0F Complete");
  EXPECT_EQ(events.all()[2].lostPictureMs, 1000);
}

TEST_F(WorkerBackPressure, AudioWriterBacklogDropsLeaveAPlacedGap) {
  constexpr int64_t kMebibytePts = 1024 * 1024 / 4 * 10'000'000LL / 44100;  // ~5.9 s of sound
  constexpr int kWaiting = int(ScreenRecordWorker::kAudioWriteQueueBytes / (1024 * 1024));
  startWorker();
  enc->audioGate.close();
  audio(1024 * 1024, 0);
  ASSERT_TRUE(eventually([&] { return enc->audioGate.waiting() == 1; }));
  for (int i = 1; i <= kWaiting + 1; ++i) audio(1024 * 1024, i * kMebibytePts);
  // One block is in the writer's hands, the writer's bound of them wait, the next is dropped.
  ASSERT_TRUE(eventually([&] { return worker->droppedAudioWrites() == 1; }));
  enc->audioGate.open();
  ASSERT_TRUE(eventually([&] { return enc->audioWritesDone.load() == kWaiting + 1; }));
  audio(4096, (kWaiting + 2) * kMebibytePts);
  ASSERT_TRUE(eventually([&] { return enc->audioWritesDone.load() == kWaiting + 2; }));
  std::lock_guard lock(enc->m);
  // The block after the dropped one keeps its own time: the encoder puts silence before it.
  std::vector<int64_t> expected;
  for (int i = 0; i <= kWaiting; ++i) expected.push_back(i * kMebibytePts);
  expected.push_back((kWaiting + 2) * kMebibytePts);
  EXPECT_EQ(enc->audioPts, expected);
  EXPECT_EQ(enc->audioWrites.back(), 4096u);
}

TEST_F(WorkerBackPressure, SoundBehindAWaitingPictureReachesTheEncoderUpToTheCut) {
  // The encoder may need sound before it takes a picture: while a picture waits, the sound
  // queued behind it still goes to the encoder, but never sound of the next chunk.
  constexpr int64_t kMs = 10000;
  params.chunkDurationMs = 1000;
  enc->videoWaitHooks = true;
  startWorker();
  enc->videoGate.close();
  video(1, 0);
  ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1; }));
  video(2, 33 * kMs);
  audio(400, 100 * kMs);
  audio(404, 500 * kMs);
  video(3, 66 * kMs);
  audio(408, 900 * kMs);
  audio(412, 1000 * kMs);  // cuts the chunk, and is the next one's first sound
  audio(416, 1100 * kMs);
  ASSERT_TRUE(eventually([&] { return enc->audioWritesDone.load() == 3; }));
  EXPECT_EQ(enc->written(), 0u);  // the first picture still waits
  enc->videoGate.open();
  settle();
  stopAt(1200);
  EXPECT_EQ(events.summary(), "Started ChunkReady0 ChunkReady1F Complete");
  std::lock_guard lock(enc->m);
  EXPECT_EQ(enc->audioWrites, (std::vector<size_t>{400, 404, 408, 412, 416}));
  const std::string first = (dir / "active" / "chunk_000.mp4").string();
  const std::string second = (dir / "active" / "chunk_001.mp4").string();
  EXPECT_EQ(enc->audioPaths, (std::vector<std::string>{first, first, first, second, second}));
  // Each block goes with its place in its own chunk.
  EXPECT_EQ(enc->audioPts, (std::vector<int64_t>{100 * kMs, 500 * kMs, 900 * kMs, 0, 100 * kMs}));
}

TEST_F(WorkerBackPressure, FinalizeGivesUpOnQueuedAudio) {
  options.audioDrainTimeout = std::chrono::milliseconds(100);
  startWorker();
  // The write in flight is bounded (as the driver bounds its writes); the queue behind it is
  // abandoned once the drain's time is up.
  enc->audioGateLimit = std::chrono::milliseconds(600);
  enc->audioGate.close();
  for (int i = 0; i < 5; ++i) audio(4096, i);
  ASSERT_TRUE(eventually([&] { return enc->audioGate.waiting() == 1; }));
  stopAt(1000);
  EXPECT_EQ(events.summary(), "Started ChunkReady0F Complete");
  EXPECT_EQ(enc->audioWritesDone.load(), 1);
  EXPECT_EQ(enc->finalizes.load(), 1);
}

// A worker whose encoder hangs in its first video write; stop() gives up on it after the
// (shortened) wait and detaches it.
class WorkerStall : public WorkerFixture {
 protected:
  void stopWithTheEncoderHung() {
    options.encoderWait = std::chrono::milliseconds(200);
    enc->videoGate.close();
    cap->push(idFrame(1), 2, 2, 0);
    startWorker();
    ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1; }));
    worker->stop();
    ASSERT_TRUE(worker->encoderDetached());
    EXPECT_FALSE(worker->encoderFinished());
    EXPECT_EQ(events.summary(), "Started Error100");
    EXPECT_EQ(events.last().reason, "Encoder thread timeout");
  }
};

// The encoder stops taking pictures while the microphone goes on: the app hears of it at once,
// and the sound the stuck encoder swallowed goes again, in its place, to the encoder that
// replaces it, with the picture it would not take.
TEST_F(WorkerStall, TheSoundAndPicturesOfAStallGoToTheNextEncoder) {
  constexpr int64_t kMs = 10000;
  enc->videoWaitHooks = true;
  enc->stallAtVideoWrite = 2;
  startWorker();
  video(1, 0);
  ASSERT_TRUE(eventually([&] { return enc->written() == 1; }));
  enc->videoGate.close();
  video(2, 333 * kMs);  // its slots' pictures are not taken
  ASSERT_TRUE(eventually([&] { return enc->videoGate.waiting() == 1; }));
  audio(400, 400 * kMs);
  audio(404, 500 * kMs);
  ASSERT_TRUE(eventually([&] { return enc->audioWritesDone.load() == 2; }));
  enc->videoGate.open();
  ASSERT_TRUE(eventually([&] { return events.summary() == "Started Stalled0"; }));
  video(3, 666 * kMs);
  ASSERT_TRUE(eventually([&] { return enc->audioWritesDone.load() == 4 && enc->written() >= 11; }));
  stopAt(1000);
  EXPECT_EQ(events.summary(), "Started Stalled0 ChunkReady0 ChunkReady1F Complete");
  const std::string first = (dir / "active" / "chunk_000.mp4").string();
  const std::string second = (dir / "active" / "chunk_001.mp4").string();
  std::lock_guard lock(enc->m);
  EXPECT_EQ(enc->audioPaths, (std::vector<std::string>{first, first, second, second}));
  // The next chunk starts at the picture that was not taken.
  EXPECT_EQ(enc->audioPts, (std::vector<int64_t>{400 * kMs, 500 * kMs, 67 * kMs, 167 * kMs}));
  EXPECT_EQ(enc->audioWrites, (std::vector<size_t>{400, 404, 400, 404}));
  ASSERT_GE(enc->videoIds.size(), 11u);
  EXPECT_EQ(enc->videoIds[1], 2u);   // the new chunk opens with the picture not taken
  EXPECT_EQ(enc->videoIds[10], 3u);  // and goes on with the next one at its time
}

TEST_F(WorkerStall, HungEncoderIsDetachedAfterTheWait) {
  stopWithTheEncoderHung();
  enc->videoGate.open();
  ASSERT_TRUE(eventually([&] { return worker->encoderFinished(); }));
  // The late encoder still finishes the chunk; the controller decides what to do with it.
  EXPECT_EQ(events.summary(), "Started Error100 ChunkReady0F Complete");
}

TEST_F(WorkerStall, AbortEndsTheHungEncoderWithoutAChunk) {
  stopWithTheEncoderHung();
  worker->abortEncoder();
  ASSERT_TRUE(eventually([&] { return worker->encoderFinished(); }));
  EXPECT_EQ(enc->aborts.load(), 1);
  // Nothing more reaches the encoder, and the unfinished chunk is not announced.
  EXPECT_EQ(enc->finalizes.load(), 0);
  EXPECT_EQ(events.summary(), "Started Error100 Error100");
  EXPECT_EQ(events.last().reason, "Finalize failed");
}

TEST_F(WorkerTimeline, BlackScreenReportedOnceAfterSevenSamples) {
  std::atomic<int> reports{0};
  std::string sentId;
  options.detectorPeriod = std::chrono::seconds(2);
  options.reportSender = [&](std::string, std::string id, std::string) {
    sentId = id;
    ++reports;
  };
  params.reportUrl = "https://reports.example/black";
  params.responseId = "resp-7";
  cap->width = 64;
  cap->height = 64;
  startWorker();
  // Black in either layout counts: BGRA zeros, and YUV 4:2:0 black (luma 16, neutral chroma).
  std::vector<uint8_t> yuvBlack(64 * 64 * 3 / 2, 128);
  std::fill_n(yuvBlack.begin(), 64 * 64, 16);
  for (int i = 1; i <= 9; ++i) {
    clock.advanceMs(2000);
    if (i % 2 == 0) {
      cap->push(yuvBlack, 64, 64, i * 2 * kSec, PixelFormat::I420);
    } else {
      cap->push(std::vector<uint8_t>(64 * 64 * 4, 0), 64, 64, i * 2 * kSec);
    }
    ASSERT_TRUE(eventually([&] { return ScreenRecordWorkerProbe::done(*worker) >= i; }));
    EXPECT_EQ(reports.load(), i >= 7 ? 1 : 0) << "sample " << i;
  }
  EXPECT_EQ(sentId, "resp-7");
}

// A game loads every core while it is recorded: the capture thread, and the threads it starts
// (the encoder thread among them), run above the encoder's ffmpeg where the user may raise them,
// so that ffmpeg's many threads do not take turns with the few that read and hand on the
// pictures; elsewhere they run as the process does.
TEST_F(WorkerSetUp, ThePicturesThreadsRankAboveTheEncodersChildren) {
  const auto niceHere = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); };
  const int own = niceHere();
  const int wanted = FFmpegEncoder::kChildPriority.nice - 5;
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NICE, &limit);
  // The privilege, or a nice limit that reaches it (nice values down to 20 - limit).
  const bool mayRaise = ::geteuid() == 0 || limit.rlim_cur == RLIM_INFINITY ||
                        limit.rlim_cur >= static_cast<rlim_t>(20 - wanted) || own <= wanted;
  std::atomic<int> captureNice{100}, encoderNice{100};
  cap->onInit = [&] { captureNice = niceHere(); };
  // The last chunk is finished on the encoder thread.
  enc->onFinalize[1] = [&](const std::string&) { encoderNice = niceHere(); };
  startWorker();
  ASSERT_TRUE(eventually([&] { return cap->acquires.load() > 5; }));
  worker->stop();
  EXPECT_EQ(events.summary(), "Started ChunkReady0F Complete");
  EXPECT_EQ(captureNice.load(), mayRaise ? wanted : own);
  EXPECT_EQ(encoderNice.load(), mayRaise ? wanted : own);
  if (mayRaise) {
    EXPECT_LT(captureNice.load(), FFmpegEncoder::kChildPriority.nice);
  }
}
