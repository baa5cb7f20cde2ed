#include <gtest/gtest.h>

#include <QThread>
#include <atomic>

#include "app/config/constants.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/model/login_response.h"
#include "app/main/app_services.h"
#include "app/services/socket/socket_io_client.h"
#include "app/services/socket/socket_service.h"
#include "app_graph.h"
#include "support/socket_bed.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const char* kConnected = "SocketService: connected";
const char* kParseError = "SocketService: notification parse error: ";

class SocketServiceTest : public SocketServerTest {
 protected:
  void TearDown() override {
    service.reset();  // before the store it reads goes
    SocketServerTest::TearDown();
  }
  // Connects a service that presents `token` and keeps each notification it delivers in `got`;
  // true once it has logged that it is connected.
  bool connectAs(const std::string& token) {
    storeToken(token);
    service = makeService();
    service->listen([this](const NotificationData& n) { got.push_back(n); });
    testing_support::waitFor(service->connect());
    return logged(kConnected);
  }

  std::unique_ptr<SocketService> service;
  std::vector<NotificationData> got;
};

Json customData(int64_t type, int64_t id) { return Json{{"type", type}, {"id", id}, {"gameName", "Skyforge"}}; }

}  // namespace

TEST_F(SocketServiceTest, HandshakeCarriesTheStoredTokenAtTheEngineIoPath) {
  ASSERT_TRUE(connectAs("tok-handshake-1"));

  const Json handshake = serverState()["handshake"];
  const std::string path = handshake["path"];
  EXPECT_EQ(path.rfind("/socket.io/?", 0), 0u) << path;
  EXPECT_NE(path.find("EIO=4"), std::string::npos) << path;
  EXPECT_NE(path.find("transport=websocket"), std::string::npos) << path;
  EXPECT_EQ(handshake["auth"], (Json{{"token", "tok-handshake-1"}, {"platform", "pc"}}));

  // The address loses exactly its one trailing "/" (the rest names this test's namespace), and
  // the token never reaches the log.
  EXPECT_TRUE(log.contains("SocketService: connecting to " + envText("VORLA_SOCKET_URL") + nsp().substr(1) + "\n"))
      << log.all();
  EXPECT_FALSE(log.contains("tok-handshake-1")) << log.all();
}

TEST_F(SocketServiceTest, DeliversTheThreeShapesAndDropsMalformedInputWhileTheNextArrives) {
  ASSERT_TRUE(connectAs("tok"));

  control("emit",
          {{"shape", "map"}, {"customData", customData(13, 501)}, {"body", "survey_submitted"}, {"title", "Done"}});
  // Not a map; customData without "id"; customData text that is not JSON.
  control("emit", {{"data", "just text"}});
  control("emit", {{"shape", "map"}, {"customData", {{"type", 13}}}});
  control("emit", {{"data", {{"customData", "{not json"}, {"body", "b"}, {"title", "t"}}}});
  // Frames below Socket.IO that no server should send.
  control("raw", {{"frame", "hello"}});
  control("raw", {{"frame", "42[\"push_notification\",{\"customData\""}});
  control("emit", {{"shape", "text"}, {"customData", customData(27, 502)}, {"message", "m"}, {"ack", true}});
  control("emit", {{"shape", "untitled"}, {"customData", customData(4, 503)}, {"body", nullptr}});
  ASSERT_TRUE(pumpUntil([&] { return got.size() >= 3; })) << log.all();

  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].customData.type, 13);
  EXPECT_EQ(got[0].customData.id, 501);
  EXPECT_EQ(got[0].customData.gameName, "Skyforge");
  EXPECT_EQ(got[0].body, "survey_submitted");
  EXPECT_EQ(got[0].title, "Done");
  EXPECT_EQ(got[1].customData.type, 27);  // customData given as JSON text, with an ack id
  EXPECT_EQ(got[1].customData.id, 502);
  EXPECT_EQ(got[1].message, "m");
  EXPECT_EQ(got[2].customData.id, 503);  // no title, null body
  EXPECT_EQ(got[2].title, "");
  EXPECT_EQ(got[2].body, "");

  EXPECT_EQ(occurrences(log.all(), kParseError), 3u) << log.all();
  EXPECT_TRUE(log.contains("not an Engine.IO packet")) << log.all();
  EXPECT_TRUE(log.contains("not a Socket.IO packet")) << log.all();
  EXPECT_TRUE(log.contains("SocketService: parsed notification type=27 id=502")) << log.all();
  // The socket stayed up through all of it.
  EXPECT_EQ(serverState()["connections"], 1);
}

