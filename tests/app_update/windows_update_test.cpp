/*
 * Exercises the update path from the manifest check through download, checksum and hand-off to the
 * installer, on the service alone and through the popup and its dialog. The fixture joins a
 * loopback https server, a manual clock and callbacks that record a launch or an exit. Traffic
 * moves on the real event loop while the service's timeouts follow the manual clock, so a test
 * first pumps until the server or the file shows the expected state and then moves the time. A
 * file has to pass its checksum before it can be started, and the tests keep to that order. Date
 * conversion is covered here as well.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/utils/convert_to_epoch.h"
#include "app/common/windows_update_popup.h"
#include "app/main/update_popup_dialog.h"
#include "app/theme/kit_theme.h"
#include "app/services/windows_update_service.h"
#include "app/utils/clock.h"
#include "app/utils/logger.h"
#include "app_graph.h"
#include "app_update/support/https_server.h"
#include "qcoro_wait.h"

using nlohmann::ordered_json;
using testing_support::HttpsServer;
using namespace std::chrono_literals;

namespace {

// SHA-512 of "abc".
constexpr const char* kAbcSha512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a"
    "9ac94fa54ca49f";

// Made once per process, on first use. The server and the client configuration must come from the
// same certificate, or the handshake fails.
const testing_support::TestCertificate& certificate() {
  static const auto cert = testing_support::TestCertificate::make();
  return cert;
}

// A file that is missing or cannot be opened reads as an empty string, so a test can poll with
// this until another process has written its output.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Collects the log lines written while it lives.
class LogLines {
 public:
  LogLines() {
    common_utils::logger().setFilter(common_utils::Logger::Filter::development);
    // The sink captures this object, and the one it replaces is kept for the destructor to put
    // back.
    previous_ =
        common_utils::logger().setSink([this](common_utils::LogLevel, const std::string& l) { lines.push_back(l); });
  }
  // Runs before `lines` is destroyed, so no log call can reach the vector after its end.
  ~LogLines() { common_utils::logger().setSink(previous_); }
  // Counts the lines that contain the text, not its occurrences; a line holding it twice counts
  // once.
  int count(const std::string& text) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  std::vector<std::string> lines;

 private:
  common_utils::Logger::Sink previous_;
};

class Update : public ::testing::Test {
 protected:
  // The server listens from its constructor on, so options() can already build addresses with the
  // real port.
  Update() : server_(certificate()) {}

  // Gives a service the fixture's clock, folder and certificate. The callbacks capture the fixture
  // and the clock is passed by address, so a service must not outlive the test that made it.
  WindowsUpdateService::Options options(const std::string& manifestPath = "/manifest.json") {
    WindowsUpdateService::Options o;
    o.manifestUrl = server_.url(manifestPath);
    // One below the 58 that manifestFor() offers, so that manifest counts as newer.
    o.ownBuildNumber = "57";
    o.ssl = certificate().clientConfiguration();
    o.clock = &clock_;
    o.downloadDir = dir_.path().toStdString() + "/downloads";
    // What would run: the bytes behind the descriptor the installer is started from.
    o.launch = [this](int fd, const std::string& file) {
      launched_.push_back(file);
      // Opening the descriptor's entry under /proc reads the file it refers to from the start,
      // whatever the path `file` names by then.
      launchedBytes_.push_back(readFile("/proc/self/fd/" + std::to_string(fd)));
    };
    // Only records the code, so the test process goes on and can check what happened after the
    // hand-off.
    o.exit = [this](int code) { exits_.push_back(code); };
    return o;
  }
  void serveManifest(const std::string& json) { server_.on("/manifest.json", {200, QByteArray::fromStdString(json)}); }

  // Runs the event loop until `done` holds (bounded, so a fault fails instead of hanging).
  void pumpUntil(const std::function<bool()>& done) {
    // The condition is tried every 2 ms on a nested loop, and after 20 s the loop ends anyway. The
    // caller is not told which of the two happened, so it has to check the condition again
    // afterwards.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    // The loop is the receiver, so this timer's call is dropped when the loop has already gone out
    // of scope.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    poll.start(2);
    loop.exec();
  }

  QTemporaryDir dir_;
  HttpsServer server_;
  ManualClock clock_;
  std::vector<std::string> launched_;
  std::vector<std::string> launchedBytes_;
  std::vector<int> exits_;
};

// Builds an offer of build 58. The size is not set here, so tests that need a bound from the
// manifest must add it themselves.
WindowsUpdateManifest manifestFor(const std::string& url, const std::string& sha512, bool mandatory = false,
                                  const std::string& notes = "") {
  WindowsUpdateManifest m;
  m.buildNumber = 58;
  m.installerUrl = url;
  m.sha512 = sha512;
  m.mandatory = mandatory;
  m.releaseNotes = notes;
  return m;
}

}  // namespace

// Each refused document breaks one rule: a number given as a string, a string given as a number, a
// word for a flag, 58.0, which the parser holds as a floating-point value, and an array in place
// of an object.
TEST(WindowsUpdateManifest, ReadsKindsStrictly) {
  auto m = WindowsUpdateManifest::fromJson(ordered_json::parse(
      R"({"version":"1.1.0","buildNumber":58,"installerUrl":"https://x/a.exe","sha512":"AB","size":10,"releaseNotes":"n"})"));
  EXPECT_EQ(m.buildNumber, 58);
  EXPECT_EQ(m.installerUrl, "https://x/a.exe");
  EXPECT_FALSE(m.mandatory);  // absent
  EXPECT_EQ(m.size, 10);      // the bound of the download
  // A size of 0 reads as no size at all, not as a bound of zero bytes.
  EXPECT_FALSE(WindowsUpdateManifest::fromJson(ordered_json::parse(R"({"size":0})")).size);
  for (const char* bad : {R"({"buildNumber":"58"})", R"({"version":1})", R"({"size":"10"})", R"({"mandatory":"yes"})",
                          R"({"buildNumber":58.0})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(WindowsUpdateManifest::fromJson(ordered_json::parse(bad)), std::exception);
  }
}

// The own build comes first and the offered one second: 57 against 58 is newer, 57 against 57 or
// 12 is not.
TEST(WindowsUpdateService, NewerOnlyWhenOwnBuildIsKnownAndLower) {
  EXPECT_TRUE(WindowsUpdateService::isNewer(57, 58));
  EXPECT_FALSE(WindowsUpdateService::isNewer(57, 57));
  EXPECT_FALSE(WindowsUpdateService::isNewer(57, 12));
  EXPECT_FALSE(WindowsUpdateService::isNewer(0, 58));  // own build missing or unreadable
}

// The name is percent-decoded before the folder part is cut off. "%2e%2e%2fevil" becomes "../evil"
// and leaves "evil"; "a%2fb%5cc" becomes "a/b\c", is cut to "b\c" and ends as "b_c". Query and
// fragment are dropped, other unusual characters turn into underscores, and an empty name or ".."
// gives the fixed fallback.
TEST(WindowsUpdateService, InstallerNameStaysInsideTheFolder) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://cdn/x/VorlaSetup-1.2.exe", "VorlaSetup-1.2.exe"},
      {"https://cdn/x/setup.exe?X-Amz-Signature=abc&b=c#frag", "setup.exe"},
      {"https://cdn/x/", "vorla-update-installer"},
      {"https://cdn/x/..", "vorla-update-installer"},
      {"https://cdn/x/%2e%2e%2fevil", "evil"},
      {"https://cdn/x/a%2fb%5cc", "b_c"},
      {"https://cdn/x/set up$.sh", "set_up_.sh"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsUpdateService::installerFileName(c.url), c.name) << c.url;
}

// Keeps two outcomes apart that both offer nothing. A readable manifest that is not newer, or an
// own build that is not a number, logs no failure; a value of the wrong kind, an array or a 404
// logs exactly one.
TEST_F(Update, ManifestCheckAgainstTheServer) {
  struct Case {
    const char* manifest;  // nullptr: the server answers 404
    std::optional<std::string> own;
    bool offered;
    int failures;  // log lines
  } cases[] = {
      {R"({"buildNumber":58,"installerUrl":"https://x/a","sha512":"ab","mandatory":true})", "57", true, 0},
      {R"({"buildNumber":57})", "57", false, 0},
      {R"({"buildNumber":12})", "57", false, 0},
      {R"({"buildNumber":58})", "abc", false, 0},
      {R"({"buildNumber":"58"})", "57", false, 1},
      {"", "57", false, 0},  // an empty body counts as "{}"
      {"[1]", "57", false, 1},
      {nullptr, "57", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest ? c.manifest : "404");
    if (c.manifest) serveManifest(c.manifest);
    // The 404 row asks for a path that was never registered, because the manifest of the row
    // before is still being served under the usual one.
    auto o = options(c.manifest ? "/manifest.json" : "/missing.json");
    o.ownBuildNumber = c.own;
    WindowsUpdateService service(o);
    // Created after the service and just before the check, so it gathers only what is logged from
    // here on.
    LogLines log;
    auto found = testing_support::waitFor(service.checkForUpdate());
    EXPECT_EQ(found.has_value(), c.offered);
    // Only the first row is offered, and its manifest sets the flag.
    if (found) {
      EXPECT_TRUE(found->mandatory);
    }
    EXPECT_EQ(log.count("WindowsUpdateService.checkForUpdate failed: "), c.failures);
  }
}

// Release notes as long as the manifest's bound allows are cut for the screen: the popup shows
// their start, ending in "…", and stays a card that fits in the window.
TEST_F(Update, LongReleaseNotesAreCutForThePopup) {
  // These are 200016 bytes, which together with the JSON around them stay under the 262144 at
  // which a manifest is refused. The notes are therefore cut, not rejected.
  const std::string notes = "Faster uploads. " + std::string(200000, 'n');
  serveManifest(ordered_json{{"buildNumber", 58}, {"installerUrl", "https://x/a"}, {"releaseNotes", notes}}.dump());
  WindowsUpdateService service(options());
  const auto found = testing_support::waitFor(service.checkForUpdate());
  ASSERT_TRUE(found.has_value());
  // The first 1000 characters are the 16 of the opening sentence and 984 times 'n'; the ellipsis
  // comes on top of them. The text is plain ASCII up to there, so cutting by bytes splits no
  // character.
  const std::string shown = notes.substr(0, 1000) + "\u2026";
  EXPECT_EQ(found->releaseNotes, shown);
  QWidget window;
  window.resize(1280, 800);
  window.show();
  QPointer<main::UpdatePopupDialog> dialog = main::UpdatePopupDialog::open(*found, &window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_EQ(dialog->popup()->body()->text().toStdString(), shown);
  EXPECT_LT(dialog->height(), window.height());
  delete dialog;
}

// The running build is the one it was built as: a manifest that offers that same build is not
// an update (right after installing it, for one), the next build is.
TEST_F(Update, TheBuildItIsMadeAsIsNotOfferedAgain) {
  testing_support::ConstantsScope keep;
  Constants::applyPackageInfo(PackageInfo::fromPlatform());
  EXPECT_EQ(Constants::appVersion(), std::string(VORLA_PROJECT_VERSION) + "(" + VORLA_BUILD_NUMBER + ")");
  // Built as 57, the loop expects 57 to be refused and 58 to be offered. Built as 0, it expects
  // both 0 and 1 to be refused, since `own > 0` is false.
  const int64_t own = std::stoll(VORLA_BUILD_NUMBER);
  // A development build (0) is offered nothing; a release only a later build.
  for (const auto& [build, offered] : {std::pair{own, false}, std::pair{own + 1, own > 0}}) {
    SCOPED_TRACE(build);
    serveManifest(ordered_json{{"buildNumber", build}}.dump());
    auto o = options();
    o.ownBuildNumber.reset();  // what the application runs with
    WindowsUpdateService service(o);
    EXPECT_EQ(testing_support::waitFor(service.checkForUpdate()).has_value(), offered);
  }
}

TEST_F(Update, ManifestCheckGivesUpAfterItsTimeout) {
  testing_support::HttpsServer::Answer silent;
  silent.silent = true;
  server_.on("/manifest.json", silent);
  WindowsUpdateService service(options());
  LogLines log;
  auto task = service.checkForUpdate();
  // Waiting for the request first shows that the time runs out on an answer the server holds back,
  // not on a connection still being made. The server counts silent paths too, so the count reaches
  // 1.
  pumpUntil([&] { return server_.gets("/manifest.json") == 1; });
  clock_.advance(10s);
  // Running out of time does not throw to the caller: the check comes back empty and leaves one
  // log line.
  EXPECT_FALSE(testing_support::waitFor(std::move(task)).has_value());
  EXPECT_EQ(log.count("WindowsUpdateService.checkForUpdate failed: "), 1);
}

TEST_F(Update, PlainHttpManifestIsNeverFetched) {
  auto o = options();
  o.manifestUrl = "http://127.0.0.1:1/manifest.json";
  WindowsUpdateService service(o);
  LogLines log;
  EXPECT_FALSE(testing_support::waitFor(service.checkForUpdate()).has_value());
  // The wording sets a refusal by scheme apart from a failed connection, which would also come
  // back empty.
  EXPECT_EQ(log.count("not https"), 1);
}

TEST_F(Update, DownloadReportsProgressAndReplacesTheFile) {
  const QByteArray payload(300 * 1024, 'v');
  server_.on("/dl/setup.sh", {200, payload});
  const QByteArray unsized(512 * 1024, 'u');
  server_.on("/dl/chunked.sh", {200, unsized, false});
  WindowsUpdateService service(options());
  const std::string target = dir_.path().toStdString() + "/downloads/setup.sh";
  // The folder is made beforehand so that an older file can lie under the target name. Comparing
  // the whole content later shows it was replaced, neither kept nor appended to.
  std::filesystem::create_directories(dir_.path().toStdString() + "/downloads");
  std::filesystem::permissions(dir_.path().toStdString() + "/downloads", std::filesystem::perms::owner_all);
  std::ofstream(target) << "old content";

  std::vector<std::pair<int64_t, int64_t>> progress;
  // The query is no part of the file name, so "setup.sh?sig=1" is stored as setup.sh. The server
  // drops it as well when it looks up the answer.
  const std::string file = testing_support::waitFor(service.downloadInstaller(
      manifestFor(server_.url("/dl/setup.sh?sig=1"), ""), [&](int64_t r, int64_t t) { progress.emplace_back(r, t); }));
  EXPECT_EQ(file, target);
  EXPECT_EQ(readFile(file), payload.toStdString());
  ASSERT_FALSE(progress.empty());
  // Equal neighbours are allowed: progress may repeat a value but must not go back.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
  // The last report has to be complete, 307200 of 307200 bytes.
  EXPECT_EQ(progress.back(), std::make_pair(int64_t{payload.size()}, int64_t{payload.size()}));

  progress.clear();
  const std::string chunked = testing_support::waitFor(service.downloadInstaller(
      manifestFor(server_.url("/dl/chunked.sh"), ""), [&](int64_t r, int64_t t) { progress.emplace_back(r, t); }));
  // With no length announced, the end of the body is the closing of the connection; all 524288
  // bytes must still arrive.
  EXPECT_EQ(readFile(chunked), unsized.toStdString());
}

TEST_F(Update, DownloadFailures) {
  server_.on("/dl/stall.sh", {.status = 200, .body = QByteArray(1000, 'x'), .stallAfter = 10});
  WindowsUpdateService service(options());
  EXPECT_THROW(
      testing_support::waitFor(service.downloadInstaller(manifestFor(server_.url("/dl/missing.sh"), ""), nullptr)),
      std::exception);
  EXPECT_THROW(
      testing_support::waitFor(service.downloadInstaller(manifestFor("http://127.0.0.1:1/dl/a.sh", ""), nullptr)),
      std::exception);
  // The missing file was asked for once, so a 404 is not retried behind the caller's back.
  EXPECT_EQ(server_.gets("/dl/missing.sh"), 1);

  auto stalled = service.downloadInstaller(manifestFor(server_.url("/dl/stall.sh"), ""), nullptr);
  const std::string part = dir_.path().toStdString() + "/downloads/stall.sh";
  // Time may move only after the ten bytes are on disk, so the stall is one in the middle of a
  // body. With an error code, file_size() does not throw for a missing file but returns a huge
  // value, which is not 10.
  pumpUntil([&] {
    std::error_code ec;
    return std::filesystem::file_size(part, ec) == 10;
  });
  // Together the two steps make 30 s without a byte, the point at which the download is given up
  // as stalled.
  clock_.advance(29s);
  clock_.advance(1s);
  try {
    testing_support::waitFor(std::move(stalled));
    FAIL() << "a stalled download finished";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("stalled"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(part));  // a refused download leaves nothing behind
}

TEST_F(Update, ChecksumVectors) {
  const std::string file = dir_.path().toStdString() + "/abc";
  std::ofstream(file) << "abc";
  WindowsUpdateService service(options());
  EXPECT_TRUE(service.verifyChecksum(file, kAbcSha512));
  std::string upper = kAbcSha512;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Hex digits compare without regard to case. This second check also shows that a match leaves
  // the file in place.
  EXPECT_TRUE(service.verifyChecksum(file, upper));
  // A file that does not match is deleted, so nothing can start it later.
  EXPECT_FALSE(service.verifyChecksum(file, ""));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Written anew because the mismatch before has deleted it. One changed letter is enough for the
  // digest to differ.
  std::ofstream(file) << "abd";
  EXPECT_FALSE(service.verifyChecksum(file, kAbcSha512));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Two earlier checks of this path passed, yet after the mismatch the call throws and nothing is
  // launched.
  EXPECT_THROW(service.installAndRestart(file), std::exception);  // never verified
  EXPECT_TRUE(launched_.empty());
}

TEST_F(Update, PopupStagesFromOfferToHandOff) {
  server_.on("/dl/setup.sh", {200, "abc"});
  std::string upper = kAbcSha512;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int later = 0;
  // The popup takes over the service, and the manifest carries an upper-case digest and no notes.
  // The body therefore shows the default text, and the checksum has to match whatever the case.
  WindowsUpdatePopup popup(
      manifestFor(server_.url("/dl/setup.sh"), upper), [&] { ++later; }, nullptr,
      std::make_unique<WindowsUpdateService>(options()));
  std::vector<WindowsUpdatePopup::Stage> stages;
  // Connected after construction, so the list holds the changes from the first click on and not
  // the initial stage.
  QObject::connect(&popup, &WindowsUpdatePopup::stageChanged, [&](auto s) { stages.push_back(s); });
  EXPECT_EQ(popup.body()->text().toStdString(), WindowsUpdatePopup::kDefaultNotes);
  EXPECT_EQ(popup.primaryButton()->text(), "Update Now");
  EXPECT_FALSE(popup.laterButton()->isHidden());
  popup.laterButton()->click();
  EXPECT_EQ(later, 1);

  // One click carries the popup through download, checksum, launch and exit; the test only keeps
  // the event loop running.
  popup.primaryButton()->click();
  pumpUntil([&] { return !launched_.empty(); });
  // Success adds no stage after verifying: the hand-off follows from there.
  EXPECT_EQ(stages, (std::vector{WindowsUpdatePopup::Stage::downloading, WindowsUpdatePopup::Stage::verifying}));
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launchedBytes_[0], "abc");
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_DOUBLE_EQ(popup.progress(), 1.0);
}

TEST_F(Update, PopupMismatchShowsRetryAndNeverRuns) {
  server_.on("/dl/setup.sh", {200, "abc"});
  // A SHA-512 digest has 128 hex digits, so the first value has the right length and fails only by
  // its content. A manifest with no digest must end the same way.
  for (const std::string& digest : {std::string(128, '0'), std::string()}) {
    SCOPED_TRACE(digest.empty() ? "empty digest" : "wrong digest");
    WindowsUpdatePopup popup(manifestFor(server_.url("/dl/setup.sh"), digest, /*mandatory=*/true, "Faster uploads"),
                             nullptr, nullptr, std::make_unique<WindowsUpdateService>(options()));
    EXPECT_EQ(popup.body()->text(), "Faster uploads");
    EXPECT_TRUE(popup.laterButton()->isHidden());  // mandatory
    // The server's count runs on through both passes, so each pass measures from its own starting
    // value.
    const int before = server_.gets("/dl/setup.sh");
    popup.primaryButton()->click();
    pumpUntil([&] { return popup.stage() == WindowsUpdatePopup::Stage::error; });
    EXPECT_EQ(popup.body()->text().toStdString(), WindowsUpdatePopup::kError);
    EXPECT_FALSE(std::filesystem::exists(dir_.path().toStdString() + "/downloads/setup.sh"));
    EXPECT_EQ(popup.primaryButton()->text(), "Retry");
    EXPECT_TRUE(popup.laterButton()->isHidden());
    popup.primaryButton()->click();  // downloads again from the start
    // Both conditions are needed. The count rises as soon as the second request arrives, before
    // its download is judged, and the error stage alone could still be that of the first attempt.
    pumpUntil([&] {
      return server_.gets("/dl/setup.sh") == before + 2 && popup.stage() == WindowsUpdatePopup::Stage::error;
    });
    EXPECT_EQ(server_.gets("/dl/setup.sh"), before + 2);
  }
  // Checked after both passes, four attempts in all.
  EXPECT_TRUE(launched_.empty());
  EXPECT_TRUE(exits_.empty());
}

