// The whole road of a chunk against the real peers: the S3 peer (which checks every signature
// with botocore) and the fake Vorla service, through the cloud storage client and the REST
// client. Time runs on a manual clock that the test moves on whenever nothing else happens.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <random>

#include "app/account/logout_service.h"
#include "app/data/remote/auth_session.h"
#include "app/data/repository/upload_repository.h"
#include "app/services/upload/cloud_upload_storage.h"
#include "app/services/upload/upload_service.h"
#include "app_cloud/support/s3_peer.h"
#include "app_repository/support/repository_fixture.h"
#include "app_upload/support/upload_fakes.h"
#include "platform/paths/paths.h"
#include "platform/protect/data_protector.h"

using namespace std::chrono_literals;
using testing_support::Json;

namespace {

const std::string kSubmission = "playtest/api/request-response/submission";
const std::string kLookUp = "playtest/api/request-response/response-submission/5531/4217";

class UploadRoad : public testing_support::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    if (IsSkipped()) return;
    if (testing_support::s3PeerUrl().empty()) GTEST_SKIP() << "VORLA_S3_URL is not set (run under scripts/testbed.sh)";
    static int counter = 0;
    const std::string tenant = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    peer_ = std::make_unique<testing_support::S3Peer>(testing_support::s3PeerUrl());
    config_.region = "us-east-1";
    config_.identityPoolId = "us-east-1:road-" + tenant;
    config_.bucket = "road-" + tenant;
    config_.storageEndpoint = testing_support::s3PeerUrl() + "{bucket}";
    config_.identityEndpoint = testing_support::s3PeerUrl();

    const QString root = QString::fromStdString(platform::recordingsDir());
    QDir().mkpath(root);
    session_.emplace(root + "/road-XXXXXX");
    QDir().mkpath(session_->path() + "/upload_queue");

