#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <QFile>

#include "app/services/upload/speed_tracker.h"
#include "app_upload/support/upload_fixture.h"

// GCC 12 warns for every member an aggregate's initializer leaves out, designated or not, though
// such a member takes its default member initializer or is value-initialized: what the short
// initializers below rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace std::chrono_literals;
using testing_support::await;
using testing_support::FakeStorage;

namespace {

class UploadAttempt : public testing_support::UploadFixture {
 protected:
  // Queues one chunk and waits for its first attempt.
  std::string started(const std::string& name = "chunk_000.mp4") {
    const auto path = chunk(name);
    queue(entry(path, "g/ada/" + name));
    EXPECT_TRUE(until([&] { return storage->uploads.size() == 1; }));
    return path;
  }
  bool stuckUpdate(const std::string& progress) {
    return sawUpdate([&](auto& u) { return u.isStuck && u.progress == progress; });
  }
};

TEST_F(UploadAttempt, WatchdogsTripTheAttemptAndTheNextOneStartsAfterThePause) {
  struct Case {
    const char* name;
    std::function<void(FakeStorage::Upload&, ManualClock&, testing_support::FakeConnectivity&)> act;
    const char* event;
    const char* reason;
    const char* stuckProgress;  // null: no stuck update
  };
  const Case cases[] = {
      {"no bytes", [](auto&, auto& c, auto&) { c.advance(120s); }, "Upload stuck at start",
       "no bytes transferred within 2 minutes", "0%"},
      {"stall at 40%",
       [](auto& u, auto& c, auto&) {
         u.progress(400, 1000);
         c.advance(119s);
         u.progress(400, 1000);  // no growth: the watchdog keeps its time
         c.advance(1s);
       },
       "Upload stalled", "no bytes transferred for 2 minutes mid-upload", "40%"},
      {"offline 30 s",
       [](auto& u, auto& c, auto& net) {
         u.progress(10, 1000);
         net.set(false);
         c.advance(20s);
         net.set(true);  // back within 30 s: kept
         c.advance(20s);
         net.set(false);
         c.advance(30s);
         net.set(true);
       },
       nullptr, "offline for 30s during upload", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    updates.clear();
    const auto path = started(std::string("chunk_") + c.name[0] + ".mp4");
    auto first = storage->uploads.back();
    c.act(*first, clock, net);
    if (c.event) {
      EXPECT_EQ(count(c.event), 1u);
    }
    if (c.stuckProgress) {
      // Told once the stored speed is 0, so the screens read a record that shows it.
      EXPECT_TRUE(until([&] { return stuckUpdate(c.stuckProgress); }));
      EXPECT_EQ(stored(path).value("speed", ""), "0");
    }
    ASSERT_TRUE(until([&] { return count("Unknown upload error") == 1; }));
    EXPECT_EQ(last("Unknown upload error")->props["error"], c.reason);
    EXPECT_EQ(last("Unknown upload error")->props["retry_count"], 1);
    EXPECT_TRUE(first->cancelled);
    clock.advance(3s - 1ms);
    EXPECT_EQ(storage->uploads.size(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(until([&] { return storage->uploads.size() == 2; }));
    // What the abandoned attempt still reports changes nothing.
    const size_t seen = updates.size();
    first->progress(900, 1000);
    first->succeed();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(updates.size(), seen);
    storage->last().succeed();
    ASSERT_TRUE(until([&] { return sawUpdate([&](auto& u) { return u.state == UploadState::uploadCompleted; }); }));
    clock.advance(2s);
    ASSERT_TRUE(until([&] { return !service->isProcessing(); }));
    storage->uploads.clear();
    repo->submissions.clear();
  }
}

// A cancel that never finishes does not hold up the next attempt.
TEST_F(UploadAttempt, AHangingCancelIsLeftBehind) {
  started();
  storage->last().cancelHangs = true;
  EXPECT_TRUE(service->retryNow(storage->last().path));
  clock.advance(3s);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 2; }));
  testing_support::LogCapture log;
  clock.advance(7s);
  EXPECT_TRUE(until([&] { return log.contains("did not cancel cleanly"); }));
}

TEST_F(UploadAttempt, ProgressIsStoredShownAndMarkedWithMilestones) {
  const auto path = started();
  auto& u = storage->last();
  u.progress(0, 0);  // nothing known yet: "0%", never a division by zero
  ASSERT_TRUE(until([&] { return !updates.empty(); }));
  EXPECT_EQ(updates.back().progress, "0%");
  for (int64_t sent : {260, 510}) {
    clock.advance(1000ms);
    u.progress(sent, 1000);
  }
  ASSERT_TRUE(until([&] { return updates.back().progress == "51%"; }));
  EXPECT_EQ(stored(path)["progress"], "51%");
  EXPECT_EQ(await(prefs().getUploadState("g/ada/chunk_000.mp4")), UploadState::uploading);
  EXPECT_EQ(updates.back().requestId, "7");
  EXPECT_EQ(count("Playtest video upload progress"), 2u);
  EXPECT_EQ(last("Playtest video upload progress")->props["details"],
            "{video duration: 00:10:00, video size: 4.00 KB, video link: g/ada/chunk_000.mp4, progress: 50%}");
  // Reports within the same whole percent and interval reach neither the store nor the screens.
  const size_t shown = updates.size();
  u.progress(511, 1000);
  u.progress(512, 1000);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(updates.size(), shown);

  // The final report and the result race: state 2 and "upload completed" stay last.
  u.progress(1000, 1000);
  u.succeed();
  ASSERT_TRUE(until([&] { return sawUpdate([&](auto& x) { return x.state == UploadState::uploadCompleted; }); }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(updates.back().state, UploadState::uploadCompleted);
  EXPECT_EQ(await(prefs().getUploadState("g/ada/chunk_000.mp4")), UploadState::uploadCompleted);
}

TEST(SpeedTracker, AveragesTheLastFiveSamples) {
  ManualClock clock;
  upload::SpeedTracker speed(clock);
  EXPECT_EQ(speed.update(0), 0);
  clock.advance(1000ms);
  EXPECT_DOUBLE_EQ(speed.update(512 * 1024), 512);
  EXPECT_DOUBLE_EQ(speed.update(600 * 1024), 512) << "same millisecond: no sample";
  clock.advance(1000ms);
  EXPECT_DOUBLE_EQ(speed.update(1536 * 1024), 768);
  for (int i = 0; i < 5; ++i) {
    clock.advance(1000ms);
    speed.update((1536 + 100 * (i + 1)) * 1024);
  }
  EXPECT_DOUBLE_EQ(speed.update((1536 + 500) * 1024), 100) << "older samples left the window";
}

TEST_F(UploadAttempt, DurationComesFromTheFirstSourceThatKnowsIt) {
  struct Case {
    const char* name;
    int64_t media;
    const char* sidecar;  // null: none
    int64_t host;
    const char* stored;  // the duration text stored on the entry afterwards
    bool iosEvent, windowsEvent;
    bool fallbackFailed;
  };
  const Case cases[] = {
      {"media reader", 600000, nullptr, 0, "00:10:00", false, false, false},
      {"sidecar", 0, R"({"durationMs": 90500})", 0, "00:01:30", true, false, false},
      {"host", 0, R"({"durationMs": "90"})", 61000, "00:01:01", true, false, false},
      {"sidecar not an object", 0, "[]", 61000, "00:00:00", true, true, true},
      {"nothing", 0, nullptr, 0, "00:00:00", true, true, false},
      {"under a second", 800, nullptr, 0, "00:00:01", false, false, false},
  };
  storage->autoSucceed = true;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    mediaMs = c.media;
    hostMs = c.host;
    const auto path = chunk("chunk_" + std::to_string(100 + n++) + ".mp4");
    if (c.sidecar) std::ofstream(path + ".meta") << c.sidecar;
    testing_support::LogCapture log;
    queue(entry(path, "g/ada/" + std::to_string(n) + ".mp4"));
    ASSERT_TRUE(until([&] { return storage->uploads.size() == size_t(n); }));
    EXPECT_EQ(stored(path)["duration"], c.stored);
    auto platform = [&](const char* p) {
      for (auto& e : events)
        if (e.name == "Error fetching video duration" && e.props["platform"] == p) return true;
      return false;
    };
    EXPECT_EQ(platform("ios"), c.iosEvent);
    EXPECT_EQ(platform("windows"), c.windowsEvent);
    EXPECT_EQ(log.contains("Windows duration fallback failed"), c.fallbackFailed);
    ASSERT_TRUE(until(
        [&] { return sawUpdate([&](auto& u) { return u.path == path && u.state == UploadState::uploadCompleted; }); }));
    clock.advance(2s);
    ASSERT_TRUE(until([&] { return !service->isProcessing(); }));
  }
  // A readable duration clears an earlier count.
  EXPECT_EQ(kv().getInt("duration_fail_count_" + chunk("chunk_100.mp4")), std::nullopt);
}

// A chunk whose sound a full disk kept beside it gets that sound joined in before it goes up;
// a chunk without one is uploaded as it is.
TEST_F(UploadAttempt, AKeptSoundIsJoinedIntoItsChunkBeforeTheUpload) {
  storage->autoSucceed = true;
  const auto plain = chunk("chunk_000.mp4");
  const auto apart = chunk("chunk_001.mp4");
  std::ofstream(apart + ".audio.m4a.pending") << "sound";
  queue(entry(plain, "g/ada/0.mp4"));
  queue(entry(apart, "g/ada/1.mp4"));
  // The queue rests a moment between entries.
  ASSERT_TRUE(until([&] {
    clock.advance(2s);
    return storage->uploads.size() == 2;
  }));
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].first, apart);
  EXPECT_EQ(joins[0].second, 1u) << "joined after its own upload started";
  EXPECT_EQ(storage->uploads[1]->path, apart);
}

