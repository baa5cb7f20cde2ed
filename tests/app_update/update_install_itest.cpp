#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QPushButton>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/common/windows_update_popup.h"
#include "app/main/update_popup_dialog.h"
#include "app/services/windows_update_service.h"
#include "app_remote/support/fake_service.h"
#include "window_corners.h"

// The whole hand-off against the fake service over https: the manifest, the download of a real
// installer script, its digest and its start, as the popup drives them.

namespace {

using testing_support::FakeService;
using Json = nlohmann::ordered_json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    httpsBase_ = env("VORLA_SERVICE_HTTPS_URL");
    httpBase_ = env("VORLA_SERVICE_URL");
    if (httpsBase_.empty() || env("VORLA_SERVICE_CA").empty())
      GTEST_SKIP() << "the fake service's https port is not set (run under scripts/testbed.sh)";
    static int counter = 0;
    tenant_ = "t/u" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "/";
    service_ = std::make_unique<FakeService>(httpBase_ + tenant_);
    service_->reset();
    marker_ = dir_.path().toStdString() + "/installed";
    installer_ = "#!/bin/sh\necho \"ran with $# arguments\" > '" + marker_ + "'\n";
    service_->call("POST", "installer",
                   Json{{"name", "vorla-setup.sh"},
                        {"contentBase64", QByteArray::fromStdString(installer_).toBase64().toStdString()}});
  }

  std::string digest(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha512).toHex().toStdString();
  }

  WindowsUpdateService::Options options() {
    WindowsUpdateService::Options o;
    o.manifestUrl = httpsBase_ + tenant_ + "update/manifest.json";
    o.ownBuildNumber = "57";
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(env("VORLA_SERVICE_CA"))));
    o.ssl = ssl;
    o.downloadDir = dir_.path().toStdString() + "/downloads";
    o.exit = [this](int code) { exits_.push_back(code); };
    return o;  // the real detached start
  }

  std::string httpsBase_, httpBase_, tenant_, marker_, installer_;
  std::unique_ptr<FakeService> service_;
  QTemporaryDir dir_;
  std::vector<int> exits_;
};

