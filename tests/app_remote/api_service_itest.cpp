#include <gtest/gtest.h>

#include <QSemaphore>
#include <QTcpServer>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "app/data/remote/auth_interceptor.h"
#include "app/data/remote/server_exception.h"
#include "app/utils/clock.h"
#include "app_remote/support/fake_service.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kGenres = "playtest/api/taxonomy/genres";
const std::string kRefresh = "playtest/api/user/refresh-token";
const std::string kLogout = "playtest/api/user/logout";

class ApiServiceTest : public ServiceTest {
 protected:
  // The failure of one GET of the genres with these answers scripted (each to that path), on a
  // client whose requests time out after 300 ms; the rules are dropped after it.
  std::exception_ptr failureOfGenres(const Json& answers) {
    Json rules = Json::array();
    for (Json answer : answers) {
      answer["path"] = kGenres;
      rules.push_back(answer);
    }
    service().rules(rules);
    ApiService::Settings s = settings();
    s.mainTimeout = std::chrono::milliseconds(300);
    ApiService api(prefs(), session(), s);
    std::exception_ptr error;
    waitWithin(api.get(kGenres), std::chrono::seconds(10), &error);
    service().call("DELETE", "rules");
    return error;
  }
};

// Runs several requests at once and waits for all of them; each gives its body or its failure.
struct Outcome {
  std::optional<Json> body;
  std::exception_ptr error;
};
std::vector<Outcome> runTogether(std::vector<QCoro::Task<Json>> tasks) {
  std::vector<Outcome> out(tasks.size());
  int left = static_cast<int>(tasks.size());
  QEventLoop loop;
  std::vector<QCoro::Task<>> runners;
  for (size_t i = 0; i < tasks.size(); ++i) {
    runners.push_back([](QCoro::Task<Json> t, Outcome* o, int* left, QEventLoop* loop) -> QCoro::Task<> {
      try {
        o->body = co_await std::move(t);
      } catch (...) {
        o->error = std::current_exception();
      }
      if (--*left == 0) loop->quit();
    }(std::move(tasks[i]), &out[i], &left, &loop));
  }
  QTimer::singleShot(20s, &loop, &QEventLoop::quit);
  if (left > 0) loop.exec();
  EXPECT_EQ(left, 0) << "requests still running after 20 s";
  return out;
}

int statusOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const HttpTransportError& t) {
    return t.status().value_or(-1);
  } catch (...) {
    return -2;
  }
}

}  // namespace

TEST_F(ApiServiceTest, SendsTheSessionHeadersAndReturnsBodiesAsTheyCome) {
  signIn();
  ApiService api(prefs(), session(), settings());
  // A list body comes back as a list; query values are percent-encoded.
  Json list = testing_support::waitFor(api.get("api/push-notification/message/4217"));
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.at(0)["id"], 501);
  Json avail =
      testing_support::waitFor(api.get("playtest/api/user/v1/check-username", QueryParams{{"username", "a b&c=d"}}));
  EXPECT_EQ(avail["data"]["is_available"], true);

  auto seen = service().requests("playtest/api/user/v1/check-username").at(0);
  EXPECT_EQ(seen["query"]["username"], "a b&c=d");
  EXPECT_EQ(seen["headers"]["authorization"], "Bearer " + service().session()["accessToken"].get<std::string>());
  EXPECT_EQ(seen["headers"]["accept"], "application/json");
  EXPECT_EQ(seen["headers"]["content-type"], "application/json");

  // post, put and patch return maps; a list body is a type error.
  EXPECT_EQ(testing_support::waitFor(
                api.put("playtest/api/user/genres", {{"genresList", {1}}, {"isOnboarding", true}}))["success"],
            true);
  service().rules(
      Json::array({{{"path", "playtest/api/user/v1/join-vorla"}, {"status", 200}, {"body", Json::array({1, 2})}}}));
  EXPECT_THROW(testing_support::waitFor(api.post("playtest/api/user/v1/join-vorla", {{"platform", "PC"}})),
               ResponseTypeError);
}

TEST_F(ApiServiceTest, WithoutATokenNoAuthorizationHeaderIsSent) {
  ApiService api(prefs(), session(), settings());
  testing_support::waitFor(api.get("update/manifest.json"));
  EXPECT_FALSE(service().requests("update/manifest.json").at(0)["headers"].contains("authorization"));
}