// Half the installer has arrived: the bar is half full when the server said how big it is, and
// holds its last value (nothing yet: empty) when it did not. A retry starts from where the last
// attempt got to.
TEST_F(Update, PopupBarShowsTheFractionOnlyWhenTheSizeIsKnown) {
  for (const bool withLength : {true, false}) {
    SCOPED_TRACE(withLength ? "sized" : "no length");
    // The server sends 32768 of 65536 bytes and then holds the connection, which keeps the popup
    // at a known halfway point.
    server_.on("/dl/setup.sh",
               {.status = 200, .body = QByteArray(64 * 1024, 'x'), .withLength = withLength, .stallAfter = 32 * 1024});
    WindowsUpdatePopup popup(manifestFor(server_.url("/dl/setup.sh"), kAbcSha512), nullptr, nullptr,
                             std::make_unique<WindowsUpdateService>(options()));
    popup.primaryButton()->click();
    // The range stays at 1000 in both passes, so the bar counts thousandths and never turns into
    // Qt's busy indicator, which a maximum of 0 would give.
    EXPECT_EQ(popup.progressBar()->maximum(), 1000);
    EXPECT_EQ(popup.progressBar()->value(), 0);  // nothing heard yet
    const std::string part = dir_.path().toStdString() + "/downloads/setup.sh";
    // The bytes can be on disk before the popup has heard of them, so the sized pass also waits
    // for the progress. Without a length there is no fraction to wait for.
    pumpUntil([&] {
      std::error_code ec;
      return std::filesystem::file_size(part, ec) == 32 * 1024 && (!withLength || popup.progress() > 0.49);
    });
    // The popup itself is never shown here, so isVisible() would be false; this asks whether the
    // bar would show along with it.
    EXPECT_TRUE(popup.progressBar()->isVisibleTo(&popup));
    EXPECT_EQ(popup.progressBar()->maximum(), 1000);
    // 32768 of 65536 is one half, hence 500 of 1000.
    EXPECT_EQ(popup.progressBar()->value(), withLength ? 500 : 0);
  }
}