    uploads_.emplace(uploadOptions(clientsFor()));
    QObject::connect(&*uploads_, &UploadService::toastRequested,
                     [this](ToastKind, const QString& t) { toasts_.push_back(t.toStdString()); });
  }
  // REST clients that work for one tester each, as the application builds them for the queue;
  // their timeouts run on `clock` (the system clock when null).
  using ClientFor = std::function<std::shared_ptr<ApiService>(const std::string& userId)>;
  // Made here, for both testers of these tests, not while the queue runs: a client made inside a
  // nested event loop of the test's waits can leave the fake's control calls unanswered.
  ClientFor clientsFor(Clock* clock = nullptr) {
    std::map<std::string, std::shared_ptr<ApiService>> clients;
    for (const std::string userId : {"4217", "5150"}) {
      ApiService::Settings s = settings();
      s.forUser = userId;
      s.clock = clock;
      clients[userId] = std::make_shared<ApiService>(prefs(), session(), s, &services().graphQL());
    }
    return [clients](const std::string& userId) { return clients.at(userId); };
  }
  // The queue's parts as a start of the application builds them.
  UploadService::Options uploadOptions(ClientFor clientFor) {
    UploadService::Options o;
    o.clock = &clock_;
    o.connectivity = &net_;
    o.prefs = &prefs();
    o.session = &session();
    o.repository = [clientFor](const std::string& userId) -> std::shared_ptr<UploadRepository> {
      return std::make_shared<UploadRepositoryImpl>(
          clientFor(userId), [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; },
          []() -> QCoro::Task<HardwareQueryOutput> {
            co_return HardwareQueryOutput{true, 0, "Ryzen 7|15.86|Radeon 680M|512|Debian 12"};
          });
    };
    auto config = config_;
    auto store = prefs().keyValueStore();
    const std::string keyFile = session_->path().toStdString() + "/protect.key";
    o.setUpStorage = [config, store, keyFile]() -> std::shared_ptr<upload::UploadStorage> {
      cloud::CognitoCredentialsProvider::Options c;
      c.config = config;
      c.store = store;
      c.protector = std::make_shared<protect::DataProtector>(keyFile);
      HttpClient::Options http;
      http.connectTimeout = 10s;
      http.receiveTimeout = 10s;
      c.http = HttpClient::create(http);
      cloud::CloudStorageClient::Options client;
      client.config = config;
      client.credentials = std::make_shared<cloud::CognitoCredentialsProvider>(c);
      return std::make_shared<CloudUploadStorage>(std::make_shared<cloud::CloudStorageClient>(client));
    };
    o.mediaDuration = [](std::string) -> QCoro::Task<int64_t> { co_return 0; };  // the sidecar tells
    o.track = [](std::string, nlohmann::ordered_json) {};
    return o;
  }
  void TearDown() override {
    uploads_.reset();
    RepositoryTest::TearDown();
  }

  // A recorded chunk of `size` random bytes with its sidecar, stored as the recorder stores it.
  std::string recordChunk(int index, size_t size) {
    char name[32];
    std::snprintf(name, sizeof name, "chunk_%03d.mp4", index);
    const std::string path = session_->path().toStdString() + "/upload_queue/" + name;
    std::string bytes(size, '\0');
    std::mt19937 random(static_cast<unsigned>(index * 7919 + size));
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    std::ofstream(path + ".meta") << R"({"durationMs": 600000})";
    contents_[path] = bytes;
    const std::string key = "Stellar Drift/ada_plays/road-" + std::to_string(index) + " & 'odd'+=%.mp4";
    keys_[path] = key;
    Json entry = {{"path", path},
                  {"uniqueId", key},
                  {"duration", "00:10:00"},
                  {"startedAt", 1796119000},
                  {"recordStartAt", 1796119000 + index},
                  {"responseId", 5531},
                  {"requestId", "812"},
                  {"progress", "0%"}};
    testing_support::waitFor(prefs().saveUpload("812", entry));
    return path;
  }
  Json entryOf(const std::string& path) {
    auto e = testing_support::waitFor(prefs().getUniqueIdForPath(path));
    return e ? *e : Json();
  }

  // Runs the event loop until `done`, moving the clock on by a few seconds whenever a short
  // real-time stretch passes without it: pauses and watchdogs pass quickly, while a transfer on
  // loopback finishes long before a watchdog's time is reached.
  bool drive(const std::function<bool()>& done, std::chrono::seconds limit = 3600s) {
    const auto start = clock_.now();
    while (!done()) {
      if (clock_.now() - start > limit) return false;
      if (testing_support::pumpUntil(done, 20ms)) break;
      clock_.advance(5s);
    }
    return true;
  }
  int submissionsOf(const std::string& key) {
    int n = 0;
    const Json all = service().state()["submissions"]["5531"];
    for (const auto& s : all)
      if (s.is_object() && s.contains("video_stub") && s["video_stub"] == key) ++n;
    return n;
  }
  // Uploaded byte for byte, submitted once, and nothing left behind.
  void expectDelivered(const std::string& path) {
    const std::string& key = keys_[path];
    SCOPED_TRACE(key);
    const auto object = peer_->object(config_.bucket, key);
    ASSERT_TRUE(object.has_value());
    EXPECT_TRUE(*object == contents_[path]) << "the stored object differs from the chunk";
    EXPECT_EQ(submissionsOf(key), 1);
    EXPECT_TRUE(entryOf(path).is_null());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".meta")));
    EXPECT_FALSE(kv().contains("upload_state_" + key));
  }
  bool idle() { return !uploads_->isProcessing() && uploads_->queuedCount() == 0; }

  // The profile tab's logout of whoever is signed in.
  void logOut() {
    account::LogoutService::Deps deps;
    deps.api = services().makeApi();
    deps.disconnectSocket = [] {};
    deps.showLogin = [] {};
    testing_support::waitFor(account::LogoutService::logout(services().accountServices(), deps));
  }
  // A sign-in of tester `id` as the login page ends one: the service's session, then the stored
  // user and tokens, then the news.
  void signInAs(int64_t id, const std::string& name) {
    const std::string n = std::to_string(id);
    service().session({{"userId", id}, {"accessToken", "access-" + n}, {"refreshToken", "refresh-" + n}});
    OnResponseCurrentUser user;
    user.user.id = id;
    user.user.username = name;
    testing_support::waitFor(prefs().saveUser(user));
    testing_support::waitFor(prefs().saveTokens("access-" + n, "refresh-" + n));
    emit session().signedIn();
  }
  // Tester 4217's entry of `path` as stored, whoever is signed in.
  Json storedEntryOfTheTester(const std::string& path) {
    const auto text = kv().getString("812_4217");
    if (!text) return Json();
    const Json record = Json::parse(*text);
    for (const auto& e : record.value("812", Json::array()))
      if (e.value("path", std::string()) == path) return e;
    return Json();
  }

  ManualClock clock_;
  testing_support::FakeConnectivity net_;
  cloud::CloudStorageConfig config_;
  std::unique_ptr<testing_support::S3Peer> peer_;
  std::optional<QTemporaryDir> session_;
  std::optional<UploadService> uploads_;
  std::map<std::string, std::string> contents_, keys_;
  std::vector<std::string> toasts_;
};

