#include <gtest/gtest.h>

#include <QFile>
#include <QThreadPool>
#include <future>

#include "app_local/support/held_saves.h"
#include "app_upload/support/upload_fixture.h"

// GCC 12 warns for every member an aggregate's initializer leaves out, designated or not, though
// such a member takes its default member initializer or is value-initialized: what the short
// initializers below rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace std::chrono_literals;
using testing_support::await;

namespace {

class UploadSubmission : public testing_support::UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    storage->autoSucceed = true;
  }
  static bool exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }
  // A chunk of request 7 as the recorder stores it, under a name and key of its own, with its
  // upload state when given; what the queue reported and was asked before is forgotten.
  struct Chunk {
    std::string path, key;
  };
  Chunk storedChunk(std::optional<UploadState> state = std::nullopt, json responseId = 77) {
    events.clear();
    toasts.clear();
    updates.clear();
    repo->submissions.clear();
    repo->uploadQueries.clear();
    const std::string n = std::to_string(next_++);
    Chunk c{chunk("chunk_" + n + ".mp4"), "g/ada/" + n + ".mp4"};
    if (state) await(prefs().setUploadState(c.key, *state));
    await(prefs().saveUpload("7", entry(c.path, c.key, responseId)));
    return c;
  }
  // Runs one chunk through the queue and lets every pause pass.
  void process(const json& e) {
    service->enqueue(e);
    for (int i = 0; i < 50 && (service->isProcessing() || service->queuedCount()); ++i) {
      until([&] { return !service->isProcessing() || clock.pendingTimers() > 0; });
      clock.advance(1s);
    }
    ASSERT_TRUE(until([&] { return !service->isProcessing(); }));
  }

  int next_ = 100;
};

