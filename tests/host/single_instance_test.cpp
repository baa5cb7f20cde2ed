/*
 * Checks how two SingleInstance objects with the same name and folder settle which of them is
 * first, and how the later one hands its arguments over a Unix socket. The fixture gives each test
 * its own temporary folder, so locks and sockets of different tests do not meet. Where an answer
 * is expected, the client side runs on a second thread while the test thread pumps events until
 * the first instance has dealt with it. The last test needs no socket and exercises the argument
 * encoding alone.
 */
#include "platform/single_instance/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "qcoro_wait.h"

using platform::SingleInstance;

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "single.XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of a string
    // and not a literal.
    dir_ = mkdtemp(pattern.data());
  }
  ~SingleInstanceTest() override { std::filesystem::remove_all(dir_); }

  void pumpUntil(const std::function<bool()>& done) { testing_support::pumpUntil(done); }

  std::string dir_;
};

}  // namespace

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
  SingleInstance first("corvena", dir_);
  ASSERT_EQ(first.acquire(), SingleInstance::Role::Primary);
  std::vector<std::vector<std::string>> received;
  // The first instance takes links until it says otherwise (a start-up that failed).
  bool accepting = true;
  ASSERT_TRUE(first.listen([&](std::vector<std::string> args, SingleInstance::Reply reply) {
    received.push_back(std::move(args));
    reply(accepting);
  }));

  SingleInstance second("corvena", dir_);
  ASSERT_EQ(second.acquire(), SingleInstance::Role::Secondary);
  // The empty string and the two UTF-8 bytes C3 A9 show that arguments arrive byte for byte and
  // that an empty one keeps its place.
  const std::vector<std::string> link{"voduzuru://auth/callback?code=abc&state=s", "", "\xC3\xA9"};
  auto forwarded = std::async(std::launch::async, [&] { return second.forward(link, std::chrono::seconds(5)); });
  // The handler fills received before it replies, so the future is awaited as well; otherwise the
  // get() below could block while nothing pumps events.
  pumpUntil(
      [&] { return !received.empty() && forwarded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], link);
  EXPECT_TRUE(forwarded.get());

  // A link the first one does not take fails the later start.
  accepting = false;
  forwarded = std::async(std::launch::async, [&] { return second.forward({"x"}, std::chrono::seconds(5)); });
  pumpUntil([&] { return forwarded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_FALSE(forwarded.get());
  // One that stopped listening is not reached at all.
  first.stopListening();
  EXPECT_FALSE(std::filesystem::exists(first.socketPath()));
  EXPECT_FALSE(second.forward({"x"}, std::chrono::milliseconds(200)));
  // Two and not three: the accepted link and the refused one both reached the handler, the one
  // sent after stopListening() did not.
  EXPECT_EQ(received.size(), 2u);
}

TEST_F(SingleInstanceTest, TheLockGoesWithTheFirstInstance) {
  auto first = std::make_unique<SingleInstance>("corvena", dir_);
  ASSERT_EQ(first->acquire(), SingleInstance::Role::Primary);
  // No message is sent in this test, so a null handler is enough.
  ASSERT_TRUE(first->listen(nullptr));
  first.reset();
  // An instance that ends leaves neither its lock nor its socket behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  // A crashed first instance leaves its socket file; the next primary replaces it.
  std::ofstream(dir_ + "/corvena.sock") << "stale";
  SingleInstance next("corvena", dir_);
  EXPECT_EQ(next.acquire(), SingleInstance::Role::Primary);
  EXPECT_TRUE(next.listen(nullptr));
}

TEST_F(SingleInstanceTest, ARuntimeFolderThatIsNotPrivateIsNamedAndNeverUsed) {
  // Another user could have made it; here a link and a file stand in for that.
  const std::string file = dir_ + "/file";
  std::ofstream(file) << "x";
  struct Case {
    const char* what;
    std::function<void(const std::string& runtime)> plant;
  } cases[] = {
      {"a link", [&](const std::string& r) { std::filesystem::create_directory_symlink(dir_, r + "/vorla"); }},
      {"a file", [&](const std::string& r) { std::ofstream(r + "/vorla") << "x"; }},
  };
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv calls below may invalidate the pointer from getenv; old itself then
  // only tells an unset variable from an empty one.
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The pointer difference is the case's index, giving run-0 and run-1, so each case plants its
    // entry in a fresh folder.
    const std::string runtime = dir_ + "/run-" + std::to_string(&c - cases);
    std::filesystem::create_directory(runtime);
    c.plant(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // No folder is passed here, so the instance goes by XDG_RUNTIME_DIR, which has to be set
    // before this point.
    SingleInstance instance("corvena");
    EXPECT_EQ(instance.acquire(), SingleInstance::Role::Unavailable);
    EXPECT_NE(instance.unavailableReason().find(runtime + "/vorla"), std::string::npos) << instance.unavailableReason();
  }
  if (old)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(SingleInstanceTest, AFirstInstanceThatDoesNotAnswerFailsTheForward) {
  SingleInstance first("corvena", dir_);
  ASSERT_EQ(first.acquire(), SingleInstance::Role::Primary);  // holds the lock, never listens
  SingleInstance second("corvena", dir_);
  ASSERT_EQ(second.acquire(), SingleInstance::Role::Secondary);
  EXPECT_FALSE(second.forward({"x"}, std::chrono::milliseconds(200)));
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketIsDropped) {
  SingleInstance first("corvena", dir_);
  ASSERT_EQ(first.acquire(), SingleInstance::Role::Primary);
  int calls = 0;
  ASSERT_TRUE(first.listen([&](std::vector<std::string>, SingleInstance::Reply reply) {
    ++calls;
    reply(true);
  }));

  // Written by the client thread and polled by the test thread, hence atomic.
  std::atomic<bool> closed{false};
  std::thread client([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = first.socketPath();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      const char junk[] = "GET / HTTP/1.0\r\n\r\n";
      // The size leaves out the terminating NUL. MSG_NOSIGNAL turns a write to a closed peer into
      // an error, where a SIGPIPE would end the whole test program.
      send(fd, junk, sizeof(junk) - 1, MSG_NOSIGNAL);
      char buf[8];
      closed = recv(fd, buf, sizeof(buf), 0) <= 0;  // dropped without an answer
    }
    close(fd);
  });
  pumpUntil([&] { return closed.load(); });
  client.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(calls, 0);
}

TEST(SingleInstanceWire, MessagesAreReadOnlyWhenWellFormed) {
  const std::string good = SingleInstance::encodeArguments({"a", "bc"});
  std::vector<std::string> args;
  bool complete = false;
  ASSERT_TRUE(SingleInstance::decodeArguments(good, &args, &complete));
  EXPECT_TRUE(complete);
  EXPECT_EQ(args, (std::vector<std::string>{"a", "bc"}));
  // Every shorter prefix, the empty one included, returns true with complete left false: a cut
  // message is unfinished, not malformed. Surplus bytes after a whole message are refused
  // outright.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_TRUE(SingleInstance::decodeArguments(good.substr(0, cut), &args, &complete)) << cut;
    EXPECT_FALSE(complete) << cut;
  }
  EXPECT_FALSE(SingleInstance::decodeArguments(good + "x", &args, &complete));
  EXPECT_FALSE(SingleInstance::decodeArguments("XSI1", &args, &complete));
  // This message is encoded properly and is refused for its count alone, so 257 arguments are
  // already over the limit.
  std::string tooMany = SingleInstance::encodeArguments(std::vector<std::string>(257, "a"));
  EXPECT_FALSE(SingleInstance::decodeArguments(tooMany, &args, &complete));
}
