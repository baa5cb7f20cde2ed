/*
 * Checks how a Socket.IO address is parsed and how the client behaves when it can't connect, using
 * loopback ports and no real server. Time comes from a ManualClock, so back-off and time-out waits
 * pass only when a test advances it, while socket events are real and need pumpUntil. A Recorder
 * collects the client's errors and reconnect attempts, and the tests compare those lists with the
 * clock steps.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "app/services/socket/socket_io_client.h"
#include "qcoro_wait.h"

using namespace socketio;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// A loopback port where nothing listens: every attempt is refused at once.
quint16 closedPort() {
  // Listening without a port number lets the system pick a free one; the probe stops listening
  // when it is destroyed on return, which leaves that port closed.
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
  return probe.serverPort();
}

// The connected lambdas hold this Recorder's address, so it must stay where it was built and be
// connected before open() to see the first failure.
struct Recorder {
  explicit Recorder(SocketIoClient& client) {
    QObject::connect(&client, &SocketIoClient::connectError, [this](const std::string& m) { errors.push_back(m); });
    QObject::connect(&client, &SocketIoClient::reconnectAttempt, [this](int n) { attempts.push_back(n); });
  }
  std::vector<std::string> errors;
  std::vector<int> attempts;
};

SocketIoClient::Options options(ManualClock& clock, double random) {
  SocketIoClient::Options o;
  o.reconnectionDelay = 2000ms;
  o.reconnectionDelayMax = 10000ms;
  o.clock = &clock;
  // A constant draw makes the waits exact: 0.0 gives no spread, so the delays are the plain
  // doubled ones.
  o.random = [random] { return random; };
  return o;
}

}  // namespace

TEST(SocketAddress, MapsTheSchemeAndTakesThePathAsTheNamespace) {
  struct Case {
    const char* address;
    std::optional<std::pair<std::string, std::string>> expected;  // engine address, namespace
  };
  const Case cases[] = {
      {"https://api.example.test", {{"wss://api.example.test/socket.io/?EIO=4&transport=websocket", "/"}}},
      {"http://127.0.0.1:8080", {{"ws://127.0.0.1:8080/socket.io/?EIO=4&transport=websocket", "/"}}},
      {"wss://h:9/t/a", {{"wss://h:9/socket.io/?EIO=4&transport=websocket", "/t/a"}}},
      {"https://h/", {{"wss://h/socket.io/?EIO=4&transport=websocket", "/"}}},
      {"http://h/chat?room=1", {{"ws://h/socket.io/?room=1&EIO=4&transport=websocket", "/chat"}}},
      {"ftp://h", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto got = SocketAddress::parse(c.address);
    // Stops the case on a mismatch, so expected is known to hold a value wherever it is
    // dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->engineUrl, c.expected->first);
      EXPECT_EQ(got->nsp, c.expected->second);
    }
  }
}

TEST(SocketIoClient, RetriesOnTheBackOffScheduleWhileTheServerIsDown) {
  ManualClock clock;
  SocketIoClient client("http://127.0.0.1:" + std::to_string(closedPort()), options(clock, 0.0));
  Recorder seen(client);
  client.open();
  // The attempt made by open() itself reports an error but is not a reconnect attempt, so errors
  // stay one ahead of attempts.
  ASSERT_TRUE(pumpUntil([&] { return seen.errors.size() == 1; }));

  // 2 s, 4 s, 8 s, then never more than 10 s; each wait starts when an attempt has failed.
  const std::chrono::milliseconds waits[] = {2000ms, 4000ms, 8000ms, 10000ms, 10000ms};
  for (size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i);
    clock.advance(waits[i] - 1ms);
    EXPECT_EQ(seen.attempts.size(), i);
    clock.advance(1ms);
    ASSERT_EQ(seen.attempts.size(), i + 1);
    EXPECT_EQ(seen.attempts.back(), static_cast<int>(i + 1));
    // The next wait is armed only by this failure, so advancing the clock earlier would not count
    // towards it. At i = 0 there is one reconnect attempt and two errors.
    ASSERT_TRUE(pumpUntil([&] { return seen.errors.size() == i + 2; }));
  }
  EXPECT_TRUE(client.isActive());

  client.close();
  EXPECT_FALSE(client.isActive());
  // Six times the longest wait, so a retry left armed by close() would show up here.
  clock.advance(60s);
  EXPECT_EQ(seen.attempts.size(), std::size(waits));
}

TEST(SocketIoClient, AnAttemptThatGetsNoAnswerEndsAtTheConnectTimeOut) {
  // Takes the TCP connection and never answers the WebSocket upgrade.
  QTcpServer mute;
  ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
  std::vector<QTcpSocket*> accepted;
  QObject::connect(&mute, &QTcpServer::newConnection, [&] { accepted.push_back(mute.nextPendingConnection()); });

  ManualClock clock;
  auto o = options(clock, 0.0);
  o.timeout = 20000ms;
  SocketIoClient client("http://127.0.0.1:" + std::to_string(mute.serverPort()), o);
  Recorder seen(client);
  client.open();
  // The clock stands still while this pumps, so the full 20000 ms still lies ahead.
  ASSERT_TRUE(pumpUntil([&] { return !accepted.empty(); }));
  clock.advance(19999ms);
  EXPECT_TRUE(seen.errors.empty());
  clock.advance(1ms);
  ASSERT_EQ(seen.errors, std::vector<std::string>{"timeout"});
  // The next attempt follows on the back-off schedule, with a time-out of its own.
  clock.advance(2000ms);
  EXPECT_EQ(seen.attempts, std::vector<int>{1});
  ASSERT_TRUE(pumpUntil([&] { return accepted.size() == 2; }));
  clock.advance(20000ms);
  EXPECT_EQ(seen.errors.size(), 2u);
}
