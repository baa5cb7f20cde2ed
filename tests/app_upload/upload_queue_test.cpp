#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/services/upload/upload_support.h"
#include "app_upload/support/upload_fixture.h"

using namespace std::chrono_literals;
using testing_support::await;

namespace {

class UploadQueue : public testing_support::UploadFixture {};

TEST_F(UploadQueue, ProcessesEachPathOnceAndOneAtATime) {
  const auto a = chunk("chunk_000.mp4"), b = chunk("chunk_001.mp4");
  queue(entry(a, "g/ada/a.mp4"));
  service->enqueue(entry(a, "g/ada/a.mp4"));  // queued already
  queue(entry(b, "g/ada/b.mp4"));
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_TRUE(service->isActive(a));
  EXPECT_TRUE(service->isProcessing());
  service->enqueue(entry(a, "g/ada/a.mp4"));  // active: nothing
  EXPECT_EQ(service->queuedCount(), 1u);
  EXPECT_EQ(stored(b)["queueState"], "queued");

  storage->last().succeed();
  ASSERT_TRUE(until(
      [&] { return sawUpdate([&](auto& u) { return u.path == a && u.state == UploadState::uploadCompleted; }); }));
  EXPECT_EQ(storage->uploads.size(), 1u) << "the next entry waits for the submission";
  clock.advance(2s);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 2; }));
  EXPECT_EQ(storage->last().path, b);
  storage->last().succeed();
  ASSERT_TRUE(until(
      [&] { return sawUpdate([&](auto& u) { return u.path == b && u.state == UploadState::uploadCompleted; }); }));
  clock.advance(2s);
  ASSERT_TRUE(until([&] { return submitted(2) && !service->isProcessing(); }));
  EXPECT_EQ(repo->submissions[0].stub, "g/ada/a.mp4");
  EXPECT_EQ(repo->submissions[1].stub, "g/ada/b.mp4");
}

// Every attempt fails: three attempts 3 s apart, then "paused" and a re-queue after 30 s,
// 120 s, 300 s and 300 s again.
TEST_F(UploadQueue, RequeuesAPausedPathWithBackOff) {
  const auto a = chunk("chunk_003.mp4");
  queue(entry(a, "g/ada/chunk_003.mp4"));
  std::vector<std::chrono::milliseconds> pausedAt, restartedAt;
  for (int round = 0; round < 4; ++round) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const size_t n = round * 3 + attempt + 1;
      ASSERT_TRUE(until([&] { return storage->uploads.size() == n; })) << round << "/" << attempt;
      if (attempt == 0) restartedAt.push_back(clock.now());
      storage->last().failStorage();
      ASSERT_TRUE(until([&] { return count("Storage exception during upload") == n; }));
      EXPECT_EQ(last("Storage exception during upload")->props["retry_count"], attempt + 1);
      clock.advance(3s);
    }
    ASSERT_TRUE(until([&] { return toasts.size() == size_t(round + 1); }));
    EXPECT_EQ(toasts.back(), "Upload failed for chunk_003.mp4");
    ASSERT_TRUE(until([&] { return stored(a)["queueState"] == "paused" && !service->isProcessing(); }));
    EXPECT_EQ(updates.back().state, UploadState::uploadFailed);
    pausedAt.push_back(clock.now());
    EXPECT_FALSE(service->isQueuedOrActive(a));
    const auto wait = round == 0 ? 30s : round == 1 ? 120s : 300s;
    clock.advance(wait - 1ms);
    EXPECT_FALSE(service->isQueuedOrActive(a)) << "round " << round;
    clock.advance(1ms);
    EXPECT_TRUE(service->isQueuedOrActive(a)) << "round " << round;
  }
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 13; }));
  // The tester's retry forgets the back-off: the next pause waits 30 s again.
  EXPECT_FALSE(service->retryNow("/not/queued.mp4"));
  EXPECT_TRUE(service->retryNow(a));  // the live attempt is tripped
  ASSERT_TRUE(until([&] { return count("Unknown upload error") == 1; }));
  EXPECT_EQ(last("Unknown upload error")->props["error"], "user tapped retry on a stalled upload");
  for (int attempt = 1; attempt < 3; ++attempt) {
    clock.advance(3s);
    ASSERT_TRUE(until([&] { return storage->uploads.size() == size_t(13 + attempt); }));
    storage->last().failStorage();
    ASSERT_TRUE(until([&] { return count("Storage exception during upload") == size_t(12 + attempt); }));
  }
  clock.advance(3s);
  ASSERT_TRUE(until([&] { return toasts.size() == 5 && !service->isProcessing(); }));
  clock.advance(30s);
  EXPECT_TRUE(service->isQueuedOrActive(a));
}