TEST_F(UpdateInstall, ServedInstallerRunsOnlyWhenSafeAndIntact) {
  struct Case {
    const char* name;
    std::string installerUrl;
    bool rightDigest;
    Json rules;
    bool runs;
    const char* message;
  };
  const std::string served = httpsBase_ + tenant_ + "update/installer/vorla-setup.sh";
  const std::string plain = httpBase_ + tenant_ + "update/installer/vorla-setup.sh";
  const Case cases[] = {
      {"correct", served, true, Json::array(), true, nullptr},
      {"wrong checksum", served, false, Json::array(), false, WindowsUpdatePopup::kError},
      {"plain http", plain, true, Json::array(), false, WindowsUpdatePopup::kError},
      {"redirect to http", served, true,
       Json::array({Json{{"path", "update/installer/vorla-setup.sh"},
                         {"status", 302},
                         {"raw", ""},
                         {"headers", Json{{"Location", plain}}}}}),
       false, WindowsUpdatePopup::kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(marker_);
    exits_.clear();
    service_->call("DELETE", "requests");
    service_->rules(c.rules);
    service_->setState(Json{{"manifest", Json{{"version", "1.4.0"},
                                              {"buildNumber", 58},
                                              {"installerUrl", c.installerUrl},
                                              {"sha512", c.rightDigest ? digest(installer_) : digest("something else")},
                                              {"mandatory", true}}}});
    auto service = std::make_unique<WindowsUpdateService>(options());
    auto manifest = testing_support::waitFor(service->checkForUpdate());
    ASSERT_TRUE(manifest.has_value());
    WindowsUpdatePopup popup(*manifest, nullptr, nullptr, std::move(service));
    popup.primaryButton()->click();
    if (c.runs) {
      testing_support::pumpUntil([&] { return !readFile(marker_).empty(); });
      EXPECT_EQ(readFile(marker_), "ran with 0 arguments\n");
      EXPECT_EQ(exits_, std::vector<int>{0});
      EXPECT_NE(popup.stage(), WindowsUpdatePopup::Stage::error);
    } else {
      testing_support::pumpUntil([&] { return popup.stage() == WindowsUpdatePopup::Stage::error; });
      EXPECT_EQ(popup.stage(), WindowsUpdatePopup::Stage::error);
      EXPECT_EQ(popup.body()->text().toStdString(), c.message);
      EXPECT_EQ(popup.primaryButton()->text(), "Retry");
      EXPECT_TRUE(exits_.empty());
      EXPECT_FALSE(std::filesystem::exists(marker_));
      // Nothing refused is left where it could be started later.
      EXPECT_FALSE(std::filesystem::exists(dir_.path().toStdString() + "/downloads/vorla-setup.sh"));
    }
    // An http address is never asked for, also not at the end of a redirect.
    EXPECT_EQ(service_->count("update/installer/vorla-setup.sh"), c.installerUrl == plain ? 0 : 1);
  }
}

// A served installer may not be larger than the manifest says, however the server presents it:
// a length that lies, a body without one, or no size in the manifest at all (a fixed bound).
TEST_F(UpdateInstall, InstallerLargerThanTheManifestSaysIsRefused) {
  const std::string installerBytes(1000, 'x');
  const int64_t twoGiB = int64_t{2} << 30;
  struct Case {
    const char* name;
    Json served;  // the installer control's settings
    std::optional<int64_t> size;
    const char* refusal;  // nullptr: the download is kept
  } cases[] = {
      {"a 2 GiB length against 123", {{"announcedLength", twoGiB}}, 123, "larger than the 123 bytes expected"},
      {"a body without a length", {{"chunked", true}}, 123, "larger than the 123 bytes expected"},
      {"no size, a 2 GiB length", {{"announcedLength", twoGiB}}, std::nullopt, "larger than the 1073741824 bytes"},
      {"exactly the size", {{"chunked", true}}, 1000, nullptr},
  };
  const std::string target = dir_.path().toStdString() + "/downloads/vorla-setup.sh";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json control = c.served;
    control["announcedLength"] = control.value("announcedLength", int64_t{-1});
    control["chunked"] = control.value("chunked", false);
    control["contentBase64"] = QByteArray::fromStdString(installerBytes).toBase64().toStdString();
    service_->call("POST", "installer", control);
    WindowsUpdateManifest manifest;
    manifest.installerUrl = httpsBase_ + tenant_ + "update/installer/vorla-setup.sh";
    manifest.size = c.size;
    WindowsUpdateService service(options());
    try {
      const std::string file = testing_support::waitFor(service.downloadInstaller(manifest, nullptr));
      EXPECT_EQ(c.refusal, nullptr) << "accepted";
      EXPECT_EQ(readFile(file), installerBytes);
    } catch (const std::exception& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// scripts/run.sh builds the application with a release-like build number of its own, so that a
// newcomer sees the fake's update offer: the number it configures, read from the script, is
// offered the update the fake holds from its seed, while a checkout's build 0 is offered none.
TEST_F(UpdateInstall, TheAppThatRunShBuildsIsOfferedTheServedUpdate) {
  const std::string script = readFile(VORLA_SOURCE_DIR "/scripts/run.sh");
  std::smatch number;
  ASSERT_TRUE(std::regex_search(script, number, std::regex("-DVORLA_BUILD_NUMBER=([0-9]+)")))
      << "scripts/run.sh configures no build number";
  const int seeded = service_->state()["manifest"]["buildNumber"].get<int>();
  const auto offered = [this](const std::string& own) {
    WindowsUpdateService::Options o = options();
    o.ownBuildNumber = own;
    return testing_support::waitFor(WindowsUpdateService(o).checkForUpdate());
  };
  const auto manifest = offered(number[1].str());
  ASSERT_TRUE(manifest.has_value()) << "run.sh's build " << number[1] << " is not offered the fake's build " << seeded;
  EXPECT_EQ(manifest->buildNumber, seeded);
  EXPECT_FALSE(offered("0").has_value());
}

}  // namespace

// The popup's card has rounded corners. On the test bed's X server, which has no compositor
// (as many desktops run), a see-through corner is black on the screen: the corners must show
// the window under the dialog, as the screen has them. That window is dimmed while the popup
// stands over it, as under every other dialog, and shows as before once it is gone.
TEST(UpdatePopupOnScreen, DimsTheWindowUnderItAndItsCornersShowIt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display (run under scripts/testbed.sh)";
  // Bright, so that dimmed it still stands apart from the dark card.
  const QColor under(0xF0, 0xC0, 0x40);
  // The kit's backdrop: black at 0x99 over the window.
  const auto dim = [](int c) { return c * (255 - 0x99) / 255; };
  const QColor dimmed(dim(under.red()), dim(under.green()), dim(under.blue()));
  QWidget window;
  testing_support::showPlainWindow(window, under, QRect(40, 40, 1000, 700));
  if (HasFatalFailure()) return;
  QScreen* screen = window.screen();
  const QPoint aside = window.mapToGlobal(QPoint(12, 12));
  const auto onScreen = [&](QPoint at) {
    return screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
  };
  WindowsUpdateManifest manifest;
  manifest.installerUrl = "https://127.0.0.1:1/setup.sh";
  manifest.releaseNotes = "Faster uploads.";
  QPointer<main::UpdatePopupDialog> dialog = main::UpdatePopupDialog::open(manifest, &window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_TRUE(QTest::qWaitFor([&] { return testing_support::nearColour(onScreen(aside), dimmed, 12); }, 2000))
      << "beside the popup: " << onScreen(aside).name().toStdString();
  testing_support::expectCornersShow(dialog, dimmed);
  delete dialog;
  EXPECT_TRUE(QTest::qWaitFor([&] { return testing_support::nearColour(onScreen(aside), under, 12); }, 2000))
      << "after the popup: " << onScreen(aside).name().toStdString();
}