TEST_F(UploadRoad, StoredChunksAreUploadedSubmittedAndCleanedUp) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(recordChunk(i, 300 * 1024 + i));
  testing_support::waitFor(uploads_->resumePendingUploads());
  ASSERT_TRUE(drive([&] { return idle() && service().count(kSubmission) >= 3; }));
  for (const auto& p : paths) expectDelivered(p);
  // Each submission names its object and its own recording start.
  const Json posts = service().requests(kSubmission);
  ASSERT_EQ(posts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(posts[i]["body"]["response_video_stub"], keys_[paths[i]]);
    EXPECT_EQ(posts[i]["body"]["response_video_duration"], 600);
    EXPECT_EQ(posts[i]["body"]["record_started_at_epoch"], 1796119000 + int(i));
  }
  EXPECT_TRUE(toasts_.empty());
}

TEST_F(UploadRoad, EveryFaultEndsWithTheChunkDeliveredOnce) {
  struct Case {
    const char* name;
    Json fault;  // null: none
    bool offlineFirst;
    int puts;  // PUT requests the peer saw for the object
  };
  const Case cases[] = {
      {"reset mid-body", {{"kind", "reset"}, {"afterBytes", 256 * 1024}}, false, 2},
      {"stall: the watchdog gives the attempt up",
       {{"kind", "stall"}, {"afterBytes", 256 * 1024}, {"stallMs", 20000}},
       false,
       2},
      {"500 then success", {{"kind", "status"}, {"status", 500}, {"code", "InternalError"}}, false, 2},
      {"503 SlowDown three times: paused, then re-queued",
       {{"kind", "status"}, {"status", 503}, {"code", "SlowDown"}, {"times", 3}},
       false,
       4},
      {"expired token: renewed", {{"kind", "expired"}}, false, 2},
      {"offline, then online", Json(), true, 1},
  };
  int index = 10;
  for (const auto& c : cases) {
    toasts_.clear();
    SCOPED_TRACE(c.name);
    const std::string path = recordChunk(index++, 1024 * 1024 + 3);
    if (!c.fault.is_null()) {
      Json f = c.fault;
      f["bucket"] = config_.bucket;
      peer_->fault(f);
    }
    if (c.offlineFirst) net_.set(false);
    uploads_->enqueue(entryOf(path));
    if (c.offlineFirst) {
      ASSERT_TRUE(testing_support::pumpUntil([&] { return entryOf(path)["queueState"] == "waitingForNetwork"; }));
      clock_.advance(60s);  // minutes without a network
      net_.set(true);
    }
    ASSERT_TRUE(drive([&] { return idle() && submissionsOf(keys_[path]) == 1 && entryOf(path).is_null(); }));
    expectDelivered(path);
    int puts = 0;
    for (const auto& r : peer_->requests(config_.bucket))
      if (r.is_object() && r.contains("key") && r["key"] == keys_[path]) ++puts;
    EXPECT_EQ(puts, c.puts);
    // Three failed attempts in a row are the only case the tester hears of.
    EXPECT_EQ(toasts_.size(), c.puts == 4 ? 1u : 0u);
  }
}