TEST_F(UploadQueue, WaitsForTheNetworkBeforeEachEntry) {
  const auto a = chunk("chunk_000.mp4"), b = chunk("chunk_001.mp4");
  net.set(false);
  queue(entry(a, "g/ada/a.mp4"));
  queue(entry(b, "g/ada/b.mp4"));
  ASSERT_TRUE(until([&] { return stored(a)["queueState"] == "waitingForNetwork"; }));
  EXPECT_TRUE(
      sawUpdate([&](auto& u) { return u.path == a && u.state == UploadState::uploadFailed && u.progress == "0%"; }));
  // The tester's retry of b while a's entry waits: b goes first, once the network is back.
  EXPECT_TRUE(service->retryNow(b));
  ASSERT_TRUE(until([&] { return stored(b)["queueState"] == "waitingForNetwork"; }));
  EXPECT_TRUE(storage->uploads.empty());
  net.set(true);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_EQ(storage->last().path, b);

  // With no network for 300 s the entry is tried anyway.
  storage->autoSucceed = true;
  net.set(false);
  storage->last().succeed();
  ASSERT_TRUE(until(
      [&] { return sawUpdate([&](auto& u) { return u.path == b && u.state == UploadState::uploadCompleted; }); }));
  clock.advance(2s);
  auto waits = [&] {
    return std::count_if(updates.begin(), updates.end(),
                         [&](auto& u) { return u.path == a && u.state == UploadState::uploadFailed; });
  };
  ASSERT_TRUE(until([&] { return submitted(1) && waits() == 2; }));
  clock.advance(299s);
  EXPECT_EQ(storage->uploads.size(), 1u);
  clock.advance(1s);
  // The attempt waits once more on its own, then goes ahead.
  ASSERT_TRUE(until([&] { return waits() == 3; }));
  clock.advance(300s);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 2; }));
  EXPECT_EQ(storage->last().path, a);
}

TEST_F(UploadQueue, RetryNowAnswers) {
  const auto a = chunk("chunk_000.mp4"), b = chunk("chunk_001.mp4"), c = chunk("chunk_002.mp4");
  EXPECT_FALSE(service->retryNow(a)) << "unknown path";
  queue(entry(a, "g/ada/a.mp4"));
  queue(entry(b, "g/ada/b.mp4"));
  queue(entry(c, "g/ada/c.mp4"));
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_TRUE(service->retryNow(c)) << "queued: moved to the head";
  EXPECT_EQ(stored(c)["queueState"], "queued");

  // Active, during its attempt's network wait: the wait ends.
  net.set(false);
  storage->last().failStorage();
  clock.advance(3s);
  ASSERT_TRUE(until([&] { return stored(a)["queueState"] == "waitingForNetwork"; }));
  EXPECT_TRUE(service->retryNow(a));
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 2; }));
  net.set(true);
  // Active with a live attempt: the attempt fails with the tester's reason.
  EXPECT_TRUE(service->retryNow(a));
  ASSERT_TRUE(until([&] { return count("Unknown upload error") == 1; }));
  EXPECT_EQ(last("Unknown upload error")->props["error"], "user tapped retry on a stalled upload");
  EXPECT_TRUE(storage->uploads[1]->cancelled);
  // Active between attempts (no live attempt, no wait): nothing to do.
  EXPECT_FALSE(service->retryNow(a));
  clock.advance(3s);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 3; }));
  storage->last().succeed();
  ASSERT_TRUE(until(
      [&] { return sawUpdate([&](auto& u) { return u.path == a && u.state == UploadState::uploadCompleted; }); }));
  clock.advance(2s);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 4; }));
  EXPECT_EQ(storage->last().path, c) << "the retried path went first";
}