TEST_F(SocketServiceTest, ReconnectsAfterAServerDropPresentingTheTokenStoredMeanwhile) {
  ASSERT_TRUE(connectAs("tok-before"));

  storeToken("tok-refreshed");
  control("drop");
  ASSERT_TRUE(logged("SocketService: disconnected"));
  clock.advance(1999ms);
  EXPECT_FALSE(log.contains("SocketService: reconnect attempt"));
  clock.advance(1ms);
  ASSERT_TRUE(logged(kConnected, 2)) << log.all();

  EXPECT_TRUE(log.contains("SocketService: reconnect attempt 1"));
  EXPECT_TRUE(log.contains("SocketService: reconnected at attempt 1"));
  const Json state = serverState();
  EXPECT_EQ(state["connections"], 2);
  EXPECT_EQ(state["handshake"]["auth"], (Json{{"token", "tok-refreshed"}, {"platform", "pc"}}));
  EXPECT_FALSE(log.contains("tok-refreshed"));
}

// A message of any length would be taken whole into memory on the GUI thread: one up to the
// bound arrives (decoded aside, its texts cut for the screen, and still before a short one sent
// after it), a longer one (in one frame or in many) is dropped with a log line, and the socket
// connects again and goes on delivering.
TEST_F(SocketServiceTest, AMessageOverTheBoundIsDroppedAndTheSocketConnectsAgain) {
  constexpr int64_t kBound = 4 << 20;
  const char* kDropped = "SocketIoClient: dropped a message over 4194304 bytes";
  ASSERT_TRUE(connectAs("tok"));

  const int64_t fits = kBound - 1024;  // with the packet around it, still within the bound
  control("emit", {{"shape", "map"}, {"customData", customData(1, 601)}, {"bodyBytes", fits}});
  control("emit", {{"shape", "map"}, {"customData", customData(1, 604)}});
  ASSERT_TRUE(pumpUntil([&] { return got.size() == 2; })) << log.all();
  EXPECT_EQ(got[0].customData.id, 601);
  EXPECT_EQ(got[0].body.size(), json_read::kMaxShownChars + std::string("\u2026").size());
  EXPECT_EQ(got[1].customData.id, 604);

  struct Oversized {
    const char* what;
    Json control;
  } oversized[] = {
      {"one frame", {{"shape", "map"}, {"customData", customData(1, 602)}, {"bodyBytes", kBound + 1}}},
      {"eight frames", {{"frame", "x"}, {"repeat", kBound + 1}, {"fragments", 8}}},
  };
  int connections = 1;
  for (const Oversized& o : oversized) {
    SCOPED_TRACE(o.what);
    control(o.control.contains("frame") ? "raw" : "emit", o.control);
    ASSERT_TRUE(logged(kDropped, connections)) << log.all();
    ASSERT_TRUE(logged("SocketService: disconnected (message too big)", connections));
    clock.advance(2000ms);
    ASSERT_TRUE(logged(kConnected, ++connections)) << log.all();
  }
  control("emit", {{"shape", "map"}, {"customData", customData(2, 603)}});
  ASSERT_TRUE(pumpUntil([&] { return got.size() == 3; })) << log.all();
  EXPECT_EQ(got[2].customData.id, 603);
  EXPECT_EQ(serverState()["connections"], 3);
}

