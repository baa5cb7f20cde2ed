/*
 * Drives the recorder through its public calls, with fake workers, overlay and warning window
 * supplied by a rig, and checks which effects reach them. A typical test starts a session, fires
 * events or overlay actions through the fakes, then compares counters in a shared ledger, lines in
 * the log and the recorder's own state. The counters outlive the objects they describe, so
 * destruction can be checked as well. Much of the code is about how a session ends: a normal stop,
 * a worker that ends by itself, a worker that outlives its stop and is parked, and a shutdown.
 */
#include "windows/vorla_recorder/vorla_recorder.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fakes.h"

namespace {

RecordingParams Params(const std::string& responseId = "812") {
  RecordingParams params;
  params.responseId = responseId;
  params.reqId = "77";
  return params;
}

// Polls up to 5000 times with a sleep of at least 1 ms, so a condition that never holds fails
// after five seconds or more. `done` is called once more after the loop and must bear repeated
// calls. The fatal assertion returns from this helper only, not from the test that called it.
void WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done());
}

}  // namespace

TEST(VorlaRecorder, StartFillsPathsWritesMetaAndShowsOverlay) {
  FakeRecorderRig rig;
  rig.recorder->startScreenRecording(Params("812"));
  ASSERT_EQ(rig.count(&FakeLedger::starts), 1);
  const RecordingParams& started = rig.ledger->params[0];
  // The caller supplied only the two ids; the folders and the first chunk's name come from the
  // recorder, built from response id 812. The folders end in a slash, and the metadata goes to
  // their common parent.
  EXPECT_EQ(started.activeDir, u"/tmp/sessions/812/active/");
  EXPECT_EQ(started.uploadQueueDir, u"/tmp/sessions/812/upload_queue/");
  EXPECT_EQ(started.outputPath, u"/tmp/sessions/812/active/chunk_000.mp4");
  ASSERT_EQ(rig.metaDirs.size(), 1u);
  EXPECT_EQ(rig.metaDirs[0], u"/tmp/sessions/812/");
  EXPECT_EQ(rig.count(&FakeLedger::overlayShows), 1);
  EXPECT_TRUE(rig.recorder->isRecording());
}

TEST(VorlaRecorder, ReentrantStartsAndStopsAreIgnored) {
  FakeRecorderRig rig;
  // The log checks below expect exactly one occurrence, so lines written earlier must be gone
  // first.
  ClearLog();
  rig.recorder->startScreenRecording(Params());
  rig.recorder->startScreenRecording(Params());
  EXPECT_EQ(rig.count(&FakeLedger::workersMade), 1);
  EXPECT_EQ(CountOccurrences(ReadLog(), "startScreenRecording ignored — already recording"), 1);

  // A stop that blocks in the worker: a start and a second stop meanwhile are both ignored.
  FakeWorker* worker = rig.worker(0);
  // Has to be set before the thread starts, or the stop could run through without blocking.
  worker->holdStop = true;
  std::thread stopper([&] { rig.recorder->stopScreenRecording(); });
  // The calls below must find the stop already inside the worker. If this thread's own stop got
  // there first, it would block in the held worker and never reach `releaseStop`.
  WaitFor([&] { return worker->stopEntered.load(); });
  rig.recorder->startScreenRecording(Params());
  rig.recorder->stopScreenRecording();
  worker->releaseStop();
  stopper.join();

  // Read only after the join, when the stopping thread has written its last line and dropped its
  // worker.
  std::string log = ReadLog();
  EXPECT_EQ(CountOccurrences(log, "startScreenRecording ignored — a stop is still in progress"), 1);
  EXPECT_EQ(CountOccurrences(log, "stopScreenRecording ignored — stop already in progress"), 1);
  EXPECT_EQ(rig.count(&FakeLedger::workersMade), 1);
  EXPECT_EQ(rig.count(&FakeLedger::stops), 1);
  EXPECT_EQ(rig.count(&FakeLedger::workersDestroyed), 1);
  EXPECT_FALSE(rig.recorder->isRecording());

  // The stop is over: a new start goes through.
  rig.recorder->startScreenRecording(Params());
  EXPECT_EQ(rig.count(&FakeLedger::workersMade), 2);
}