// A retry of a queued path must not wake the active attempt's own network wait.
TEST_F(UploadQueue, RetryOfAQueuedPathLeavesTheAttemptWaiting) {
  const auto a = chunk("chunk_000.mp4"), b = chunk("chunk_001.mp4");
  queue(entry(a, "g/ada/a.mp4"));
  queue(entry(b, "g/ada/b.mp4"));
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  net.set(false);
  storage->last().failStorage();
  clock.advance(3s);
  ASSERT_TRUE(until([&] { return stored(a)["queueState"] == "waitingForNetwork"; }));
  EXPECT_TRUE(service->retryNow(b));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(storage->uploads.size(), 1u) << "a's attempt went ahead offline";
}

TEST_F(UploadQueue, QueueStateIsStoredOnlyWithARequestAndAPath) {
  const auto a = chunk("chunk_000.mp4");
  auto e = entry(a, "g/ada/a.mp4", 77, "");
  await(prefs().saveUpload("9", e));  // stored under another request: must stay untouched
  service->enqueue(e);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_FALSE(stored(a).contains("queueState"));
  // reqId stands in for a missing requestId.
  const auto b = chunk("chunk_001.mp4");
  auto f = entry(b, "g/ada/b.mp4");
  f.erase("requestId");
  f["reqId"] = "7";
  await(prefs().saveUpload("7", f));
  service->enqueue(f);
  ASSERT_TRUE(until([&] { return stored(b)["queueState"] == "queued"; }));
  service->enqueue(entry("", "g/ada/c.mp4"));
  EXPECT_EQ(service->queuedCount(), 1u);
}

}  // namespace

namespace {

// A stored record names any path and key it likes: only chunks of the recordings folder's
// sessions are sent, and their keys keep only checked parts.
TEST_F(UploadQueue, SendsOnlyChunksOfTheRecordingsFolderUnderCheckedKeys) {
  QTemporaryDir outside;
  const std::string victim = outside.path().toStdString() + "/victim.mp4";
  std::ofstream(victim) << "private";
  const std::string queueDir = session() + "/upload_queue";
  QDir().mkpath(QString::fromStdString(queueDir));
  std::filesystem::create_symlink(victim, queueDir + "/chunk_009.mp4");
  const std::string recordings = platform::recordingsDir();
  std::ofstream(recordings + "loose.mp4") << "loose";
  std::filesystem::create_directories(session() + "/other");
  std::ofstream(session() + "/other/chunk_000.mp4") << "other";

  for (const std::string& path :
       std::vector<std::string>{victim,  // outside
                                queueDir + "/../../../" + outside.path().toStdString() + "/victim.mp4",
                                queueDir + "/chunk_009.mp4",         // a link to outside
                                recordings + "loose.mp4",            // not in a session
                                session() + "/other/chunk_000.mp4",  // not in its upload folder
                                queueDir + "/missing.mp4", "relative/upload_queue/chunk_000.mp4"}) {
    SCOPED_TRACE(path);
    queue(entry(path, "g/ada/x.mp4"));
  }
  const auto good = chunk("chunk_000.mp4");
  queue(entry(good, "../../../other/000.mp4%0A[forged]"));
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_EQ(storage->last().path, good);
  EXPECT_EQ(storage->last().key, "_/_/_/other/000.mp4%0A[forged]");
  EXPECT_EQ(service->queuedCount(), 0u);
  std::filesystem::remove(recordings + "loose.mp4");
}

TEST(UploadObjectKey, KeepsWhatTheRecordingBuildsAndChecksTheRest) {
  struct Case {
    std::string key, expected;
  } cases[] = {
      {"space_race/kira/video-03-03-2026-02-05-09-PM-chunk_004.mp4",
       "space_race/kira/video-03-03-2026-02-05-09-PM-chunk_004.mp4"},
      {"café_ü/kira/v.mp4", "café_ü/kira/v.mp4"},  // letters of any script stay
      {"g/u/../../x.mp4", "g/u/_/_/x.mp4"},
      {"/abs//x.mp4", "_/abs/_/x.mp4"},
      {"Stellar Drift/ada/road-0 & 'odd'+=%.mp4", "Stellar Drift/ada/road-0 & 'odd'+=%.mp4"},
      {"g/u/a\nb\x1b[2K.mp4", "g/u/a_b_[2K.mp4"},
      {"g\\u/x%2F.mp4", "g_u/x%2F.mp4"},
      {"g/u/\xC3(.mp4", "g/u/_(.mp4"},  // not UTF-8
      {"", ""},                         // dropped by the queue as a malformed entry
  };
  for (const auto& c : cases)
    EXPECT_EQ(upload::checkedObjectKey(c.key, "/r/s/upload_queue/chunk_000.mp4"), c.expected) << c.key;
}

}  // namespace