// The service stores a submission but its answer never comes, and the queue stops while it
// waits (a kill). At the next start the look-up fails: the chunk is neither uploaded nor
// submitted again, its row says it is being checked, and once the service answers, the
// submission it holds is taken as the chunk's.
TEST_F(UploadRoad, ASubmissionTheServiceHeldIsNeverSentTwice) {
  const std::string path = recordChunk(40, 200 * 1024 + 7);
  const std::string key = keys_[path];
  service().rules(Json::array({{{"method", "POST"}, {"path", kSubmission}, {"hold", true}}}));
  uploads_->enqueue(entryOf(path));
  ASSERT_TRUE(drive([&] { return service().count(kSubmission) == 1; }));
  EXPECT_EQ(testing_support::waitFor(prefs().getUploadState(key)), UploadState::submitting);
  uploads_.reset();
  const int putsBefore = static_cast<int>(peer_->requests(config_.bucket).size());

  const std::string lookUp = "playtest/api/request-response/response-submission/*";
  service().rules(Json::array({{{"method", "GET"}, {"path", lookUp}, {"status", 500}, {"times", 2}}}));
  uploads_.emplace(uploadOptions(clientsFor()));
  testing_support::waitFor(uploads_->resumePendingUploads());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return entryOf(path)["queueState"] == "checking"; }));
  ASSERT_TRUE(drive([&] { return idle() && entryOf(path).is_null(); }));
  EXPECT_EQ(service().count(kSubmission), 1);
  EXPECT_EQ(submissionsOf(key), 1);
  EXPECT_EQ(static_cast<int>(peer_->requests(config_.bucket).size()), putsBefore);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  EXPECT_FALSE(kv().contains("upload_state_" + key));
}

}  // namespace

namespace {

// Faults at random (with a fixed seed, so a failure can be replayed): the S3 peer resets, stalls
// and answers 500 or 503 to a run of requests, and the service answers 500 to submissions.
// However they fall, every chunk ends uploaded byte for byte and submitted exactly once, and a
// stalled transfer is reported as stuck (what the details screen answers with its network-issue
// dialog).
TEST_F(UploadRoad, RandomPeerAndServiceFaultsStillSubmitEveryChunkOnce) {
  constexpr unsigned kSeed = 20260526;
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 random(kSeed);
  const Json kinds[] = {
      {{"kind", "delay"}, {"delayMs", 0}},  // answered normally
      {{"kind", "reset"}, {"afterBytes", 128 * 1024}},
      {{"kind", "stall"}, {"afterBytes", 128 * 1024}, {"stallMs", 3000}},
      {{"kind", "status"}, {"status", 500}, {"code", "InternalError"}},
      {{"kind", "status"}, {"status", 503}, {"code", "SlowDown"}},
  };
  int stalls = 0;
  for (int i = 0; i < 14; ++i) {
    Json f = kinds[random() % std::size(kinds)];
    stalls += f["kind"] == "stall";
    f["bucket"] = config_.bucket;
    peer_->fault(f);
  }
  // Two failures in a row: the submission's own retries get it through.
  service().rules(Json::array({{{"method", "POST"},
                                {"path", kSubmission},
                                {"times", 2},
                                {"status", 500},
                                {"body", {{"success", false}, {"message", "Internal Server Error"}}}}}));
  std::vector<UploadProgressUpdate> updates;
  QObject::connect(&*uploads_, &UploadService::progressStream,
                   [&](const UploadProgressUpdate& u) { updates.push_back(u); });

  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(recordChunk(40 + i, 512 * 1024 + i));
  testing_support::waitFor(uploads_->resumePendingUploads());
  // A chunk's record goes only after its submission was accepted.
  ASSERT_TRUE(drive([&] {
    if (!idle()) return false;
    for (const auto& p : paths)
      if (!entryOf(p).is_null()) return false;
    return true;
  }));
  for (const auto& p : paths) expectDelivered(p);
  // Every scripted fault was met, and each stall was told as a stuck upload.
  EXPECT_EQ(service().count(kSubmission), 5 + 2);
  int stuck = 0;
  for (const auto& u : updates) stuck += u.isStuck;
  EXPECT_GE(stuck, stalls);
}

}  // namespace