TEST_F(ApiServiceTest, TwoServicesMeetingExpiryTogetherShareOneRefresh) {
  signIn();
  const std::string oldRefresh = *testing_support::waitFor(prefs().getRefreshToken());
  service().session({{"expireAccess", true}});
  ApiService first(prefs(), session(), settings()), second(prefs(), session(), settings());
  std::vector<QCoro::Task<Json>> tasks;
  tasks.push_back(first.get(kGenres));
  tasks.push_back(second.get("playtest/api/user/v1/current-user"));
  auto out = runTogether(std::move(tasks));
  ASSERT_TRUE(out[0].body && out[1].body);
  EXPECT_EQ((*out[0].body)["data"]["genres"].size(), 3u);
  EXPECT_EQ((*out[1].body)["data"]["user"]["id"], 4217);

  EXPECT_EQ(service().count(kRefresh), 1);
  auto refresh = service().requests(kRefresh).at(0);
  EXPECT_EQ(refresh["body"], Json({{"refreshToken", oldRefresh}, {"userId", "4217"}}));
  EXPECT_FALSE(refresh["headers"].contains("authorization"));
  // Both re-sent with the renewed token, which is now the stored one.
  Json now = service().session();
  EXPECT_EQ(*testing_support::waitFor(prefs().getAuthToken()), now["accessToken"]);
  EXPECT_EQ(*testing_support::waitFor(prefs().getRefreshToken()), now["refreshToken"]);
  for (const auto& path : {kGenres, std::string("playtest/api/user/v1/current-user")}) {
    auto reqs = service().requests(path);
    ASSERT_EQ(reqs.size(), 2u) << path;
    EXPECT_EQ(reqs[1]["headers"]["authorization"], "Bearer " + now["accessToken"].get<std::string>());
  }
  EXPECT_FALSE(session().pendingRefresh);
  EXPECT_TRUE(signedOut.empty());
}

TEST_F(ApiServiceTest, RequestsOfOneServiceRefusedTogetherShareOneRefresh) {
  signIn();
  service().session({{"expireAccess", true}});
  ApiService api(prefs(), session(), settings());
  std::vector<QCoro::Task<Json>> tasks;
  tasks.push_back(api.get(kGenres));
  tasks.push_back(api.get("playtest/api/user/v1/current-user"));
  tasks.push_back(api.get(kGenres));
  auto out = runTogether(std::move(tasks));
  for (const auto& o : out) EXPECT_TRUE(o.body);
  EXPECT_EQ(service().count(kRefresh), 1);
  const std::string renewed = "Bearer " + service().session()["accessToken"].get<std::string>();
  for (const auto& path : {kGenres, std::string("playtest/api/user/v1/current-user")}) {
    auto reqs = service().requests(path);
    ASSERT_FALSE(reqs.empty()) << path;
    EXPECT_EQ(reqs.back()["headers"]["authorization"], renewed) << path;
  }

  // A later refusal of the renewed token renews again, with the newly stored refresh token.
  const std::string secondRefresh = *testing_support::waitFor(prefs().getRefreshToken());
  service().session({{"expireAccess", true}});
  EXPECT_EQ(testing_support::waitFor(api.get(kGenres))["data"]["genres"].size(), 3u);
  auto refreshes = service().requests(kRefresh);
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes[1]["body"]["refreshToken"], secondRefresh);
  EXPECT_FALSE(session().pendingRefresh);
  EXPECT_TRUE(signedOut.empty());
}

