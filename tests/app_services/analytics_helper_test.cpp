#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTcpServer>
#include <regex>
#include <set>

#include "app/services/analytics_helper.h"
#include "app/data/local/device_info_service.h"
#include "app_config/support/loopback_http_server.h"
#include "app_local/support/scratch_store.h"

using nlohmann::ordered_json;
using testing_support::await;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;

namespace {

const std::string kWriteKey = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";
// 2024-01-02T03:04:05.678Z
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1704164645678));

class Analytics : public testing_support::ScratchStore {
 protected:
  void SetUp() override {
    ScratchStore::SetUp();
    DeviceInfoProviders p;
    p.deviceInfo = [] { return DeviceInfo{"machine-1", "desk", "Debian", "12"}; };
    p.hardware = [] { return HardwareInfo{}; };
    p.diskTotalMb = [] { return std::optional<double>(); };
    deviceInfo_.emplace(p);
    useCollector(server_.baseUrl());
  }
  void TearDown() override {
    analytics_.reset();
    deviceInfo_.reset();
    ScratchStore::TearDown();
  }
  void useCollector(const std::string& host) {
    analytics_.emplace(std::make_unique<SegmentWindowsClient>(
                           prefs().keyValueStore(), kWriteKey, host, [] { return kNow; },
                           [] {
                             return PackageInfo{"Vorla", "gg.vorla.brenvik", "1.4.2-PROD", "57"};
                           }),
                       prefs(), *deviceInfo_);
  }
  AnalyticsHelper& analytics() { return *analytics_; }
  ordered_json body(size_t i) { return ordered_json::parse(server_.requests().at(i).body); }
  void signIn() {
    OnResponseCurrentUser r;
    r.user.id = 42;
    r.user.username = "ada";
    r.user.email = "ada@example.org";
    await(prefs().saveUser(r));
  }

  LoopbackHttpServer server_;
  testing_support::ConstantsScope constants_;
  std::optional<DeviceInfoService> deviceInfo_;
  std::optional<AnalyticsHelper> analytics_;
};

bool waitForLog(const LogCapture& log, const std::string& text, size_t count) {
  QDeadlineTimer deadline(10000);
  auto occurrences = [&] {
    size_t n = 0;
    for (const auto& [level, line] : log.lines()) n += line.find(text) != std::string::npos;
    return n;
  };
  while (occurrences() < count && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return occurrences() == count;
}

}  // namespace

