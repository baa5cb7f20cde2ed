// Game downloads against an HTTPS server on loopback, into a scratch data folder and store.
#include "app/services/windows_game_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app_update/support/https_server.h"
#include "qcoro_wait.h"
#include "small_disk.h"
#include "streaming_server.h"

namespace fs = std::filesystem;
using testing_support::HttpsServer;
using testing_support::TestCertificate;

namespace {

TEST(GameFileName, TakesTheAddressNameOrFallsBackToASafeOne) {
  struct Case {
    const char* game;
    const char* url;
    const char* name;
  } cases[] = {
      {"Space Runner", "https://cdn.example/builds/setup_v2.exe?x=1", "setup_v2.exe"},
      {"Space Runner", "https://cdn.example/download/latest", "Space Runner_812.exe"},
      {"Space Runner", "https://cdn.example", "Space Runner_812.exe"},
      {"Space Runner", "https://cdn.example/My%20Game.exe", "My Game.exe"},
      // Names that would leave the request's folder or are not portable.
      {"g", "https://cdn.example/..%2F..%2Fx.exe", "game_812.exe"},
      {"g", "https://cdn.example/a%5C..%5Cstartup.bat", "game_812.bat"},
      {"g", "https://cdn.example/..", "game_812.exe"},
      {"g", "https://cdn.example/x%00y.zip", "game_812.zip"},
      {"g", "https://cdn.example/what%3F.exe", "game_812.exe"},
      {"../../Startup/evil", "https://cdn.example/download", "game_812.exe"},
      {"a\\b", "https://cdn.example/download", "game_812.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsGameService::fileNameFor(c.game, "812", c.url), c.name) << c.url;
}

class GameDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.emplace(dir.path().toStdString() + "/store.json");
    WindowsGameService::Options o;
    o.store = &*store;
    o.appDataDir = dir.path().toStdString() + "/data";
    o.ssl = cert.clientConfiguration();
    o.clock = &clock;
    service.emplace(o);
  }
  std::string download(const std::string& url, const std::string& id = "812") {
    return testing_support::waitFor(service->downloadGame(
        "Space Runner", [this](double p) { progress.push_back(p); }, id, url));
  }
  std::string folder(const std::string& id = "812") { return dir.path().toStdString() + "/data/vorla_games/" + id; }
  size_t filesIn(const std::string& path) {
    if (!fs::exists(path)) return 0;
    return std::distance(fs::directory_iterator(path), fs::directory_iterator());
  }

  QTemporaryDir dir;
  TestCertificate cert = TestCertificate::make();
  HttpsServer server{cert};
  ManualClock clock;
  std::optional<local::KeyValueStore> store;
  std::optional<WindowsGameService> service;
  std::vector<double> progress;
};

TEST_F(GameDownload, CompleteDownloadIsStoredAndFoundAgain) {
  const QByteArray body(300000, 'g');
  server.on("/builds/setup.exe", {200, body});
  EXPECT_FALSE(service->getStoredGamePath("812"));
  const std::string path = download(server.url("/builds/setup.exe?sig=abc"));
  EXPECT_EQ(path, folder() + "/setup.exe");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), body.toStdString());
  EXPECT_EQ(filesIn(folder()), 1u);  // no temporary left
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100.0);
  EXPECT_EQ(service->getStoredGamePath("812"), path);
  EXPECT_EQ(store->getString("windows_game_path_812"), path);
  // The build deleted by the tester counts as not downloaded.
  fs::remove(path);
  EXPECT_FALSE(service->getStoredGamePath("812"));

  // Without a length: no progress, and the download completes.
  progress.clear();
  server.on("/latest", {200, "MZ", false});
  EXPECT_EQ(download(server.url("/latest"), "813"), folder("813") + "/Space Runner_813.exe");
  EXPECT_TRUE(progress.empty());
}