namespace {

// The tester leaves mid-upload: the transfer is cancelled, nothing more is sent or written for
// them, and their chunk's stored state is the one it resumes from. Another tester's sign-in takes
// up nothing of theirs; their own next sign-in resumes every chunk.
TEST_F(UploadQueue, StopsWhenItsTesterLeavesAndResumesOnTheirReturn) {
  const auto a = chunk("chunk_020.mp4"), b = chunk("chunk_021.mp4");
  queue(entry(a, "g/ada/a.mp4"));
  queue(entry(b, "g/ada/b.mp4"));
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  storage->last().progress(1024, 4096);
  ASSERT_TRUE(until([&] { return stored(a)["progress"] == "25%"; }));

  emit authSession.leaving();
  await(prefs().clearSharedPreferences());
  EXPECT_TRUE(storage->last().cancelled);
  EXPECT_FALSE(service->isProcessing());
  EXPECT_EQ(service->queuedCount(), 0u);
  const size_t reported = updates.size();
  storage->last().progress(4096, 4096);
  clock.advance(1h);
  testing_support::pumpUntil([] { return false; }, 50ms);  // whatever was still on its way
  EXPECT_EQ(updates.size(), reported);
  EXPECT_EQ(storage->uploads.size(), 1u);
  EXPECT_TRUE(repo->submissions.empty());
  // A transfer cut short starts over.
  EXPECT_EQ(await(prefs().getUploadState("g/ada/a.mp4")), UploadState::uploading);

  OnResponseCurrentUser other;
  other.user.id = 7;
  await(prefs().saveUser(other));
  emit authSession.signedIn();
  testing_support::pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(storage->uploads.size(), 1u);
  EXPECT_EQ(service->queuedCount(), 0u);
  emit authSession.leaving();
  await(prefs().clearSharedPreferences());

  OnResponseCurrentUser ada;
  ada.user.id = 42;
  await(prefs().saveUser(ada));
  emit authSession.signedIn();
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 2; }));
  EXPECT_EQ(storage->last().path, a);
  EXPECT_EQ(stored(b)["queueState"], "queued");
  storage->autoSucceed = true;
  storage->last().succeed();
  for (int i = 0; i < 20 && !submitted(2); ++i) {
    until([&] { return submitted(2) || clock.pendingTimers() > 0; });
    clock.advance(1s);
  }
  EXPECT_TRUE(submitted(2));
  EXPECT_EQ(repoUsers, std::vector<std::string>({"42"}));
}

}  // namespace