// Hundreds of messages at once would each take a turn of this thread, with the store and the
// banner behind it: the reading thread takes them all in, the newest wait, and this thread gets
// at most a few in each window of the clock, ending with the newest one. The rest are counted
// in the log.
TEST_F(SocketServiceTest, AFloodReachesTheAppAsAFewOfItsNewestInEachWindow) {
  using Client = socketio::SocketIoClient;
  ASSERT_TRUE(connectAs("tok"));
  constexpr int kSent = 600;
  control("emit", {{"shape", "map"}, {"customData", customData(1, 1)}, {"repeat", kSent}});
  int windows = 0;
  const auto newestArrived = [&] { return !got.empty() && got.back().customData.id == kSent; };
  while (!newestArrived() && windows < 400) {
    pumpUntil(newestArrived, 50ms);
    clock.advance(Client::kEventWindow);
    ++windows;
  }
  ASSERT_TRUE(newestArrived()) << got.size() << " delivered; " << log.all().substr(0, 2000);

  EXPECT_LE(got.size(), size_t(Client::kEventsPerWindow) * (windows + 1));
  EXPECT_LT(got.size(), size_t(kSent) / 4) << "over " << windows << " windows";
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].customData.id, got[i].customData.id);
  EXPECT_TRUE(log.contains("events that came faster than they are handled")) << log.all().substr(0, 2000);
  // The socket stayed up and goes on: one sent later arrives in the next window.
  clock.advance(Client::kEventWindow);
  control("emit", {{"shape", "map"}, {"customData", customData(2, 9001)}});
  ASSERT_TRUE(pumpUntil([&] { return got.back().customData.id == 9001; })) << log.all().substr(0, 2000);
  EXPECT_EQ(serverState()["connections"], 1);
}

// A notification the socket drops in a flood is a banner the tester never saw, as much as one
// the shell replaced before it could show: a flood that comes while a banner shows leaves its
// newest on the banner and every other one counted on the bell.
TEST_F(SocketServiceTest, AFloodLeavesTheBellCountingAllButTheBannerShown) {
  using Client = socketio::SocketIoClient;
  struct Screen : ShellUi {
    bool hasContext() const override { return true; }
    void showDialog(const ShellDialog&, std::function<void()>, std::function<void()>) override {}
    void showToast(const std::string&) override {}
    void replaceShell(const QVariantMap&) override {}
  } screen;
  struct Source : NotificationSource {
    SocketService* service = nullptr;
    bool listening = false;
    QCoro::Task<> connect() override { co_await service->connect(); }
    void listen(std::function<void(const NotificationData&)> callback, std::function<void(int)> dropped) override {
      service->listen(std::move(callback), std::move(dropped));
      listening = true;
    }
  } source;
  storeToken("tok");
  OnResponseCurrentUser tester;
  tester.user.id = 7;
  testing_support::waitFor(prefs().saveUser(tester));
  service = makeService();
  source.service = service.get();
  // The banner's gap has a clock of its own: the socket's windows pass while one banner shows.
  ManualClock bannerClock;
  BottomNavBloc::Deps deps;
  deps.prefs = &prefs();
  deps.socket = &source;
  deps.ui = &screen;
  deps.clock = &bannerClock;
  BottomNavBloc bloc(deps);
  bloc.add(FirebaseInitEvent{});
  ASSERT_TRUE(pumpUntil([&] { return source.listening; })) << log.all();
  ASSERT_TRUE(logged(kConnected)) << log.all();
  const auto shownId = [&] { return bloc.state().bannerVisible() ? bloc.state().notification->customData.id : -1; };
  control("emit", {{"shape", "map"}, {"customData", customData(1, 0)}});
  ASSERT_TRUE(pumpUntil([&] { return shownId() == 0; })) << log.all();

  constexpr int kSent = 600;
  control("emit", {{"shape", "map"}, {"customData", customData(1, 1)}, {"repeat", kSent}});
  const auto newestStored = [&] {
    const auto stored = testing_support::waitFor(prefs().getNotification(1));
    return stored && stored->customData.id == kSent;
  };
  for (int windows = 0; !newestStored() && windows < 400; ++windows) {
    pumpUntil(newestStored, 50ms);
    clock.advance(Client::kEventWindow);
  }
  ASSERT_TRUE(newestStored()) << log.all().substr(0, 2000);
  EXPECT_TRUE(log.contains("events that came faster than they are handled")) << log.all().substr(0, 2000);
  const auto settle = [] {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  };
  // Each is handed to the shell once it is on disk.
  testing_support::waitFor(kv().persist());
  settle();
  EXPECT_EQ(shownId(), 0);

  bannerClock.advance(BottomNavBloc::kBannerGap);
  ASSERT_TRUE(pumpUntil([&] { return shownId() == kSent; }))
      << shownId() << " shown, " << bloc.state().unseen << " unseen";
  EXPECT_TRUE(pumpUntil([&] { return bloc.state().unseen == kSent - 1; })) << bloc.state().unseen;
  settle();
  EXPECT_EQ(bloc.state().unseen, kSent - 1);
}