TEST_F(UploadAttempt, EntriesThatCannotBeUploadedAreDroppedWithTheirKeys) {
  const auto gone = session() + "/upload_queue/chunk_009.mp4";
  // A stop right after the submitted chunk left the disk keeps its sidecar.
  std::filesystem::create_directories(session() + "/upload_queue");
  std::ofstream(gone + ".meta") << R"({"durationMs":3000})";
  auto e = entry(gone, "g/ada/9.mp4");
  await(prefs().setUploadState("g/ada/9.mp4", UploadState::uploading));
  await(kv().setInt("duration_fail_count_" + gone, 1));
  queue(e);
  auto noKey = entry(chunk("chunk_010.mp4"), "");
  queue(noKey);
  service->enqueue(entry("", "g/ada/x.mp4"));
  ASSERT_TRUE(until([&] { return count("File not found") == 1 && count("Malformed upload entry") == 1; }));
  ASSERT_TRUE(until([&] { return !service->isProcessing(); }));
  EXPECT_EQ(last("Malformed upload entry")->props["reason"], "missing key");
  EXPECT_TRUE(stored(gone).is_null());
  EXPECT_FALSE(std::filesystem::exists(gone + ".meta"));
  EXPECT_TRUE(stored(noKey["path"]).is_null());
  EXPECT_FALSE(kv().contains("upload_state_g/ada/9.mp4"));
  EXPECT_FALSE(kv().contains("duration_fail_count_" + gone));
  EXPECT_TRUE(storage->uploads.empty());
}