TEST_F(UploadSubmission, DecidesBetweenSubmittingSkippingAndGivingUp) {
  struct Case {
    const char* name;
    bool alreadyUploaded;
    int responseId;
    int64_t durationMs;
    int64_t storedFailCount;
    // expected
    bool submits;
    std::chrono::seconds wait;
    const char* skipReason;  // null: not skipped
    int64_t failCount;
    bool abandoned;
  };
  const Case cases[] = {
      {"fresh", false, 77, 600000, 0, true, 2s, nullptr, 0, false},
      {"already uploaded", true, 77, 600000, 0, true, 5s, nullptr, 0, false},
      {"zero duration", false, 77, 0, 0, false, 0s, "zero duration", 1, false},
      {"zero duration, already uploaded", true, 77, 0, 1, false, 0s, "zero duration", 2, false},
      {"zero duration a third time", false, 77, 0, 2, false, 0s, nullptr, 0, true},
      {"no response id", false, 0, 600000, 0, false, 0s, "missing response id", 1, false},
      {"no response id a third time", true, 0, 600000, 2, false, 0s, nullptr, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mediaMs = c.durationMs;
    const auto [path, key] =
        storedChunk(c.alreadyUploaded ? std::optional(UploadState::uploadCompleted) : std::nullopt, c.responseId);
    std::ofstream(path + ".meta") << R"({"durationMs": 0})";
    if (c.storedFailCount) await(kv().setInt("duration_fail_count_" + path, c.storedFailCount));
    service->enqueue(entry(path, key, c.responseId));
    if (c.submits) {
      ASSERT_TRUE(until([&] { return clock.pendingTimers() > 0 && (c.alreadyUploaded || !storage->uploads.empty()); }));
      ASSERT_TRUE(until([&] { return !c.alreadyUploaded || clock.pendingTimers() > 0; }));
      if (!c.alreadyUploaded) {
        ASSERT_TRUE(until([&] { return sawUpdate([&](auto& u) { return u.state == UploadState::uploadCompleted; }); }));
      }
      clock.advance(c.wait - 1ms);
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(repo->submissions.empty());
      clock.advance(1ms);
      ASSERT_TRUE(until([&] { return submitted(1) && !service->isProcessing(); }));
      EXPECT_EQ(repo->submissions[0].seconds, 600);
      EXPECT_EQ(repo->submissions[0].responseId, 77);
      EXPECT_EQ(repo->submissions[0].recordStart, 1796119000);
      EXPECT_EQ(repo->submissions[0].uploadStart, 1796120000);
      EXPECT_EQ(repo->submissions[0].stub, key);
      EXPECT_FALSE(exists(path));
      EXPECT_FALSE(exists(path + ".meta"));
      EXPECT_TRUE(stored(path).is_null());
      EXPECT_FALSE(kv().contains("upload_state_" + key));
      EXPECT_TRUE(sawUpdate([&](auto& u) { return u.submitSucceeded && u.progress == "100%" && u.requestId == "7"; }));
      continue;
    }
    ASSERT_TRUE(until([&] { return !toasts.empty() && !service->isProcessing(); }));
    EXPECT_TRUE(repo->submissions.empty());
    if (c.skipReason) {
      EXPECT_EQ(toasts.back(), "Something went wrong!");
      ASSERT_NE(last("Upload submission skipped"), nullptr);
      EXPECT_EQ(last("Upload submission skipped")->props["reason"], c.skipReason);
      EXPECT_EQ(last("Upload submission skipped")->props["duration_fail_count"], c.failCount);
      EXPECT_EQ(stored(path)["queueState"], "failed");
      EXPECT_EQ(await(prefs().getUploadState(key)),
                c.alreadyUploaded ? UploadState::uploadCompleted : UploadState::submitFailed);
      EXPECT_TRUE(exists(path));
    }
    if (c.abandoned) {
      EXPECT_EQ(toasts.back(), "An error occurred. Please restart your playtest.");
      EXPECT_EQ(count("Video upload abandoned - corrupted duration"), 1u);
      EXPECT_TRUE(stored(path).is_null());
      EXPECT_FALSE(kv().contains("upload_state_" + key));
      EXPECT_FALSE(kv().contains("duration_fail_count_" + path));
      // Kept, but where the next start does not take it for a new chunk.
      EXPECT_FALSE(exists(path));
      const auto aside = session() + "/upload_queue/abandoned/" + path.substr(path.rfind('/') + 1);
      EXPECT_TRUE(exists(aside));
      EXPECT_TRUE(exists(aside + ".meta"));
    }
  }
}

TEST_F(UploadSubmission, AnAcceptedChunkLeavesTheDiskBeforeItsRecord) {
  // The store's saves are held from the service's answer on, as if the application were
  // killed then: whatever reached the disk by that moment is what the next start finds. A
  // chunk file without its record would be taken for a new chunk and submitted again.
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  repo->answer = [&] {
    pool->setMaxThreadCount(1);
    pool->start([held] { held.wait(); });
    return json{{"success", true}};
  };
  const auto [path, key] = storedChunk();
  auto recorded = [&, path = path] {
    for (const auto& k : kv().keys())
      if (const auto v = kv().getString(k); v && v->find(path) != std::string::npos) return true;
    return false;
  };
  service->enqueue(entry(path, key));
  for (int i = 0; i < 10 && repo->submissions.empty(); ++i) {
    until([&] { return !repo->submissions.empty() || clock.pendingTimers() > 0; });
    clock.advance(1s);
  }
  ASSERT_TRUE(submitted(1));
  ASSERT_TRUE(until([&] { return !recorded(); }));
  EXPECT_FALSE(exists(path)) << "the chunk outlived its record";
  release.set_value();
  pool->setMaxThreadCount(threads);
  ASSERT_TRUE(until([&] { return !service->isProcessing(); }));
  EXPECT_FALSE(exists(path + ".meta"));
}

// The queue goes (the end of the run) while it drops what the store keeps of a chunk it is done
// with, suspended at the first of the store's saves: from then on nothing of it runs, yet all of
// the chunk's keys go, none left for the next start to take for a chunk still to send.
TEST_F(UploadSubmission, TheQueueGoneWhileItDropsAChunkWritesNothingMoreAndLeavesNothingHalfDone) {
  const char* const cases[] = {"accepted", "given up"};
  for (const std::string c : cases) {
    SCOPED_TRACE(c);
    if (!service) build();
    testing_support::HeldSaves saves;
    const bool accepted = c == "accepted";
    mediaMs = accepted ? 600000 : 0;
    const auto [path, key] = storedChunk(UploadState::uploadCompleted);
    std::ofstream(path + ".meta") << R"({"durationMs": 0})";
    if (!accepted) await(kv().setInt("duration_fail_count_" + path, 2));
    // Held from the moment the queue starts dropping the chunk: the service's answer, or the
    // give-up's first word.
    bool givingUp = false;
    repo->answer = [&saves] {
      saves.hold();
      return json{{"success", true}};
    };
    const auto before =
        common_utils::logger().setSink([&saves, &givingUp](common_utils::LogLevel, const std::string& line) {
          if (line.find("Giving up on") == std::string::npos) return;
          givingUp = true;
          saves.hold();
        });
    auto dropping = [&] { return accepted ? submitted(1) : givingUp; };
    service->enqueue(entry(path, key));
    for (int i = 0; i < 10 && !dropping(); ++i) {
      until([&] { return dropping() || clock.pendingTimers() > 0; });
      if (!dropping()) clock.advance(1s);
    }
    common_utils::logger().setSink(before);
    repo->answer = [] { return json{{"success", true}}; };
    ASSERT_TRUE(dropping());
    service.reset();

    auto everything = [this] {
      json all = json::object();
      for (const auto& k : kv().keys()) all[k] = kv().get(k);
      return all;
    };
    const json atTheEnd = everything();
    saves.release();
    for (int round = 0; round < 3; ++round) {
      await(kv().persist());
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(everything(), atTheEnd) << "written after the queue was gone";
    EXPECT_TRUE(stored(path).is_null());
    EXPECT_FALSE(kv().contains("upload_state_" + key));
    EXPECT_FALSE(kv().contains("duration_fail_count_" + path));
    EXPECT_FALSE(exists(path));
    const auto aside = session() + "/upload_queue/abandoned/" + path.substr(path.rfind('/') + 1);
    EXPECT_EQ(exists(aside), !accepted) << "a chunk given up is kept aside";
    EXPECT_EQ(exists(aside + ".meta"), !accepted);
    EXPECT_EQ(exists(path + ".meta"), false);
  }
}

TEST_F(UploadSubmission, RefusalAndTransportFailureKeepTheChunk) {
  struct Case {
    const char* name;
    bool alreadyUploaded;
    bool throws;
    UploadState state;
    const char* toast;  // null: none
  };
  const Case cases[] = {
      {"refused", false, false, UploadState::submitFailed, "Something went wrong! Please try again"},
      {"refused, already uploaded", true, false, UploadState::submitFailed, "Something went wrong! Please try again"},
      {"gave up, fresh", false, true, UploadState::submitFailed, "Something went wrong! Please try again"},
      // Left "submitting": the next processing uploads it again before submitting.
      {"gave up, already uploaded", true, true, UploadState::submitting, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo->answer = [&c]() -> json {
      if (c.throws) throw std::runtime_error("three tries failed");
      return {{"success", false}, {"message", "duplicate"}};
    };
    const auto [path, key] =
        storedChunk(c.alreadyUploaded ? std::optional(UploadState::uploadCompleted) : std::nullopt);
    process(entry(path, key));
    EXPECT_EQ(await(prefs().getUploadState(key)), c.state);
    EXPECT_EQ(stored(path)["queueState"], "failed");
    EXPECT_TRUE(exists(path));
    if (c.toast) {
      ASSERT_FALSE(toasts.empty());
      EXPECT_EQ(toasts.back(), c.toast);
    } else {
      EXPECT_TRUE(toasts.empty());
    }
    if (!c.throws) {
      EXPECT_EQ(updates.back().state, UploadState::submitFailed);
    }
  }
}

TEST_F(UploadSubmission, AChunkLeftSubmittingIsSentAgainOnlyWhenTheServiceDoesNotListIt) {
  struct Case {
    const char* name;
    UploadState state;
    bool listed;
    // expected
    bool asked;
    bool uploadedAgain;
    bool sentAgain;
  };
  const Case cases[] = {
      {"submitted before a stop", UploadState::submitting, true, true, false, false},
      {"the response is listed without it, then with it", UploadState::submitting, false, true, false, false},
      {"not submitting", UploadState::notStarted, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t uploadsBefore = storage->uploads.size();
    const auto [path, key] = storedChunk(c.state);
    SurveyData day;
    day.submissions.push_back(Submission{.videoStub = "g/ada/other.mp4"});
    if (c.listed) day.submissions.push_back(Submission{.videoStub = key});
    repo->uploads.dataByDay = {{"1", day}};
    process(entry(path, key));

    if (c.asked && !c.listed) {
      // The service may only be slow to store it: nothing is sent before a second look-up, a
      // full submission time after the first one missed it. Here that one finds it.
      EXPECT_EQ(repo->uploadQueries.size(), 1u);
      EXPECT_TRUE(repo->submissions.empty());
      EXPECT_EQ(stored(path)["queueState"], "checking");
      day.submissions.push_back(day.submissions.front());
      day.submissions.back().videoStub = key;
      repo->uploads.dataByDay = {{"1", day}};
      clock.advance(UploadService::kSubmissionSettles);
      ASSERT_TRUE(until([&] { return repo->uploadQueries.size() == 2 && !service->isProcessing(); }));
    }
    EXPECT_EQ(repo->uploadQueries.size(), c.asked ? (c.listed ? 1u : 2u) : 0u);
    for (const auto& asked : repo->uploadQueries) EXPECT_EQ(asked, std::make_pair(int64_t{77}, int64_t{42}));
    EXPECT_EQ(storage->uploads.size() - uploadsBefore, c.uploadedAgain ? 1u : 0u);
    ASSERT_EQ(repo->submissions.size(), c.sentAgain ? 1u : 0u);
    // Either way the chunk ends as accepted: gone from the disk and the store.
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(stored(path).is_null());
    EXPECT_FALSE(kv().contains("upload_state_" + key));
    EXPECT_TRUE(sawUpdate([&](auto& u) { return u.path == path && u.submitSucceeded; }));
  }
}

// A look-up that fails, or an answer listing no submission at all (a slow service that has not
// stored the first one yet), tells nothing: the chunk is neither uploaded nor sent again, its row
// says it is being checked, and the service is asked again after a back-off.
TEST_F(UploadSubmission, ASubmissionTheServiceCannotConfirmIsAskedAboutAgainNotSent) {
  struct Case {
    const char* name;
    bool fails;
  };
  const Case cases[] = {{"the look-up fails", true}, {"the service lists nothing yet", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t uploadsBefore = storage->uploads.size();
    const auto [path, key] = storedChunk(UploadState::submitting);
    repo->uploads.dataByDay = {{"1", SurveyData{}}};
    repo->uploadsFail = c.fails;
    process(entry(path, key));
    EXPECT_EQ(repo->uploadQueries.size(), 1u);
    EXPECT_TRUE(repo->submissions.empty());
    EXPECT_EQ(storage->uploads.size(), uploadsBefore);
    EXPECT_EQ(stored(path)["queueState"], "checking");
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(sawUpdate([&](auto& u) { return u.path == path && u.state == UploadState::submitting; }));
    EXPECT_EQ(await(prefs().getUploadState(key)), UploadState::submitting);

    // Asked again after the back-off; the service has stored it meanwhile.
    repo->uploadsFail = false;
    SurveyData day;
    day.submissions.push_back(Submission{.videoStub = key});
    repo->uploads.dataByDay = {{"1", day}};
    clock.advance(29s);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(repo->uploadQueries.size(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(until([&] { return repo->uploadQueries.size() == 2 && !service->isProcessing(); }));
    EXPECT_TRUE(repo->submissions.empty());
    EXPECT_EQ(storage->uploads.size(), uploadsBefore);
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(stored(path).is_null());
    EXPECT_TRUE(sawUpdate([&](auto& u) { return u.path == path && u.submitSucceeded; }));
  }
}

// A service that keeps listing no submission for over twenty minutes never got the first one:
// only then is the chunk submitted again, once.
TEST_F(UploadSubmission, AnAnswerListingNothingForLongIsAServiceThatNeverGotIt) {
  const auto [path, key] = storedChunk(UploadState::submitting);
  repo->uploads.dataByDay = {{"1", SurveyData{}}};
  service->enqueue(entry(path, key));
  ASSERT_TRUE(until([&] { return !repo->uploadQueries.empty() && !service->isProcessing(); }));
  size_t asked = 1;
  while (repo->submissions.empty() && asked < 20) {
    EXPECT_EQ(stored(path)["queueState"], "checking");
    clock.advance(300s);
    ASSERT_TRUE(until([&] { return repo->uploadQueries.size() > asked && clock.pendingTimers() > 0; }));
    asked = repo->uploadQueries.size();
    for (int i = 0; i < 10; ++i) clock.advance(1s);
    until([&] { return !service->isProcessing(); });
  }
  EXPECT_EQ(asked, size_t(UploadService::kUnconfirmedLookups));
  ASSERT_TRUE(until([&] { return repo->submissions.size() == 1 && !service->isProcessing(); }));
  EXPECT_FALSE(exists(path));
}

TEST_F(UploadSubmission, ResumptionQueuesEveryStoredEntryInOrder) {
  storage->autoSucceed = false;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(chunk("chunk_00" + std::to_string(i) + ".mp4"));
  for (int i = 0; i < 2; ++i) await(prefs().saveUpload("7", entry(paths[i], "k" + std::to_string(i))));
  for (int i = 2; i < 5; ++i) {
    auto e = entry(paths[i], "k" + std::to_string(i), 88, "9");
    e.erase("requestId");
    if (i == 4) e["reqId"] = "own";
    await(prefs().saveUpload("9", e));
  }
  // Another user's record and a list item that is not an entry are left alone.
  await(kv().setString("9_43", R"({"9":[{"path":"/x.mp4","uniqueId":"x"}]})"));
  await(kv().setString("11_42", R"({"11":[5,"x"]})"));

  await(service->resumePendingUploads());
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_EQ(storage->last().path, paths[0]);
  EXPECT_EQ(service->queuedCount(), 4u);
  // Each entry remembers its request: the queue states land in the right records.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(stored(paths[i])["queueState"], "queued") << i;
  EXPECT_FALSE(stored(paths[4]).contains("queueState")) << "its own reqId names another record";
  EXPECT_TRUE(service->isQueuedOrActive(paths[4]));
  EXPECT_FALSE(service->isQueuedOrActive("/x.mp4"));
}

TEST_F(UploadSubmission, CloudSetUpHoldsOnceItWorkedAndIsTriedAgainAfterAFailure) {
  failSetUp = true;
  EXPECT_THROW(await(service->configureCloudStorage()), std::exception);
  EXPECT_EQ(setUps, 1);
  // A chunk queued while the set-up fails is not lost: its attempt fails and it is retried.
  const auto path = chunk("chunk_000.mp4");
  queue(entry(path, "g/ada/0.mp4"));
  ASSERT_TRUE(until([&] { return count("Unknown upload error") == 1; }));
  EXPECT_EQ(last("Unknown upload error")->props["error"], "cloud settings incomplete");
  failSetUp = false;
  clock.advance(3s);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_NO_THROW(await(service->configureCloudStorage()));
  EXPECT_EQ(setUps, 3);
}

}  // namespace

#pragma GCC diagnostic pop