TEST_F(ApiServiceTest, ARefreshThatCannotRenewLeavesTheSessionOrEndsIt) {
  struct Case {
    const char* name;
    Json refreshRule;  // how the service answers the refresh
    bool signsOut;
  } cases[] = {
      {"refresh answered 401", {{"status", 401}, {"body", {{"message", "expired"}}}}, true},
      {"refresh answered 500", {{"status", 500}, {"body", {{"message", "down"}}}}, false},
      {"no data", {{"status", 200}, {"body", {{"success", true}}}}, false},
      {"no refreshToken", {{"status", 200}, {"body", {{"data", {{"accessToken", "a-new"}}}}}}, false},
      {"tokens not texts", {{"status", 200}, {"body", {{"data", {{"accessToken", 5}, {"refreshToken", 6}}}}}}, false},
      {"refresh times out", {{"delayMs", 3000}}, false},
      {"empty access token stored",
       {{"status", 200}, {"body", {{"data", {{"accessToken", ""}, {"refreshToken", "r"}}}}}},
       true},
      // No request could carry such a token: it is neither stored nor sent.
      {"a refresh token a byte over the bound",
       {{"status", 200},
        {"body",
         {{"data",
           {{"accessToken", "a-new"}, {"refreshToken", std::string(AuthInterceptor::kMaxTokenBytes + 1, 'r')}}}}}},
       false},
      {"tokens of megabytes", {{"hostile", "texts"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().reset();
    signedOut.clear();
    loginPagesShown = 0;
    restart();
    signIn();
    testing_support::waitFor(prefs().setInviteCode("INV-1"));
    testing_support::waitFor(prefs().setFcmToken("fcm-device-1"));
    const auto access = testing_support::waitFor(prefs().getAuthToken());
    const auto refresh = testing_support::waitFor(prefs().getRefreshToken());
    service().session({{"expireAccess", true}});
    Json rule = c.refreshRule;
    rule["path"] = kRefresh;
    service().rules(Json::array({rule}));

    ApiService::Settings s = settings();
    s.refreshTimeout = 300ms;
    ApiService api(prefs(), session(), s);
    std::exception_ptr error;
    waitWithin(api.get(kGenres), 10s, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(statusOf(error), 401);  // the caller gets the 401 it first met
    EXPECT_EQ(ServerException::fromError(error).message(), "Authentication failure");
    EXPECT_EQ(service().count(kGenres), 1);  // never re-sent

    if (c.signsOut) {
      EXPECT_EQ(signedOut, std::vector<std::string>{""});
      EXPECT_EQ(loginPagesShown, 1);
      EXPECT_FALSE(testing_support::waitFor(prefs().getRefreshToken()).has_value());
      EXPECT_FALSE(testing_support::waitFor(prefs().getUserId()).has_value());
      EXPECT_EQ(testing_support::waitFor(prefs().getInviteCode()), "INV-1");  // the wipe keeps the invite code
      // The logout notice goes out on the bare client, with the push token and the user.
      for (int i = 0; i < 50 && service().count(kLogout) == 0; ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
      auto notices = service().requests(kLogout);
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0]["body"], Json({{"deviceToken", "fcm-device-1"}, {"userId", "4217"}}));
      EXPECT_FALSE(notices[0]["headers"].contains("authorization"));
    } else {
      EXPECT_TRUE(signedOut.empty());
      EXPECT_EQ(loginPagesShown, 0);
      EXPECT_EQ(testing_support::waitFor(prefs().getAuthToken()), access);
      EXPECT_EQ(testing_support::waitFor(prefs().getRefreshToken()), refresh);
      EXPECT_EQ(service().count(kLogout), 0);
    }
    EXPECT_FALSE(session().pendingRefresh);
  }
}

TEST_F(ApiServiceTest, AnExpiryMetByManyRequestsSignsOutOnce) {
  signIn();
  service().session({{"expireAccess", true}});
  service().rules(Json::array({{{"path", kRefresh}, {"status", 401}}}));
  ApiService a(prefs(), session(), settings()), b(prefs(), session(), settings()), c(prefs(), session(), settings());
  std::vector<QCoro::Task<Json>> tasks;
  tasks.push_back(a.get(kGenres));
  tasks.push_back(b.get(kGenres));
  tasks.push_back(c.get(kGenres));
  tasks.push_back(c.get("playtest/api/user/v1/current-user"));  // queued behind c's first failure
  auto out = runTogether(std::move(tasks));
  for (const auto& o : out) EXPECT_EQ(statusOf(o.error), 401);
  EXPECT_EQ(signedOut.size(), 1u);
  EXPECT_EQ(loginPagesShown, 1);
  EXPECT_EQ(service().count(kRefresh), 1);  // after the wipe no refresh token is left to send
  QCoreApplication::processEvents();
  EXPECT_LE(service().count(kLogout), 1);
}

TEST_F(ApiServiceTest, AReSentRequestMeetingA401AgainFailsWithoutASecondRefresh) {
  signIn();
  service().rules(
      Json::array({{{"path", kGenres}, {"status", 401}, {"times", 2}, {"body", {{"message", "still no"}}}}}));
  ApiService api(prefs(), session(), settings());
  std::exception_ptr error;
  auto result = waitWithin(api.get(kGenres), 10s, &error);
  EXPECT_FALSE(result);
  EXPECT_EQ(statusOf(error), 401);
  EXPECT_EQ(service().count(kRefresh), 1);
  EXPECT_EQ(service().count(kGenres), 2);
  EXPECT_TRUE(signedOut.empty());
  // The client is not stuck: its next request goes through.
  EXPECT_EQ(testing_support::waitFor(api.get(kGenres))["success"], true);
}

// A request sent again after a renewal whose answer is lost may have been taken: its caller hears
// of that failure, not of the first 401, which would tell it the service took nothing. One the
// service itself refuses still fails with the first 401.
TEST_F(ApiServiceTest, AReSentRequestWhoseOutcomeIsUnknownFailsWithItsOwnFailure) {
  signIn();
  struct Case {
    const char* name;
    Json resent;  // the answer to the request sent again
    int status;   // of the failure the caller gets; -1 without an answer
    ServerExceptionType type;
  } cases[] = {
      {"no answer within the timeout", {{"hang", true}}, -1, ServerExceptionType::recieveTimeout},
      {"a gateway's 502", {{"status", 502}, {"raw", "Bad Gateway"}}, 502, ServerExceptionType::unexpectedError},
      {"a gateway's 504", {{"status", 504}, {"raw", "Gateway Timeout"}}, 504, ServerExceptionType::unexpectedError},
      {"refused by the service", {{"status", 400}}, 401, ServerExceptionType::unauthorisedRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::exception_ptr error = failureOfGenres(Json::array({{{"status", 401}}, c.resent}));
    ASSERT_TRUE(error);
    EXPECT_EQ(statusOf(error), c.status);
    EXPECT_EQ(ServerException::fromError(error).type(), c.type);
  }
  EXPECT_EQ(service().count(kRefresh), 4);
  EXPECT_EQ(service().count(kGenres), 8);
  EXPECT_TRUE(signedOut.empty());
}

TEST_F(ApiServiceTest, OnlyA401IsRefreshed) {
  signIn();
  struct Case {
    const char* name;
    Json rule;
    ServerExceptionType type;
  } cases[] = {
      {"403", {{"status", 403}, {"body", {{"message", "no"}}}}, ServerExceptionType::unauthorisedRequest},
      {"404", {{"status", 404}, {"body", "not json"}, {"contentType", "text/plain"}}, ServerExceptionType::notFound},
      {"500", {{"status", 500}}, ServerExceptionType::internalServerError},
      {"receive timeout", {{"delayMs", 3000}}, ServerExceptionType::recieveTimeout},
      {"malformed JSON", {{"status", 200}, {"raw", "{\"data\": [1,"}}, ServerExceptionType::unexpectedError},
      {"connection reset", {{"reset", true}, {"times", 3}}, ServerExceptionType::unexpectedError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::exception_ptr error = failureOfGenres(Json::array({c.rule}));
    ASSERT_TRUE(error);
    ServerException mapped = ServerException::fromError(error);
    EXPECT_EQ(mapped.type(), c.type) << mapped.message();
    EXPECT_EQ(mapped.statusCode(), 500);
  }
  EXPECT_EQ(service().count(kRefresh), 0);
}

TEST_F(ApiServiceTest, NoServiceListeningIsAnUnexpectedError) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const auto port = probe.serverPort();
  probe.close();
  ApiService::Settings s;
  s.baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
  ApiService api(prefs(), session(), s);
  std::exception_ptr error;
  waitWithin(api.get(kGenres), 10s, &error);
  ASSERT_TRUE(error);
  auto mapped = ServerException::fromError(error);
  EXPECT_EQ(mapped.type(), ServerExceptionType::unexpectedError);
  EXPECT_EQ(mapped.message(), "Unexpected error");
}

TEST_F(ApiServiceTest, TheLogNeverCarriesACredential) {
  LogRecorder log;
  common_utils::logger().setLogBodies(true);  // the bodies are what is checked here
  signIn();
  testing_support::waitFor(prefs().setFcmToken("fcm-secret-device"));
  const std::string firstAccess = *testing_support::waitFor(prefs().getAuthToken());
  const std::string firstRefresh = *testing_support::waitFor(prefs().getRefreshToken());
  service().session({{"expireAccess", true}});
  ApiService api(prefs(), session(), settings());
  Json registered =
      testing_support::waitFor(api.post("api/push-notification/token/register",
                                        {{"userId", 4217}, {"deviceToken", "fcm-secret-device"}, {"platform", "pc"}}));
  testing_support::waitFor(
      api.post("playtest/api/auth/v1/playtester-login",
               {{"google_authorization_code", "google-code-ok"}, {"apple_authorization_code", "apple-secret"}}));
  service().rules(Json::array({{{"path", kGenres}, {"status", 500}, {"body", {{"token", "leaked-in-error"}}}}}));
  EXPECT_THROW(testing_support::waitFor(api.get(kGenres)), HttpTransportError);

  const std::string text = log.all();
  ASSERT_NE(text.find("---Response--->"), std::string::npos);  // the exchanges were logged
  ASSERT_NE(text.find("❌ Status: 500"), std::string::npos);
  Json session = service().session();
  for (std::string secret : {firstAccess, firstRefresh, session["accessToken"].get<std::string>(),
                             session["refreshToken"].get<std::string>(), std::string("fcm-secret-device"),
                             registered["data"]["device_token"].get<std::string>(), std::string("google-code-ok"),
                             std::string("apple-secret"), std::string("leaked-in-error")})
    EXPECT_EQ(text.find(secret), std::string::npos) << "logged: " << secret;
  common_utils::logger().setLogBodies(false);
}

// Answers no real service gives: nested tens of thousands of levels deep, or megabytes long
// (with or without a length up front). Each fails its request with the usual error, even with
// bodies logged, and nothing of them floods the log.
TEST_F(ApiServiceTest, HostileAnswersFailTheirRequestWithoutCrashingOrFloodingTheLog) {
  signIn();
  LogRecorder log;
  common_utils::logger().setLogBodies(true);
  const Json deep = Json::array({Json::array({"[", 30000}), Json::array({"]", 30000})});
  const Json huge =
      Json::array({Json::array({R"({"data":{"name":")", 1}), Json::array({"x", 50 << 20}), Json::array({R"("}})", 1})});
  struct Case {
    const char* name;
    Json rule;
    std::optional<ServerExceptionType> failure;  // none: answered
  } cases[] = {
      {"deep list", {{"rawParts", deep}}, ServerExceptionType::unexpectedError},
      {"deep list with status 500", {{"rawParts", deep}, {"status", 500}}, ServerExceptionType::internalServerError},
      {"deep list long enough to be decoded aside",
       {{"rawParts", Json::array({Json::array({"[", 60000}), Json::array({"]", 60000})})}},
       ServerExceptionType::unexpectedError},
      {"50 MB with its length", {{"rawParts", huge}}, ServerExceptionType::unexpectedError},
      {"50 MB without a length", {{"rawParts", huge}, {"noLength", true}}, ServerExceptionType::unexpectedError},
      {"100 kB: answered, logged short",
       {{"rawParts", Json::array({Json::array({R"({"data":{"name":")", 1}), Json::array({"y", 100000}),
                                  Json::array({R"("}})", 1})})}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json rule = c.rule;
    rule["path"] = kGenres;
    service().rules(Json::array({rule}));
    ApiService api(prefs(), session(), settings());
    std::exception_ptr error;
    auto body = waitWithin(api.get(kGenres), 20s, &error);
    if (c.failure) {
      ASSERT_TRUE(error);
      EXPECT_EQ(ServerException::fromError(error).type(), *c.failure);
    } else {
      ASSERT_FALSE(error);
      EXPECT_EQ((*body)["data"]["name"].get<std::string>().size(), 100000u);
    }
    service().call("DELETE", "rules");
  }
  EXPECT_LT(log.all().size(), 64u * 1024) << log.all().substr(0, 2000);
  common_utils::logger().setLogBodies(false);
}

// Converting and parsing an answer of megabytes would hold the window: a long one is decoded on
// a worker thread. While the only decoder thread is busy the answer waits, however long it has
// been in, and it comes whole once the thread is free.
TEST_F(ApiServiceTest, ALongAnswerIsDecodedOffTheCallersThread) {
  const int64_t letters = 3 << 20;
  service().rules(
      Json::array({{{"path", kGenres},
                    {"rawParts", Json::array({Json::array({R"({"data":{"name":")", 1}), Json::array({"z", letters}),
                                              Json::array({R"("}})", 1})})}}}));
  QThreadPool decoder;
  decoder.setMaxThreadCount(1);
  QSemaphore busy;
  QFuture<void> holding = QtConcurrent::run(&decoder, [&busy] { busy.acquire(); });
  HttpClient::Options options;
  options.baseUrl = settings().baseUrl;
  options.connectTimeout = options.receiveTimeout = 20s;
  options.decoder = &decoder;
  auto client = HttpClient::create(options);
  std::optional<HttpResponse> answer;
  auto fetching = [](std::shared_ptr<HttpClient> c, std::optional<HttpResponse>* out) -> QCoro::Task<> {
    *out = co_await c->fetch(c->newRequest("GET", kGenres));
  }(client, &answer);
  EXPECT_FALSE(QTest::qWaitFor([&] { return answer.has_value(); }, 3000)) << "decoded on the caller's thread";
  busy.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
  EXPECT_EQ(answer->statusCode, 200);
  EXPECT_EQ(answer->body["data"]["name"].get_ref<const std::string&>().size(), size_t(letters));
  holding.waitForFinished();
}

// The bytes that operator new hands out on the thread that counts them (see CountingNew).
thread_local bool countsNew = false;
thread_local size_t newBytes = 0;

// Counts what this thread allocates through operator new while it lives.
struct CountingNew {
  CountingNew() {
    newBytes = 0;
    countsNew = true;
  }
  ~CountingNew() { countsNew = false; }
  size_t bytes() const { return newBytes; }
};

// An answer of megabytes reaches its caller as the worker decoded it: the caller's thread copies
// none of it on the way (three copies of a 4 MB answer held the window as long as decoding it).
TEST_F(ApiServiceTest, ALongAnswerReachesItsCallerWithoutACopyOnItsThread) {
  signIn();
  const int64_t letters = 3 << 20;
  const Json answer =
      Json::array({Json::array({R"({"data":{"name":")", 1}), Json::array({"z", letters}), Json::array({R"("}})", 1})});
  for (const char* method : {"GET", "PUT"}) {
    SCOPED_TRACE(method);
    service().rules(Json::array({{{"path", kGenres}, {"rawParts", answer}}}));
    ApiService api(prefs(), session(), settings());
    std::exception_ptr error;
    std::optional<Json> body;
    size_t allocated = 0;
    {
      CountingNew counting;
      body =
          waitWithin(std::string(method) == "GET" ? api.get(kGenres) : api.put(kGenres, Json::object()), 20s, &error);
      allocated = counting.bytes();
    }
    ASSERT_FALSE(error);
    EXPECT_EQ((*body)["data"]["name"].get_ref<const std::string&>().size(), size_t(letters));
    EXPECT_LT(allocated, size_t(letters) / 4);
  }
}

// A manual clock that counts the timers set on it. The silence timer is set again at every sign
// of life from the server, so a new timer means bytes came in since the clock last moved.
class CountingClock : public Clock {
 public:
  std::chrono::milliseconds now() const override { return manual.now(); }
  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override {
    ++set;
    return manual.singleShot(delay, std::move(callback));
  }
  ManualClock manual;
  int set = 0;
};

// The silence timer starts again with every byte: a server that sends one now and then is
// still given up once the request has taken its connect and receive time in all.
TEST_F(ApiServiceTest, AnAnswerThatDripsInIsGivenUpAtTheOverallDeadline) {
  signIn();
  CountingClock clock;
  ApiService::Settings s = settings();
  s.clock = &clock;  // 30 s of silence, 60 s in all
  // A byte every 10 ms: the whole body would take 40 s of real time.
  service().rules(Json::array(
      {{{"path", kGenres},
        {"rawParts", Json::array({Json::array({"[", 1}), Json::array({"1,", 2000}), Json::array({"1]", 1})})},
        {"dripMs", 10}}}));
  ApiService api(prefs(), session(), s);
  std::exception_ptr error;
  bool finished = false;
  // Named, so the coroutine's captures outlive it.
  auto request = [&]() -> QCoro::Task<> {
    try {
      co_await api.get(kGenres);
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  auto run = request();
  const auto pumpUntil = [](const std::function<bool()>& done) {
    const auto giveUpAt = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < giveUpAt)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
  };
  // The clock moves 10 s only after bytes came in since its last step, so the silence timer
  // never runs out: only the overall one can end the request, after six steps.
  int steps = 0;
  for (; steps < 12 && !finished; ++steps) {
    const int before = clock.set;
    ASSERT_TRUE(pumpUntil([&] { return finished || clock.set > before; })) << "no byte came in step " << steps;
    if (finished) break;
    clock.manual.advance(10s);
  }
  ASSERT_TRUE(pumpUntil([&] { return finished; }));
  EXPECT_EQ(steps, 6);
  ASSERT_TRUE(error);
  EXPECT_EQ(ServerException::fromError(error).type(), ServerExceptionType::recieveTimeout);
  try {
    std::rethrow_exception(error);
  } catch (const HttpTransportError& e) {
    EXPECT_NE(e.message.find("60 s in all"), std::string::npos) << e.message;
  }
}

// A client made for one call and dropped as the call ends (the join flow's own client does that)
// takes its manager and replies with it while the reply that ended the call may still be in its
// finished() emission. Freed memory is poisoned, so touching it again crashes here.
TEST_F(ApiServiceTest, AClientDroppedAsItsCallEndsLeavesNoReplyBehind) {
  ::mallopt(M_PERTURB, 0x55);
  signIn();
  service().rules(Json::array({{{"path", kGenres}, {"hang", true}}, {{"path", kLogout}, {"status", 500}}}));
  ApiService::Settings s = settings();
  s.mainTimeout = 200ms;
  auto once = [this](ApiService::Settings s, std::string path) -> QCoro::Task<Json> {
    ApiService api(prefs(), session(), s);
    co_return co_await api.get(path);
  };
  std::vector<QCoro::Task<Json>> calls;
  calls.push_back(once(s, kGenres));                              // times out: the reply is aborted
  calls.push_back(once(s, kLogout));                              // refused
  calls.push_back(once(s, "playtest/api/user/v1/current-user"));  // answered
  auto out = runTogether(std::move(calls));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(statusOf(out[0].error), -1);
  EXPECT_EQ(statusOf(out[1].error), 500);
  EXPECT_TRUE(out[2].body.has_value());
  ::mallopt(M_PERTURB, 0);
}

// A client that works for one tester sends nothing once that tester has left, whoever (if anyone)
// is signed in then; a 401 its request meets after they left renews and ends nobody's session.
TEST_F(ApiServiceTest, AClientOfOneTesterActsForNobodyElse) {
  const auto signInAsAnother = [this] {
    OnResponseCurrentUser other;
    other.user.id = 5150;
    other.user.username = "bo_plays";
    testing_support::waitFor(prefs().saveUser(other));
    testing_support::waitFor(prefs().saveTokens("access-5150", "refresh-5150"));
  };
  const auto signOut = [this] { testing_support::waitFor(prefs().clearSharedPreferences()); };
  struct Case {
    const char* name;
    bool inFlight;  // the tester leaves while the request waits for its answer
    bool another;   // another tester is signed in afterwards
  } cases[] = {
      {"nobody signed in", false, false},
      {"another tester signed in", false, true},
      {"left while it waited, nobody signed in", true, false},
      {"left while it waited, another tester signed in", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().reset();
    signedOut.clear();
    loginPagesShown = 0;
    signIn();
    ApiService::Settings s = settings();
    s.forUser = "4217";
    ApiService api(prefs(), session(), s);
    std::optional<QCoro::Task<Json>> request;
    if (c.inFlight) {
      service().rules(Json::array({{{"path", kGenres}, {"park", true}}}));
      request.emplace(api.get(kGenres));
      ASSERT_TRUE(pumpUntil([&] { return service().count(kGenres) == 1; }));
      service().session({{"expireAccess", true}});
    }
    signOut();
    if (c.another) signInAsAnother();
    if (c.inFlight) {
      service().release();
    } else {
      request.emplace(api.get(kGenres));
    }
    std::exception_ptr error;
    waitWithin(std::move(*request), 10s, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(service().count(kGenres), c.inFlight ? 1 : 0);
    EXPECT_EQ(service().count(kRefresh), 0);
    EXPECT_EQ(service().count(kLogout), 0);
    EXPECT_TRUE(signedOut.empty());
    EXPECT_EQ(loginPagesShown, 0);
    EXPECT_EQ(testing_support::waitFor(prefs().getAuthToken()),
              c.another ? std::optional<std::string>("access-5150") : std::nullopt);
  }
}

// Counts for CountingNew; every other allocation goes on as usual.
void* operator new(std::size_t size) {
  if (countsNew) newBytes += size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