TEST_F(UploadAttempt, AnAlreadyUploadedChunkIsOnlySubmitted) {
  // Left "submitting" by a stop: the service lists the response without it in two look-ups, so it
  // is sent again, but not uploaded again.
  SurveyData day;
  day.submissions.push_back(Submission{.videoStub = "g/ada/other.mp4"});
  repo->uploads.dataByDay = {{"1", day}};
  for (auto state : {UploadState::uploadCompleted, UploadState::submitFailed, UploadState::submitting}) {
    SCOPED_TRACE(int(state));
    storage->uploads.clear();
    repo->submissions.clear();
    const auto path = chunk("chunk_02" + std::to_string(int(state)) + ".mp4");
    const std::string key = "g/ada/" + std::to_string(int(state)) + ".mp4";
    await(prefs().setUploadState(key, state));
    queue(entry(path, key));
    ASSERT_TRUE(until([&] { return clock.pendingTimers() > 0; }));
    if (state == UploadState::submitting) {
      // Missing from a second look-up too, a full submission time after the first.
      clock.advance(UploadService::kSubmissionSettles);
      ASSERT_TRUE(until([&] { return repo->uploadQueries.size() == 2 && clock.pendingTimers() > 0; }));
    }
    clock.advance(4999ms);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(repo->submissions.empty());
    clock.advance(1ms);
    ASSERT_TRUE(until([&] { return submitted(1) && !service->isProcessing(); }));
    EXPECT_TRUE(storage->uploads.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  }
}

}  // namespace

#pragma GCC diagnostic pop