// What costs in proportion to what the server sends (the frame's text, its JSON, the event made
// ready for the app) happens on the client's reading thread, never on the thread that owns it.
TEST_F(SocketServiceTest, EventsAreReadAndPreparedOffTheOwnersThread) {
  using Client = socketio::SocketIoClient;
  Client::Options o;
  o.clock = &clock;
  std::atomic<QThread*> preparedOn{nullptr};
  o.prepare = [&](const std::string& name, Json& args) {
    preparedOn = QThread::currentThread();
    args = Json::array({name, args.size()});
    return true;
  };
  Client client(SocketService::socketAddress(*config()), o);
  std::optional<Json> heard;
  QObject::connect(&client, &Client::eventReceived,
                   [&](const std::string&, const Json& args, std::optional<int64_t>) { heard = args; });
  bool connected = false;
  QObject::connect(&client, &Client::connected, [&] { connected = true; });
  client.open();
  ASSERT_TRUE(pumpUntil([&] { return connected; })) << log.all();

  control("emit", {{"shape", "map"}, {"customData", customData(1, 7)}, {"bodyBytes", 3 << 20}});
  ASSERT_TRUE(pumpUntil([&] { return heard.has_value(); })) << log.all();
  EXPECT_EQ(*heard, (Json::array({"push_notification", 1})));
  ASSERT_NE(preparedOn.load(), nullptr);
  EXPECT_NE(preparedOn.load(), QThread::currentThread());
}

TEST_F(SocketServiceTest, ConnectTwiceMakesOneConnectionAndDisconnectThenConnectANewOne) {
  storeToken("tok-1");
  service = makeService();
  // Two calls in a row, the second before the first has finished.
  auto first = service->connect();
  auto second = service->connect();
  testing_support::waitFor(std::move(first));
  testing_support::waitFor(std::move(second));
  ASSERT_TRUE(logged(kConnected));
  testing_support::waitFor(service->connect());  // a socket exists: nothing
  EXPECT_EQ(occurrences(log.all(), "SocketService: connecting to"), 1u);
  EXPECT_EQ(serverState()["connections"], 1);

  service->disconnect();
  EXPECT_FALSE(service->hasSocket());
  ASSERT_TRUE(pumpUntil([&] { return serverState()["live"] == 0; }));
  storeToken("tok-2");
  testing_support::waitFor(service->connect());
  ASSERT_TRUE(logged(kConnected, 2));
  const Json state = serverState();
  EXPECT_EQ(state["connections"], 2);
  EXPECT_EQ(state["live"], 1);
  EXPECT_EQ(state["handshake"]["auth"]["token"], "tok-2");
}

TEST_F(SocketServiceTest, ListenTwiceLeavesOnlyTheSecondCallback) {
  storeToken("tok");
  service = makeService();
  int firstCalls = 0, secondCalls = 0, otherSubscriber = 0;
  service->listen([&](const NotificationData&) { ++firstCalls; });
  service->listen([&](const NotificationData&) { ++secondCalls; });
  QObject::connect(service.get(), &SocketService::notificationStream,
                   [&](const NotificationData&) { ++otherSubscriber; });
  testing_support::waitFor(service->connect());
  ASSERT_TRUE(logged(kConnected));

  control("emit", {{"shape", "map"}, {"customData", customData(13, 1)}});
  ASSERT_TRUE(pumpUntil([&] { return otherSubscriber == 1; }));
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(secondCalls, 1);

  // disconnect ends the app subscription but not the others'.
  service->disconnect();
  testing_support::waitFor(service->connect());
  ASSERT_TRUE(logged(kConnected, 2));
  control("emit", {{"shape", "map"}, {"customData", customData(13, 2)}});
  ASSERT_TRUE(pumpUntil([&] { return otherSubscriber == 2; }));
  EXPECT_EQ(secondCalls, 1);
}