namespace {

// Tester A logs out while a submission of theirs waits for its answer and another chunk waits in
// the queue; tester B signs in. Nothing of A's goes out while A is away (not under B's session,
// not under none), B's session is neither renewed nor ended for them, and A's records keep the
// states they resume from. When A is back, the chunk whose answer never came is looked up, not
// sent again, and the other one is uploaded and submitted.
TEST_F(UploadRoad, ATestersChunksWaitForThemWhileAnotherIsSignedIn) {
  uploads_.emplace(uploadOptions(clientsFor(&clock_)));
  const std::string held = recordChunk(60, 200 * 1024);
  const std::string queued = recordChunk(61, 200 * 1024 + 1);
  service().rules(Json::array({{{"method", "POST"}, {"path", kSubmission}, {"hold", true}}}));
  testing_support::waitFor(uploads_->resumePendingUploads());
  ASSERT_TRUE(drive([&] { return service().count(kSubmission) == 1; }));

  logOut();
  drive([] { return false; }, 600s);  // ten minutes with nobody signed in
  signInAs(5150, "bo_plays");
  drive([] { return false; }, 900s);

  EXPECT_EQ(service().count(kSubmission), 1);
  EXPECT_EQ(service().count("playtest/api/user/logout"), 1);  // the logout's own
  EXPECT_TRUE(signedOut.empty());
  EXPECT_EQ(loginPagesShown, 0);
  EXPECT_EQ(testing_support::waitFor(prefs().getAuthToken()), "access-5150");
  EXPECT_EQ(testing_support::waitFor(prefs().getRefreshToken()), "refresh-5150");
  EXPECT_EQ(testing_support::waitFor(prefs().getUploadState(keys_[held])), UploadState::submitting);
  EXPECT_TRUE(storedEntryOfTheTester(held).is_object());
  EXPECT_EQ(storedEntryOfTheTester(queued)["queueState"], "queued");
  EXPECT_TRUE(toasts_.empty());

  std::vector<std::string> rows;
  QObject::connect(&*uploads_, &UploadService::progressStream, [&](const UploadProgressUpdate& u) {
    const Json e = entryOf(held);
    if (u.path == held && e.is_object()) rows.push_back(e.value("queueState", std::string()));
  });
  logOut();
  signInAs(4217, "ada_plays");
  ASSERT_TRUE(drive([&] { return idle() && entryOf(held).is_null() && entryOf(queued).is_null(); }));
  expectDelivered(held);
  expectDelivered(queued);
  EXPECT_EQ(service().count(kSubmission), 2);
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "checking"), rows.end());
  EXPECT_EQ(std::find(rows.begin(), rows.end(), "uploading"), rows.end());
  for (const auto& path : {kSubmission, kLookUp}) {
    for (const auto& r : service().requests(path)) {
      SCOPED_TRACE(r.dump());
      EXPECT_NE(r["headers"].value("authorization", std::string()), "Bearer access-5150");
    }
  }
  EXPECT_TRUE(toasts_.empty());
}