TEST_F(GameDownload, FailuresLeaveNoFileAndNoStoredPath) {
  server.on("/missing.exe", {404, "<html>not found</html>"});
  server.on("/broken.exe", {500, "oops"});
  server.on("/forbidden.exe", {403, "expired"});
  server.on("/busy.exe", {429, "slow down"});
  server.on("/timeout.exe", {408, "request timeout"});
  server.on("/stall.exe", {200, QByteArray(100000, 's'), true, 5000});
  // Each failure tells the tester why, in words they can act on.
  struct Case {
    const char* name;
    std::string url;
    const char* told;  // a part of what the tester reads
  } cases[] = {
      // The server's answer is its fault, not the connection's.
      {"404 with a page", server.url("/missing.exe"), "build is missing on the server (HTTP status 404)"},
      {"500", server.url("/broken.exe"), "server failed to send the build (HTTP status 500)"},
      {"403", server.url("/forbidden.exe"), "server refused the download (HTTP status 403)"},
      // Too many downloads: a later attempt works, the studio can do nothing about it.
      {"429", server.url("/busy.exe"), "server is busy right now (HTTP status 429). Try again in a few minutes."},
      // The server timed out: nothing the studio can mend, a later attempt works.
      {"408", server.url("/timeout.exe"),
       "server timed out before sending the build (HTTP status 408). Try again later"},
      {"plain http", "http://127.0.0.1:1/x.exe", "not secure (it does not use https)"},
      {"another scheme", "file:///etc/passwd", "not valid"},
      {"ftp", "ftp://cdn.example/x.exe", "not secure (it does not use https)"},
      {"not an address", "setup.exe", "not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      download(c.url);
      ADD_FAILURE() << "downloaded";
    } catch (const GameDownloadError& e) {
      EXPECT_NE(e.testerMessage().find(c.told), std::string::npos) << e.testerMessage();
      EXPECT_EQ(e.testerMessage().find("connection"), std::string::npos) << e.testerMessage();
    }
    EXPECT_EQ(filesIn(folder()), 0u);
    EXPECT_FALSE(store->contains("windows_game_path_812"));
  }
  // A download that stops sending fails once the stall time of every download has passed.
  progress.clear();
  auto task = service->downloadGame(
      "g", [this](double p) { progress.push_back(p); }, "812", server.url("/stall.exe"));
  // All it sends has arrived (5000 of 100000 bytes): the stall counts from here.
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !progress.empty() && progress.back() >= 5.0; }));
  clock.advance(std::chrono::milliseconds(29000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(task.isReady());
  clock.advance(std::chrono::milliseconds(1000));
  try {
    testing_support::waitFor(std::move(task));
    ADD_FAILURE() << "a stalled download completed";
  } catch (const GameDownloadError& e) {
    EXPECT_NE(e.testerMessage().find("stalled for 30000 ms"), std::string::npos) << e.testerMessage();
  }
  EXPECT_EQ(filesIn(folder()), 0u);
  // A request id that is not a number never names a folder.
  EXPECT_ANY_THROW(download(server.url("/missing.exe"), "../1"));
}

TEST_F(GameDownload, OneDownloadPerRequestAtATime) {
  server.on("/slow.exe", {200, QByteArray(1000, 's'), true, 10});
  auto first = service->downloadGame("g", {}, "812", server.url("/slow.exe"));
  EXPECT_THROW(download(server.url("/slow.exe")), std::runtime_error);
  clock.advance(std::chrono::milliseconds(30000));
  EXPECT_ANY_THROW(testing_support::waitFor(std::move(first)));
  server.on("/slow.exe", {200, "MZ"});
  EXPECT_NO_THROW(download(server.url("/slow.exe")));
}

// How many bytes the calling thread handed to write calls so far (files and sockets alike).
int64_t bytesWrittenByThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string name;
  int64_t value = 0;
  while (io >> name >> value)
    if (name == "wchar:") return value;
  return -1;
}