TEST(VorlaRecorder, DetachedWorkerIsParkedUntilItsEncoderFinishes) {
  FakeRecorderRig rig;
  ClearLog();
  rig.recorder->startScreenRecording(Params());
  FakeWorker* first = rig.worker(0);
  // Runs inside the worker's stop and leaves it as one whose encoder thread is still busy when the
  // stop returns.
  first->onStop = [](FakeWorker& w) {
    w.detached = true;
    w.finished = false;
  };
  rig.recorder->stopScreenRecording();
  EXPECT_EQ(rig.count(&FakeLedger::workersDestroyed), 0);
  EXPECT_NE(ReadLog().find("parking it instead of destroying"), std::string::npos);

  // A start while the encoder still runs keeps it parked.
  rig.recorder->startScreenRecording(Params());
  EXPECT_EQ(rig.count(&FakeLedger::workersDestroyed), 0);

  // Once it has finished, the next stop reaps it along with the stopped worker.
  first->finished = true;
  // `first` is destroyed in this call and must not be used afterwards.
  rig.recorder->stopScreenRecording();
  EXPECT_EQ(rig.count(&FakeLedger::workersDestroyed), 2);
  EXPECT_EQ(CountOccurrences(ReadLog(), "reaped a parked worker (encoder thread finished)"), 1);
}

TEST(VorlaRecorder, PauseAndResumeOnlyChangeARunningSession) {
  struct Step {
    const char* action;
    // Running totals after the action, not the change it makes: `overlay-pause` expects 2 pauses
    // because the earlier `pause` already counted one.
    int pauses, resumes;
  };
  FakeRecorderRig rig;
  auto run = [&](const std::string& action) {
    if (action == "pause") rig.recorder->pauseScreenRecording();
    if (action == "resume") rig.recorder->resumeScreenRecording();
    if (action == "start") rig.recorder->startScreenRecording(Params());
    if (action == "stop") rig.recorder->stopScreenRecording();
    // The overlay exists only from a start on, so overlay steps must come between `start` and
    // `stop` in the table.
    if (action == "overlay-resume") rig.overlay()->action(OverlayAction::Resume);
    if (action == "overlay-pause") rig.overlay()->action(OverlayAction::Pause);
  };
  const Step steps[] = {
      {"pause", 0, 0},          {"resume", 0, 0},  // nothing recording
      {"start", 0, 0},          {"resume", 0, 0},  // resume while running
      {"pause", 1, 0},          {"pause", 1, 0},   // pause twice
      {"overlay-resume", 1, 1}, {"overlay-resume", 1, 1}, {"overlay-pause", 2, 1},
      {"stop", 2, 1},           {"resume", 2, 1},  // after the stop
  };
  for (const auto& step : steps) {
    run(step.action);
    SCOPED_TRACE(step.action);
    EXPECT_EQ(rig.count(&FakeLedger::pauses), step.pauses);
    EXPECT_EQ(rig.count(&FakeLedger::resumes), step.resumes);
  }
  // One entry for each real change: pause, resume from the overlay, pause from the overlay.
  // Ignored steps, the start and the stop add none.
  EXPECT_EQ(rig.ledger->overlayPaused, (std::vector<bool>{true, false, true}));
}

TEST(VorlaRecorder, HeadphoneWarningPausesOnceAndHidingKeepsThePause) {
  FakeRecorderRig rig;
  rig.recorder->startScreenRecording(Params());
  int uploads = 0;
  rig.recorder->showHeadphoneWarning(
      "mic-1", [&] { ++uploads; }, [] {});
  // The session is already paused and the warning exists, so the second call adds neither a pause
  // nor a window, just another show.
  rig.recorder->showHeadphoneWarning(
      "mic-1", [&] { ++uploads; }, [] {});
  EXPECT_EQ(rig.count(&FakeLedger::pauses), 1);
  EXPECT_EQ(rig.count(&FakeLedger::warningsMade), 1);
  EXPECT_EQ(rig.count(&FakeLedger::warningShows), 2);  // shown again: a fresh countdown
  EXPECT_EQ(rig.warning()->endpointId, "mic-1");
  rig.warning()->upload();
  EXPECT_EQ(uploads, 1);

  rig.recorder->hideHeadphoneWarning();
  EXPECT_EQ(rig.count(&FakeLedger::warningCloses), 1);
  // Closing the warning does not resume the recording; that takes the explicit call below.
  EXPECT_EQ(rig.count(&FakeLedger::resumes), 0);
  rig.recorder->resumeScreenRecording();
  EXPECT_EQ(rig.count(&FakeLedger::resumes), 1);
}