// The card as it is laid out: title and text centred, the gradient button 38 high across the
// card with "Later" under it, the bar 6 high while downloading, all in the kit's faces.
TEST_F(Update, PopupLaysOutItsCardTopToBottom) {
  // Loaded before the popup is built, so the family checks below find the bundled faces.
  kit::loadFonts();
  // No answer is sent, so after the click the popup stays in the downloading stage while its
  // layout is measured.
  server_.on("/dl/setup.sh", {.status = 200, .body = "abc", .silent = true});
  QWidget window;
  window.resize(1280, 800);
  window.show();
  QPointer<main::UpdatePopupDialog> dialog = main::UpdatePopupDialog::open(
      manifestFor(server_.url("/dl/setup.sh"), kAbcSha512), &window, std::make_unique<WindowsUpdateService>(options()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  WindowsUpdatePopup* popup = dialog->popup();
  auto* title = popup->findChild<QLabel*>("title");
  QLabel* body = popup->body();
  QPushButton* primary = popup->primaryButton();
  QPushButton* later = popup->laterButton();
  // Centres are mapped into the popup's own coordinates, so widgets can be compared even if they
  // sit in different containers.
  const auto centreX = [&](QWidget* w) { return w->mapTo(popup, w->rect().center()).x(); };
  const int middle = popup->rect().center().x();
  EXPECT_TRUE(title->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(body->alignment() & Qt::AlignHCenter);
  // One pixel of tolerance covers the rounding of odd and even widths.
  for (QWidget* w : std::initializer_list<QWidget*>{title, body, primary, later}) EXPECT_NEAR(centreX(w), middle, 1);
  EXPECT_EQ(primary->height(), 38);
  EXPECT_EQ(primary->geometry().left(), body->geometry().left());  // across the card
  EXPECT_EQ(primary->geometry().right(), body->geometry().right());
  EXPECT_GT(later->geometry().top(), primary->geometry().bottom());
  EXPECT_GT(primary->geometry().top(), body->geometry().bottom());
  EXPECT_EQ(QFontInfo(body->font()).family(), "Fira Sans");
  EXPECT_EQ(QFontInfo(primary->font()).family(), "Fira Sans");
  EXPECT_TRUE(QFontInfo(primary->font()).bold());
  EXPECT_EQ(QFontInfo(later->font()).family(), "Fira Sans");
  EXPECT_EQ(QFontInfo(title->font()).family(), "Bebas Neue");

  primary->click();
  // The stage changes within the click itself, before the event loop runs again.
  ASSERT_EQ(popup->stage(), WindowsUpdatePopup::Stage::downloading);
  // Layout changes are posted as events, so they have to be handled before the geometry is read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(popup->progressBar()->isVisible());
  EXPECT_EQ(popup->progressBar()->height(), 6);
  EXPECT_FALSE(primary->isVisible());
  EXPECT_FALSE(later->isVisible());
  EXPECT_EQ(popup->progressBar()->geometry().left(), body->geometry().left());
  EXPECT_EQ(popup->progressBar()->geometry().right(), body->geometry().right());
  delete dialog;
}

// A page that keeps changing under the update popup (a pulse, a spinner) has the popup draw
// again its corners, where that page shows, and only them: neither the rest of the window nor
// the card's texts are drawn again for it, however long the popup stands.
TEST_F(Update, PopupOverAChangingPageDrawsAgainOnlyItsCorners) {
  // Counts its paint events and draws nothing, which tells whether this part of the page was
  // painted again.
  struct Counted : QWidget {
    using QWidget::QWidget;
    int paints = 0;
    void paintEvent(QPaintEvent*) override { ++paints; }
  };
  // Counts the paint events of a widget it is installed on. Returning false passes every event on,
  // so the widget still paints as usual.
  struct PaintsOf : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  };
  QWidget window;
  window.resize(1280, 800);
  auto* aside = new Counted(&window);  // a part of the page the popup does not cover
  aside->setGeometry(0, 0, 200, 800);
  auto* pulse = new Counted(&window);
  pulse->setGeometry(1100, 0, 180, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QPointer<main::UpdatePopupDialog> dialog = main::UpdatePopupDialog::open(
      manifestFor(server_.url("/dl/setup.sh"), kAbcSha512), &window, std::make_unique<WindowsUpdateService>(options()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  // The comparison further down means something only if the popup does not cover this strip.
  ASSERT_FALSE(QRect(dialog->mapToGlobal(QPoint()), dialog->size())
                   .intersects(QRect(aside->mapToGlobal(QPoint()), aside->size())));
  PaintsOf drawn, text;
  dialog->installEventFilter(&drawn);
  dialog->popup()->body()->installEventFilter(&text);
  QTimer ticking;
  // update() has several overloads; qOverload<>() picks the one without arguments, which repaints
  // the whole pulse.
  QObject::connect(&ticking, &QTimer::timeout, pulse, qOverload<>(&QWidget::update));
  ticking.start(16);
  // The first paints belong to showing the dialog, so the counts to compare with are taken only
  // after two of them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawn.paints >= 2; }, 10000));
  const int asideBefore = aside->paints;
  const int pulseBefore = pulse->paints;
  const int textBefore = text.paints;
  // From 2 to at least 7 paints means the popup followed the page several times more. If the strip
  // and the text kept their counts through that, those repaints were limited to the corners.
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawn.paints >= 7; }, 10000)) << "the popup did not follow the page";
  // Makes sure that the page really was changing during the wait.
  EXPECT_GT(pulse->paints, pulseBefore);
  EXPECT_EQ(aside->paints, asideBefore) << "the whole window was drawn again for the popup";
  EXPECT_EQ(text.paints, textBefore) << "the whole card was drawn again";
  delete dialog;
}

TEST_F(Update, PopupClosedDuringDownloadDoesNothingMore) {
  server_.on("/dl/setup.sh", {.status = 200, .body = "abc", .silent = true});
  auto* popup = new WindowsUpdatePopup(manifestFor(server_.url("/dl/setup.sh"), kAbcSha512), nullptr, nullptr,
                                       std::make_unique<WindowsUpdateService>(options()));
  popup->primaryButton()->click();
  // The popup is deleted only once the request is with the server, so a download is under way at
  // that moment.
  pumpUntil([&] { return server_.gets("/dl/setup.sh") == 1; });
  delete popup;
  // This is well past the 30 s stall limit, so a timeout left behind by the popup would come due
  // now.
  clock_.advance(60s);
  // Runs the real loop for 50 ms, giving work already queued the chance to show itself before the
  // check.
  QEventLoop loop;
  QTimer::singleShot(50, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(launched_.empty());
}

TEST_F(Update, MandatoryDialogRefusesTheBackAction) {
  for (bool mandatory : {true, false}) {
    QPointer<main::UpdatePopupDialog> dialog =
        main::UpdatePopupDialog::open(manifestFor(server_.url("/dl/setup.sh"), "", mandatory), nullptr,
                                      std::make_unique<WindowsUpdateService>(options()));
    // A mandatory dialog ignores this call and stays visible; an optional one closes.
    dialog->reject();  // Escape
    EXPECT_EQ(dialog->isVisible(), mandatory);
    // The pointer turns null if the dialog has already been deleted.
    if (dialog) dialog->deleteLater();
    // Deferred deletions normally wait for the event loop, which this test does not run, so they
    // are carried out here before the next dialog opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Dates are read as day/month/year: 15/08/1990 is day 7531 after the epoch, times 86400 seconds.
// Days before 1970 give negative values. Unreadable text gives 0, the same value as 01/01/1970, so
// a caller cannot tell the two apart by the result.
TEST(DatePicker, ConvertToEpochAtLocalMidnight) {
  // The tests run with TZ=UTC.
  EXPECT_EQ(date_picker::convertToEpoch("15/08/1990"), 650678400);
  EXPECT_EQ(date_picker::convertToEpoch("01/01/1970"), 0);
  EXPECT_EQ(date_picker::convertToEpoch("31/12/1969"), -86400);
  // Among these, 29/02/2001 names a day that year did not have, and 1/1/2000 lacks the leading
  // zeros.
  for (const char* bad : {"", "garbage", "1990-08-15", "32/01/2000", "29/02/2001", "1/1/2000"})
    EXPECT_EQ(date_picker::convertToEpoch(bad), 0) << bad;
}

TEST_F(Update, HandOffStartsTheInstallerDetachedThenExits) {
  const std::string marker = dir_.path().toStdString() + "/installed";
  const std::string script = dir_.path().toStdString() + "/installer.sh";
  const std::string text = "#!/bin/sh\necho \"$#\" > '" + marker + "'\n";
  // The temporary stream closes at the end of the statement, so the script is complete before it
  // is hashed and started.
  std::ofstream(script) << text;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto o = options();
  o.launch = nullptr;  // the real detached start
  WindowsUpdateService service(o);
  EXPECT_THROW(service.installAndRestart(script), std::exception);  // not verified yet
  const std::string digest =
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha512).toHex().toStdString();
  ASSERT_TRUE(service.verifyChecksum(script, digest));
  service.installAndRestart(script);
  EXPECT_EQ(exits_, std::vector<int>{0});
  // The installer runs as a process of its own, so its output is awaited. Comparing the full text
  // also waits through the moment when the marker exists but is still empty.
  pumpUntil([&] { return readFile(marker) == "0\n"; });
  EXPECT_EQ(readFile(marker), "0\n");  // started with no arguments

  // A verified file that cannot be started leaves the application running.
  const std::string notExecutable = dir_.path().toStdString() + "/plain.txt";
  std::ofstream(notExecutable) << "text";
  // The digest matches, so the exception below comes from the start itself: the file was never
  // given the right to execute.
  ASSERT_TRUE(service.verifyChecksum(
      notExecutable, QCryptographicHash::hash("text", QCryptographicHash::Sha512).toHex().toStdString()));
  EXPECT_THROW(service.installAndRestart(notExecutable), std::exception);
  // Still the one exit of the first hand-off; the failed start added none.
  EXPECT_EQ(exits_.size(), 1u);
}

namespace {

// A server that sends a byte now and then never lets the no-byte timer run out: the download
// still ends, below the speed floor or at the overall deadline, and leaves nothing behind.
TEST_F(Update, ADripFailsBelowTheSpeedFloorOrAtTheDeadline) {
  // Each row leaves one limit to strike. 30 << 10 is 30720 bytes per 30 s, far above this drip,
  // with the deadline an hour away; in the second row a floor of 1 byte is met by the drip, so the
  // 60 s deadline ends it.
  struct Case {
    const char* name;
    int64_t floorBytes;
    std::chrono::milliseconds deadline;
    const char* error;
  } cases[] = {
      {"1 KiB/s over 30 s", 30 << 10, std::chrono::hours(1), "slower than 30720 bytes in 30000 ms"},
      {"an overall deadline", 1, 60s, "longer than 60000 ms in all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("/dl/drip.sh", {.status = 200, .body = QByteArray(100000, 'x'), .stallAfter = 10});
    auto o = options();
    o.floorBytes = c.floorBytes;
    o.downloadDeadline = c.deadline;
    WindowsUpdateService service(o);
    int64_t received = 0;
    bool done = false;
    std::string error;
    // Named, so the coroutine's captures outlive the call.
    auto download = [&]() -> QCoro::Task<> {
      try {
        co_await service.downloadInstaller(manifestFor(server_.url("/dl/drip.sh"), ""),
                                           [&](int64_t r, int64_t) { received = r; });
      } catch (const std::exception& e) {
        error = e.what();
      }
      // Reached after success and after failure alike; `error` tells them apart.
      done = true;
    };
    // The task has to be kept while it runs. It goes on by itself up to its first wait, and the
    // event loop resumes it from there.
    auto running = download();
    pumpUntil([&] { return received == 10; });
    ASSERT_EQ(received, 10);
    // A byte every 20 s: the 30 s without a byte never comes.
    for (int step = 0; step < 6 && !done; ++step) {
      // Six steps of 20 s allow 120 s in all, twice the longer of the two limits under test.
      clock_.advance(20s);
      if (done) break;
      server_.send("/dl/drip.sh", "x");
      // Ten bytes came at first and each step adds one, so step 0 ends at 11. Waiting for the byte
      // to be heard keeps the clock from moving on ahead of it.
      pumpUntil([&] { return done || received == 11 + step; });
      ASSERT_TRUE(done || received == 11 + step) << "step " << step;
    }
    pumpUntil([&] { return done; });
    ASSERT_TRUE(done) << "still downloading after 120 s of drip";
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir_.path().toStdString() + "/downloads/drip.sh"));
  }
}

// An endless manifest is cut off at its bound, well before it can fill the memory.
TEST_F(Update, AManifestLongerThanItsBoundIsRefused) {
  // The body is 1048576 bytes, four times the bound. No length is announced, so the limit has to
  // act on the bytes as they arrive.
  server_.on("/manifest.json", {.status = 200, .body = QByteArray(1 << 20, ' '), .withLength = false});
  WindowsUpdateService service(options());
  LogLines log;
  EXPECT_FALSE(testing_support::waitFor(service.checkForUpdate()).has_value());
  EXPECT_EQ(log.count("larger than the 262144 bytes"), 1);
}

}  // namespace