TEST_F(Analytics, TrackCallOnTheWire) {
  await(analytics().track("Clicked", {{"source", "caller"}, {"isLoggedIn", "yes"}, {"kept", 5}}));
  ASSERT_TRUE(server_.waitForRequests(1));
  const auto& r = server_.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/track");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("authorization"), "Basic QWJDZEVmR2hJaktsTW5PcFFyU3RVdld4WXowMTIzNDU6");
  auto b = body(0);
  EXPECT_FALSE(b.contains("userId"));
  EXPECT_EQ(b["event"], "Clicked");
  EXPECT_EQ(
      b["properties"],
      (ordered_json{{"source", "Duzazore DU"}, {"isLoggedIn", "false"}, {"kept", 5}, {"device_id", "machine-1"}}));
  EXPECT_TRUE(std::regex_match(b["anonymousId"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(b["messageId"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(b["timestamp"], "2024-01-02T03:04:05.678Z");
  EXPECT_EQ(
      b["context"],
      (ordered_json{
          {"app", {{"name", "Vorla"}, {"namespace", "gg.vorla.brenvik"}, {"version", "1.4.2-PROD"}, {"build", "57"}}},
          {"os", SegmentWindowsClient::operatingSystem()},
          {"library", {{"name", "segment_windows_client"}, {"version", "1.0.0"}}}}));
}

TEST(SegmentWindowsClient, TimestampKeepsMicrosecondsOnlyWhenThere) {
  using namespace std::chrono;
  EXPECT_EQ(SegmentWindowsClient::timestamp(system_clock::time_point(microseconds(1704164645678000))),
            "2024-01-02T03:04:05.678Z");
  EXPECT_EQ(SegmentWindowsClient::timestamp(system_clock::time_point(microseconds(1704164645678901))),
            "2024-01-02T03:04:05.678901Z");
  EXPECT_EQ(SegmentWindowsClient::timestamp(system_clock::time_point(microseconds(1704164645000000))),
            "2024-01-02T03:04:05.000Z");
  EXPECT_EQ(SegmentWindowsClient::authorization("key"), "Basic a2V5Og==");
}

TEST_F(Analytics, IdentityStaysForTheRestOfTheRun) {
  await(analytics().setIdentity());  // nobody stored: nothing sent
  signIn();
  await(analytics().setIdentity());
  ASSERT_TRUE(server_.waitForRequests(1));
  EXPECT_EQ(server_.requests()[0].path, "/v1/identify");
  EXPECT_EQ(body(0)["userId"], "42");
  EXPECT_EQ(body(0)["traits"], (ordered_json{{"email", "ada@example.org"}, {"name", "ada"}}));

  await(analytics().track("After sign-in"));
  ASSERT_TRUE(server_.waitForRequests(2));
  EXPECT_EQ(body(1)["userId"], "42");
  EXPECT_EQ(body(1)["properties"]["UserId"], "42");
  EXPECT_EQ(body(1)["properties"]["isLoggedIn"], "true");

  await(prefs().clearSharedPreferences());
  await(analytics().track("After sign-out"));
  ASSERT_TRUE(server_.waitForRequests(3));
  EXPECT_EQ(body(2)["userId"], "42");  // never cleared within a run
  EXPECT_FALSE(body(2)["properties"].contains("UserId"));
  EXPECT_EQ(body(2)["properties"]["isLoggedIn"], "false");
  EXPECT_EQ(body(2)["anonymousId"], body(0)["anonymousId"]);
  EXPECT_EQ(body(1)["anonymousId"], body(0)["anonymousId"]);
}

// Held calls wait for the release, keep the time they were made and all go out then.
TEST_F(Analytics, HeldCallsKeepTheirTimeAndGoOutOnceReleased) {
  auto now = kNow;
  analytics_.emplace(std::make_unique<SegmentWindowsClient>(
                         prefs().keyValueStore(), kWriteKey, server_.baseUrl(), [&now] { return now; },
                         [] {
                           return PackageInfo{"Vorla", "gg.vorla.brenvik", "1.4.2-PROD", "57"};
                         }),
                     prefs(), *deviceInfo_);
  SegmentWindowsClient& client = *analytics().windowsAnalytics;
  await(client.anonymousId());  // read now, so that both calls below reach the hold at once
  client.holdSends();
  signIn();
  await(analytics().setIdentity());
  await(analytics().track("App Opened"));

  // A client that is not held reaches the collector; the held ones still have not.
  SegmentWindowsClient other(
      prefs().keyValueStore(), kWriteKey, server_.baseUrl(), [&now] { return now; },
      [] {
        return PackageInfo{"Vorla", "gg.vorla.brenvik", "1.4.2-PROD", "57"};
      });
  await(other.track("Marker", ordered_json::object()));
  ASSERT_TRUE(server_.waitForRequests(1));
  EXPECT_EQ(body(0)["event"], "Marker");

  now += std::chrono::seconds(5);
  client.releaseSends();
  ASSERT_TRUE(server_.waitForRequests(3));
  // Two connections may deliver them in either order.
  std::set<std::string> paths;
  for (size_t i : {1, 2}) {
    paths.insert(server_.requests()[i].path);
    EXPECT_EQ(body(i)["timestamp"], "2024-01-02T03:04:05.678Z") << server_.requests()[i].path;
    if (server_.requests()[i].path == "/v1/track") {
      EXPECT_EQ(body(i)["event"], "App Opened");
    }
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/v1/identify", "/v1/track"}));

  // Released for the rest of the run: later calls go out at once.
  await(analytics().track("Later"));
  ASSERT_TRUE(server_.waitForRequests(4));
  EXPECT_EQ(body(3)["timestamp"], "2024-01-02T03:04:10.678Z");
}

TEST_F(Analytics, AnonymousIdIsCreatedOnceAndSurvivesRunsAndSignOut) {
  await(analytics().track("First"));
  ASSERT_TRUE(server_.waitForRequests(1));
  const auto anon = body(0)["anonymousId"].get<std::string>();
  EXPECT_EQ(kv().getString(SegmentWindowsClient::kAnonymousIdKey), anon);

  await(prefs().clearSharedPreferences());
  reopen();
  useCollector(server_.baseUrl());  // a new client, as in the next run
  await(analytics().track("Second run"));
  ASSERT_TRUE(server_.waitForRequests(2));
  EXPECT_EQ(body(1)["anonymousId"], anon);
}

TEST_F(Analytics, DeadCollectorAndMissingDeviceIdNeverReachTheCaller) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const std::string deadHost = "http://127.0.0.1:" + std::to_string(closed.serverPort());
  closed.close();
  useCollector(deadHost);
  LogCapture log;
  EXPECT_NO_THROW(await(analytics().track("One")));
  EXPECT_NO_THROW(await(analytics().track("Two")));
  EXPECT_TRUE(waitForLog(log, "SegmentWindowsClient.track failed: ", 2));

  DeviceInfoProviders p;
  p.deviceInfo = []() -> DeviceInfo { throw std::runtime_error("no id"); };
  p.hardware = [] { return HardwareInfo{}; };
  p.diskTotalMb = [] { return std::optional<double>(); };
  analytics_.reset();
  deviceInfo_.emplace(p);
  useCollector(server_.baseUrl());
  await(analytics().track("Without device", {{"device_id", "caller"}}));
  ASSERT_TRUE(server_.waitForRequests(1));
  EXPECT_FALSE(body(0)["properties"].contains("device_id"));
}

TEST_F(Analytics, CollectorErrorStatusIsNotAFailure) {
  LoopbackHttpServer failing(500, "oops");
  useCollector(failing.baseUrl());
  LogCapture log;
  await(analytics().track("x"));
  ASSERT_TRUE(failing.waitForRequests(1));
  QCoreApplication::processEvents();
  EXPECT_FALSE(log.contains("failed"));
}

TEST_F(Analytics, NamedOperations) {
  struct Case {
    std::function<void(AnalyticsHelper&)> call;
    std::string event;
    ordered_json props;  // without the four common properties
  } cases[] = {
      {[](auto& a) { a.trackSignedIn("google"); }, "Signed in", {{"loginType", "google"}}},
      {[](auto& a) { a.trackSignedUp("google"); }, "Signed up", {{"loginType", "google"}}},
      {[](auto& a) { a.trackSignedOut("google"); }, "Signed out", {{"loginType", "google"}}},
      {[](auto& a) { a.trackLoginAttempted("google"); },
       "Login Attempted",
       {{"sourceComponent", "Duzazore DU"}, {"page", "login screen"}, {"loginType", "google"}}},
      {[](auto& a) { a.trackViewedPlaytest(); }, "Viewed Playtest", {{"name", "Duzazore DU"}, {"page", "Login"}}},
      {[](auto& a) { a.trackViewedPlaytestHomepage(); }, "Viewed Playtest Homepage", {{"page", "Homepage"}}},
      {[](auto& a) { a.trackViewedPlaytestRequest("n", "p", "t"); },
       "Viewed Playtest Requests",
       {{"name", "n"}, {"page", "p"}, {"title", "t"}, {"Homepage", "Homepage"}}},
      {[](auto& a) { a.trackViewedPlaytestProfile(); },
       "Viewed Playtest profile",
       {{"path", "Navigation"}, {"page", "Playtest profile"}}},
      {[](auto& a) { a.trackViewedPlaytestForm("Edit"); },
       "Viewed Playtest form",
       {{"page", "Create your profile"}, {"path", "Edit"}}},
      {[](auto& a) { a.trackViewedAcceptAgreements("NDA"); },
       "Viewed accept agreements",
       {{"title", "NDA"}, {"page", "Accept Agreements"}}},
      {[](auto& a) { a.trackViewedPopup("Only name"); }, "Viewed Popup", {{"name", "Only name"}}},
      {[](auto& a) { a.trackViewedPopup("n", "p", std::nullopt, "d"); },
       "Viewed Popup",
       {{"name", "n"}, {"page", "p"}, {"details", "d"}}},
      {[](auto& a) { a.trackCTAClicked("p", "go", std::nullopt, "tn", "t"); },
       "CTA clicked",
       {{"page", "p"}, {"targetAction", "go"}, {"targetName", "tn"}, {"title", "t"}}},
      {[](auto& a) { a.trackLinkClicked("p", "privacy", "web"); },
       "Link Clicked",
       {{"page", "p"}, {"targetName", "privacy"}, {"targetPage", "web"}}},
      {[](auto& a) { a.trackSurveySubmitted("S"); }, "Survey submitted", {{"title", "S"}}},
      {[](auto& a) { a.trackProfileInfoUpdate(); }, "Profile info updated", {{"name", "Game and Genre"}}},
      {[](auto& a) { a.trackProfileInfoUpdated(); }, "Profile info updated", ordered_json::object()},
      {[](auto& a) { a.trackProfilePictureUpdated(); }, "Profile picture updated", ordered_json::object()},
      {[](auto& a) { a.trackPlaytestAccountCreated(); },
       "Playtest account created",
       {{"page", "Create your profile"}, {"targetAction", "Register"}}},
      {[](auto& a) { a.trackSearch("Searched", "q", "d"); }, "Searched", {{"name", "q"}, {"details", "d"}}},
      {[](auto& a) { a.trackTabPlaytestRequests("Tab"); }, "Tab", ordered_json::object()},
      {[](auto& a) { a.trackPlaytestPractice("Practice"); }, "Practice", {{"page", "Playtest Practice"}}},
      {[](auto& a) { a.trackPlaytestVideoUploadStart("d", "g"); },
       "Playtest video upload start",
       {{"page", "auto resume service"},
        {"title", "background upload"},
        {"game", "g"},
        {"details", "d"},
        {"event_type", "technical"}}},
      {[](auto& a) { a.trackPlaytestVideoUploaded("d", "g", "t"); },
       "Playtest video uploaded",
       {{"page", "auto resume service"}, {"title", "t"}, {"game", "g"}, {"details", "d"}, {"event_type", "technical"}}},
      {[](auto& a) {
         a.track("App Opened", {{"name", "cold_start"}});
       },
       "App Opened",
       {{"name", "cold_start"}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].call(analytics());
    ASSERT_TRUE(server_.waitForRequests(i + 1)) << cases[i].event;
    auto b = body(i);
    ordered_json expected = cases[i].props;
    expected["isLoggedIn"] = "false";
    expected["source"] = "Duzazore DU";
    expected["device_id"] = "machine-1";
    EXPECT_EQ(b["event"], cases[i].event);
    EXPECT_EQ(b["properties"], expected) << cases[i].event;
  }
}