TEST(VorlaRecorder, WorkerEndClearsFlagsBeforeTheEventAndStopThenKeepsTheWorker) {
  FakeRecorderRig rig;
  std::vector<std::pair<WorkerEventType, bool>> seen;  // type, isRecording when passed on
  // Asks the recorder from within the callback, so each entry holds the state a listener would see
  // while handling that event.
  rig.recorder->setEventCallback([&](WorkerEventData e) { seen.emplace_back(e.type, rig.recorder->isRecording()); });
  rig.recorder->startScreenRecording(Params());
  rig.worker(0)->fire(WorkerEventType::Started);
  WorkerEventData error;
  error.type = WorkerEventType::Error;
  error.errorCode = 38;
  error.reason = "WGC init failed hr=0x80004005";
  ClearLog();
  rig.worker(0)->fire(error);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].second);
  EXPECT_EQ(seen[1].first, WorkerEventType::Error);
  EXPECT_FALSE(seen[1].second);
  EXPECT_NE(ReadLog().find("onWorkerEvent: Error reason=WGC init failed hr=0x80004005"), std::string::npos);
  EXPECT_EQ(rig.count(&FakeLedger::overlaysDestroyed), 0);  // the overlay stays until stop

  rig.recorder->stopScreenRecording();
  EXPECT_NE(ReadLog().find("overlay/timer cleaned up (worker already done)"), std::string::npos);
  // The worker ended by itself, so this stop has only the overlay to remove. The worker object
  // stays until the next start, which takes the destroyed count from 0 to 1.
  EXPECT_EQ(rig.count(&FakeLedger::stops), 0);
  EXPECT_EQ(rig.count(&FakeLedger::overlaysDestroyed), 1);
  EXPECT_EQ(rig.count(&FakeLedger::workersDestroyed), 0);
  rig.recorder->startScreenRecording(Params());
  EXPECT_EQ(rig.count(&FakeLedger::workersDestroyed), 1);
}

TEST(VorlaRecorder, LateEventsOfAParkedWorkerDoNotTouchTheNextSession) {
  FakeRecorderRig rig;
  std::vector<WorkerEventType> seen;
  rig.recorder->setEventCallback([&](WorkerEventData e) { seen.push_back(e.type); });
  rig.recorder->startScreenRecording(Params());
  FakeWorker* parked = rig.worker(0);
  parked->onStop = [](FakeWorker& w) {
    w.detached = true;
    w.finished = false;
    WorkerEventData timeout;
    timeout.type = WorkerEventType::Error;
    timeout.errorCode = 100;
    timeout.reason = "Encoder thread timeout";
    w.fire(timeout);  // raised while the stop runs: still this session's
  };
  rig.recorder->stopScreenRecording();
  rig.recorder->startScreenRecording(Params());
  // Drops what the first session reported, including the timeout raised during its stop, so that
  // only late events are compared below.
  seen.clear();

  WorkerEventData chunk;
  chunk.type = WorkerEventType::ChunkReady;
  chunk.isFinal = true;
  parked->fire(chunk);
  WorkerEventData complete;
  complete.type = WorkerEventType::Complete;
  parked->fire(complete);

  // The parked worker's chunk is still passed on, but its `Complete` is held back, as it would
  // otherwise end the session that runs now.
  EXPECT_EQ(seen, std::vector<WorkerEventType>{WorkerEventType::ChunkReady});
  EXPECT_TRUE(rig.recorder->isRecording());
  rig.recorder->stopScreenRecording();
  // One stop for the parked worker and one for the running one. Had the late `Complete` cleared
  // the recording state, the second stop would have skipped the worker and left the count at 1.
  EXPECT_EQ(rig.count(&FakeLedger::stops), 2);  // the running worker really is stopped
}

TEST(VorlaRecorder, ShutdownStopsTheSessionAndLeaksOnlyAHungParkedWorker) {
  FakeRecorderRig rig;
  auto park = [](FakeWorker& w) {
    w.detached = true;
    w.finished = false;
  };
  rig.recorder->startScreenRecording(Params());
  rig.worker(0)->onStop = park;  // hangs for good
  rig.recorder->stopScreenRecording();
  rig.recorder->startScreenRecording(Params());
  rig.worker(1)->onStop = park;
  // Must be set before the shutdown, which aborts both workers: the first stays unfinished, this
  // one finishes and can be destroyed.
  rig.worker(1)->finishOnAbort = true;  // ends once its encoder is killed

  rig.recorder->shutdown();
  EXPECT_FALSE(rig.recorder->isRecording());
  // One from the explicit stop of the first worker, one from the shutdown stopping the second.
  EXPECT_EQ(rig.count(&FakeLedger::stops), 2);
  EXPECT_EQ(rig.count(&FakeLedger::aborts), 2);
  EXPECT_EQ(rig.count(&FakeLedger::overlaysDestroyed), 2);
  EXPECT_EQ(rig.count(&FakeLedger::workersDestroyed), 1);
  rig.recorder.reset();
  EXPECT_EQ(rig.count(&FakeLedger::workersDestroyed), 1);  // the hung one is never destroyed
}