TEST_F(SocketServiceTest, AnswersPingsAndReconnectsWhenTheServerFallsSilent) {
  ASSERT_TRUE(connectAs("tok"));

  // The server's 25 s interval and 20 s timeout give a 45 s window that each ping renews.
  clock.advance(44s);
  control("ping");
  ASSERT_TRUE(pumpUntil([&] { return serverState()["pongs"] == 1; }));
  clock.advance(44s);
  EXPECT_FALSE(log.contains("SocketService: disconnected"));

  control("silence");
  clock.advance(1s);
  EXPECT_TRUE(log.contains("SocketService: disconnected (ping timeout)")) << log.all();
  clock.advance(2s);
  ASSERT_TRUE(logged(kConnected, 2)) << log.all();
  EXPECT_EQ(serverState()["connections"], 2);
}

TEST_F(SocketServiceTest, ARefusedNamespaceIsLoggedAndRetriedWithBackOff) {
  storeToken("tok");
  control("refuse", {{"message", "namespace closed for maintenance"}});
  service = makeService();
  testing_support::waitFor(service->connect());
  ASSERT_TRUE(logged("SocketService connect error: namespace closed for maintenance"));
  EXPECT_TRUE(service->hasSocket());
  testing_support::waitFor(service->connect());  // reconnecting: nothing new
  EXPECT_EQ(occurrences(log.all(), "SocketService: connecting to"), 1u);

  clock.advance(2s);
  ASSERT_TRUE(logged("SocketService connect error: namespace closed for maintenance", 2));
  control("refuse", {{"on", false}});
  clock.advance(3999ms);
  EXPECT_FALSE(log.contains(kConnected));
  clock.advance(1ms);
  ASSERT_TRUE(logged(kConnected)) << log.all();
  EXPECT_EQ(serverState()["connections"], 1);
}

class SecureSocketServiceTest : public SocketServiceTest {
 protected:
  void SetUp() override {
    if (envText("VORLA_SOCKET_HTTPS_URL").empty() || envText("VORLA_SERVICE_CA").empty())
      GTEST_SKIP() << "the test bed has no wss server";
    SocketServiceTest::SetUp();
  }
  std::string serverUrl() override { return envText("VORLA_SOCKET_HTTPS_URL"); }
};

TEST_F(SecureSocketServiceTest, ConnectsOverWssOnlyToATrustedCertificate) {
  storeToken("tok-tls");
  {
    // The test bed's certificate is signed by no authority the system knows.
    auto untrusting = makeService();
    testing_support::waitFor(untrusting->connect());
    ASSERT_TRUE(logged("SocketService connect error: ")) << log.all();
    EXPECT_EQ(serverState()["handshake"], nullptr);
  }
  auto o = options();
  auto ssl = QSslConfiguration::defaultConfiguration();
  ssl.addCaCertificates(QString::fromStdString(envText("VORLA_SERVICE_CA")));
  o.ssl = ssl;
  SocketService trusting(prefs(), config(), o);
  testing_support::waitFor(trusting.connect());
  ASSERT_TRUE(logged(kConnected)) << log.all();
  EXPECT_EQ(serverState()["handshake"]["auth"]["token"], "tok-tls");
}

// The root's default route is the sign-in gate: a route taken once nobody is signed in any more
// ends the notification socket the root built, and leads to the login page.
TEST_F(SocketServiceTest, TheRootsSignInGateEndsItsSocket) {
  testing_support::ConstantsScope constants;
  Constants::config = config();
  storeToken("tok-gate");
  main::AppServices& root = graph_->services();
  ASSERT_NE(root.socket(), nullptr);
  testing_support::waitFor(root.socket()->connect());
  ASSERT_TRUE(logged(kConnected));
  ASSERT_TRUE(pumpUntil([&] { return serverState()["live"] == 1; }));

  // Still signed in: the shell, and the socket stays.
  EXPECT_EQ(root.route("AnyOtherPage", {}).page, "BottomNavPage");
  EXPECT_TRUE(root.socket()->hasSocket());

  testing_support::waitFor(prefs().clearSensitiveData());
  EXPECT_EQ(root.route("AnyOtherPage", {}).page, "LoginPage");
  EXPECT_FALSE(root.socket()->hasSocket());
  EXPECT_TRUE(pumpUntil([&] { return serverState()["live"] == 0; }));
}