// A submission whose answer does not come within its time may have been taken: it is looked up
// before anything else is sent. Taken, it is never sent again; lost on its way, it is sent again
// only when the service still does not list it a full submission time after a first look-up.
// So it goes as well for a submission sent again with a renewed token, for one a gateway in
// front of the service gave up on (which cannot know whether the service took it), and for one
// whose connection was reset before its answer (which the network layer never sends again by
// itself).
TEST_F(UploadRoad, AnUnansweredSubmissionIsLookedUpBeforeItIsSentAgain) {
  uploads_.emplace(uploadOptions(clientsFor(&clock_)));
  const std::string first = recordChunk(70, 100 * 1024);
  testing_support::waitFor(uploads_->resumePendingUploads());
  ASSERT_TRUE(drive([&] { return idle() && entryOf(first).is_null(); }));

  const Json refusedToken = {{"status", 401}, {"body", {{"success", false}, {"message", "Unauthorized"}}}};
  struct Case {
    const char* name;
    Json rules;                // the service's answers to the submissions, in turn
    bool storedAtFirstLookUp;  // a parked submission is stored once the first look-up is made
    int posts;                 // submissions the service received, a refused one included
    bool sentAgain;            // after the look-ups missed it
  };
  const Case cases[] = {
      {"stored, its answer held past the timeout", Json::array({{{"hold", true}}}), false, 1, false},
      {"never reached the service's store", Json::array({{{"hang", true}}}), false, 2, true},
      {"its token refused, renewed, sent again and stored, that answer held past the timeout",
       Json::array({refusedToken, {{"hold", true}}}), false, 2, false},
      {"a gateway's 502, the service having stored it", Json::array({{{"gateway", 502}}}), false, 1, false},
      {"a gateway's 504 while the service is slow to store it", Json::array({{{"gateway", 504}, {"park", true}}}), true,
       1, false},
      {"a gateway's 503, the service never having seen it", Json::array({{{"status", 503}}}), false, 2, true},
      {"its connection reset before the answer, the service having stored it", Json::array({{{"gateway", "reset"}}}),
       false, 1, false},
      {"its connection reset before the answer while the service is slow to store it",
       Json::array({{{"gateway", "reset"}, {"park", true}}}), true, 1, false},
  };
  int index = 71;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::LogRecorder log;
    const std::string path = recordChunk(index++, 100 * 1024);
    const int before = service().count(kSubmission);
    const int lookUpsBefore = service().count(kLookUp);
    Json rules = Json::array();
    for (Json rule : c.rules) {
      rule["method"] = "POST";
      rule["path"] = kSubmission;
      rules.push_back(rule);
    }
    service().rules(rules);
    uploads_->enqueue(entryOf(path));
    bool released = false;
    ASSERT_TRUE(drive([&] {
      if (c.storedAtFirstLookUp && !released && service().count(kLookUp) > lookUpsBefore) {
        service().release(kSubmission);
        released = true;
      }
      return idle() && entryOf(path).is_null();
    }));
    expectDelivered(path);
    EXPECT_EQ(service().count(kSubmission) - before, c.posts);
    EXPECT_GT(service().count(kLookUp), lookUpsBefore);
    EXPECT_EQ(log.contains("Submitting " + keys_[path] + " again"), c.sentAgain);
    EXPECT_TRUE(toasts_.empty());
  }
}

// The queue stops while its submission is on its way, and the service stores it only later. The
// restarted queue's first look-up misses it (the response lists the earlier chunk only), and
// the row says the chunk is being checked while that look-up waits. The chunk is sent again only
// if a second look-up, a full submission time later, misses it too: here it finds it.
TEST_F(UploadRoad, ASubmissionTheServiceStoresLateIsNotSentAgainAfterAStop) {
  const std::string first = recordChunk(80, 100 * 1024);
  testing_support::waitFor(uploads_->resumePendingUploads());
  ASSERT_TRUE(drive([&] { return idle() && entryOf(first).is_null(); }));

  const std::string late = recordChunk(81, 100 * 1024);
  service().rules(Json::array({{{"method", "POST"}, {"path", kSubmission}, {"park", true}}}));
  uploads_->enqueue(entryOf(late));
  ASSERT_TRUE(drive([&] { return service().count(kSubmission) == 2; }));
  uploads_.reset();

  service().rules(Json::array({{{"method", "GET"}, {"path", kLookUp}, {"park", true}}}));
  uploads_.emplace(uploadOptions(clientsFor()));
  testing_support::waitFor(uploads_->resumePendingUploads());
  ASSERT_TRUE(testing_support::pumpUntil([&] { return service().count(kLookUp) == 1; }));
  testing_support::pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(entryOf(late)["queueState"], "checking");
  service().release(kLookUp);
  ASSERT_TRUE(drive([&] { return !uploads_->isProcessing(); }, 30s));
  EXPECT_EQ(service().count(kSubmission), 2);
  EXPECT_EQ(entryOf(late)["queueState"], "checking");

  service().release(kSubmission);
  ASSERT_TRUE(drive([&] { return idle() && entryOf(late).is_null(); }));
  expectDelivered(late);
  EXPECT_EQ(service().count(kSubmission), 2);
  EXPECT_EQ(service().count(kLookUp), 2);
}

}  // namespace