TEST(VorlaRecorder, StopFromTheOverlaysOwnCallbackDestroysIt) {
  FakeRecorderRig rig;
  rig.recorder->startScreenRecording(Params());
  FakeOverlay* overlay = rig.overlay();
  auto action = overlay->action;  // the window moves its callback out before running it
  // The stop destroys the overlay along with its stored callback, so the call runs from the local
  // copy. `overlay` is dangling from here on.
  action(OverlayAction::Stop);
  EXPECT_EQ(rig.count(&FakeLedger::overlaysDestroyed), 1);
  EXPECT_EQ(rig.count(&FakeLedger::stops), 1);
  EXPECT_FALSE(rig.recorder->isRecording());
}

TEST(VorlaRecorder, WindowActionsRunThroughTheActionRunner) {
  FakeRecorderRig rig;
  std::vector<std::function<void()>> posted;
  // Only queues the action, which shows that the overlay's stop does nothing until the runner
  // executes it.
  rig.recorder->setWindowActionRunner([&](std::function<void()> a) { posted.push_back(std::move(a)); });
  rig.recorder->startScreenRecording(Params());
  rig.overlay()->action(OverlayAction::Stop);
  EXPECT_TRUE(rig.recorder->isRecording());
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_FALSE(rig.recorder->isRecording());
}

TEST(VorlaRecorder, OverlayTasksAndVisibilityNeedAnOverlay) {
  FakeRecorderRig rig;
  rig.recorder->setOverlayTasks({{1, u"a", false}}, nullptr);
  rig.recorder->setOverlayVisible(false);
  EXPECT_TRUE(rig.ledger->overlayTasks.empty());
  rig.recorder->startScreenRecording(Params());
  rig.recorder->setOverlayTasks({{1, u"a", false}, {2, u"b", true}}, nullptr);
  rig.recorder->setOverlayVisible(false);
  // The call made before the start was dropped, not saved for later: replaying it would give two
  // entries here.
  ASSERT_EQ(rig.ledger->overlayTasks.size(), 1u);
  EXPECT_EQ(rig.ledger->overlayTasks[0].size(), 2u);
  EXPECT_EQ(rig.ledger->overlayVisible, std::vector<bool>{false});
  rig.recorder->stopScreenRecording();
  rig.recorder->setOverlayTasks({{3, u"c", false}}, nullptr);
  EXPECT_EQ(rig.ledger->overlayTasks.size(), 1u);
}

// The screen is kept awake from the start of a recording, through a pause, until it ends in
// any way: the tester's stop, the worker's own end, or the program's shutdown. A late event of
// a parked worker does not release the hold of the recording that runs now.
TEST(VorlaRecorder, ScreenStaysAwakeExactlyWhileARecordingRuns) {
  FakeRecorderRig rig;
  EXPECT_EQ(rig.count(&FakeLedger::awakeHeld), 0);
  rig.recorder->startScreenRecording(Params());
  EXPECT_EQ(rig.count(&FakeLedger::awakeHeld), 1);
  rig.recorder->pauseScreenRecording();
  EXPECT_EQ(rig.count(&FakeLedger::awakeHeld), 1);
  rig.recorder->stopScreenRecording();
  EXPECT_EQ(rig.count(&FakeLedger::awakeHeld), 0);

  for (const WorkerEventType end : {WorkerEventType::Error, WorkerEventType::Complete}) {
    rig.recorder->startScreenRecording(Params());
    // The rig's list grows with each start, so the last entry is the current session's worker.
    FakeWorker* worker = rig.worker(rig.workers.size() - 1);
    EXPECT_EQ(rig.count(&FakeLedger::awakeHeld), 1);
    worker->fire(end);
    // The hold is released by the worker's event itself, before the stop below.
    EXPECT_EQ(rig.count(&FakeLedger::awakeHeld), 0);
    rig.recorder->stopScreenRecording();
  }

  rig.recorder->startScreenRecording(Params());
  FakeWorker* parked = rig.worker(rig.workers.size() - 1);
  parked->onStop = [](FakeWorker& w) {
    w.detached = true;
    w.finished = false;
  };
  rig.recorder->stopScreenRecording();
  rig.recorder->startScreenRecording(Params());
  parked->fire(WorkerEventType::Complete);
  // Still the second recording's hold; the parked worker's own was released at its stop.
  EXPECT_EQ(rig.count(&FakeLedger::awakeHeld), 1);

  rig.recorder->shutdown();
  EXPECT_EQ(rig.count(&FakeLedger::awakeHeld), 0);
  // Total holds taken, one per start: the first recording, two in the loop, the parked one and the
  // one ended by the shutdown.
  EXPECT_EQ(rig.count(&FakeLedger::awakeTaken), 5);
}