// A build of tens of megabytes, from a server on a thread of its own: the GUI thread, held midway,
// leaves the rest of the body waiting in the network rather than in memory, and none of the build
// is written to the disk from the GUI thread.
TEST_F(GameDownload, ABuildIsWrittenOffTheGuiThreadAndWaitsInTheNetworkWhileItIsBusy) {
  constexpr int64_t kMiB = 1 << 20;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(cert.certificate);
  tls.setPrivateKey(cert.key);
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  testing_support::StreamingServer builds({tls, 96 * kMiB});
  WindowsGameService::Options o;
  o.store = &*store;
  o.appDataDir = dir.path().toStdString() + "/data";
  o.ssl = cert.clientConfiguration();
  o.clock = &clock;
  o.diskMargin = 64 * kMiB;
  WindowsGameService games(o);

  const int64_t writtenBefore = bytesWrittenByThisThread();
  ASSERT_GE(writtenBefore, 0) << "no I/O figures for this thread";
  auto task = games.downloadGame("g", {}, "812", builds.url("/build.exe"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return builds.sent() >= 2 * kMiB; }, std::chrono::seconds(60)));
  const int64_t before = testing_support::residentBytes();
  const int64_t sent = builds.holdUntil(builds.sent() + 80 * kMiB, std::chrono::milliseconds(1500));
  EXPECT_LT(testing_support::residentBytes() - before, 8 * kMiB) << sent << " bytes sent";

  const std::string path = testing_support::waitFor(std::move(task));
  EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(96 * kMiB));
  EXPECT_LT(bytesWrittenByThisThread() - writtenBefore, kMiB);
}

// A build never takes the last of its disk: a body longer than the free space less the margin
// is refused, before its first byte when the server announces its length, and the tester is
// told it does not fit.
TEST_F(GameDownload, ABuildIsBoundedByTheFreeSpaceOfItsDisk) {
  const std::string data = dir.path().toStdString() + "/small";
  fs::create_directories(data);
  testing_support::SmallDisk disk(data, "8m");
  if (!disk.failure.empty()) GTEST_SKIP() << "cannot mount a small tmpfs (" << disk.failure << ")";
  constexpr int64_t kMiB = 1 << 20;
  WindowsGameService::Options o;
  o.store = &*store;
  o.appDataDir = data;
  o.ssl = cert.clientConfiguration();
  o.clock = &clock;
  o.diskMargin = 2 * kMiB;
  WindowsGameService small(o);
  const std::string folder = data + "/vorla_games/812";
  const auto freeBytes = [&] { return QStorageInfo(QString::fromStdString(data)).bytesAvailable(); };
  fs::create_directories(folder);

  server.on("/announced.exe", {200, QByteArray(7 * kMiB, 'a')});
  server.on("/endless.exe", {200, QByteArray(20 * kMiB, 'e'), false});
  server.on("/fits.exe", {200, QByteArray(kMiB, 'f')});
  struct Case {
    const char* path;
    const char* told;
  } cases[] = {
      {"/announced.exe", "The game (7.00 MB) does not fit on this computer's disk: "},
      {"/endless.exe", "The game does not fit on this computer's disk: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int64_t before = freeBytes();
    try {
      testing_support::waitFor(small.downloadGame("g", {}, "812", server.url(c.path)));
      ADD_FAILURE() << "downloaded";
    } catch (const GameDownloadError& e) {
      EXPECT_EQ(e.testerMessage().rfind(c.told, 0), 0u) << e.testerMessage();
      EXPECT_NE(e.testerMessage().find("Vorla keeps 2.00 MB of that for recordings. Free some space"),
                std::string::npos)
          << e.testerMessage();
    }
    EXPECT_EQ(filesIn(folder), 0u);
    EXPECT_EQ(freeBytes(), before);
    EXPECT_FALSE(store->contains("windows_game_path_812"));
  }
  EXPECT_EQ(testing_support::waitFor(small.downloadGame("g", {}, "813", server.url("/fits.exe"))),
            data + "/vorla_games/813/fits.exe");

  // A disk with no more than the margin free gets no request at all.
  o.diskMargin = 8 * kMiB;
  WindowsGameService full(o);
  const int gets = server.gets("/fits.exe");
  try {
    testing_support::waitFor(full.downloadGame("g", {}, "814", server.url("/fits.exe")));
    ADD_FAILURE() << "downloaded";
  } catch (const GameDownloadError& e) {
    EXPECT_EQ(e.testerMessage().rfind("The game does not fit on this computer's disk: ", 0), 0u) << e.testerMessage();
  }
  EXPECT_EQ(server.gets("/fits.exe"), gets);
}

}  // namespace
