#include <gtest/gtest.h>

#include <QDir>
#include <QFontInfo>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "app/config/constants.h"
#include "app/config/settings_file.h"
#include "app/data/graphql/graphql_service.h"
#include "app/theme/app_theme.h"
#include "app_config/support/loopback_http_server.h"
#include "app_local/support/scratch_store.h"

using nlohmann::ordered_json;
using testing_support::await;
using testing_support::LogCapture;

namespace {

class Configuration : public testing_support::ScratchStore {
 protected:
  void SetUp() override {
    ScratchStore::SetUp();
    ::unsetenv("VORLA_CONFIG");
  }
  void TearDown() override {
    ::unsetenv("VORLA_CONFIG");
    ScratchStore::TearDown();
  }
  void writeSettings(const std::string& path, const ordered_json& settings) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    std::ofstream(path) << settings.dump();
  }
  std::string userSettingsPath() { return scratch() + "/config/vorla/vorla.json"; }

  testing_support::ConstantsScope constants_;
};

// Values that must never show up in a log line.
const ordered_json kSentinels = {
    {"googleClientId", "SENTINEL-client-id.apps"},
    {"analyticsWriteKey", "SENTINELwriteKey0123456789abcdef"},
    {"storageAccessKeyId", "SENTINELACCESSKEY123"},
    {"storageSecretAccessKey", "SENTINEL/secret/access/key/0123456789abcd"},
    {"supportChatAppId", "5e1a7e1e-0000-4000-8000-5e1a7e1e0001"},
    {"supportChatAppKey", "5e1a7e1e-0000-4000-8000-5e1a7e1e0002"},
};

GraphQLRequest ping() {
  GraphQLRequest r;
  r.operationName = "Ping";
  r.query = "query Ping { ping }";
  return r;
}

}  // namespace

TEST(Constants, VersionSuffixIsRemovedOnlyWhenTrailing) {
  testing_support::ConstantsScope constants;
  struct Case {
    const char* raw;
    const char* expected;
  } cases[] = {
      {"2.0.1-PROD", "2.0.1"},      {"2.0.1-prod", "2.0.1"},  {"2.0.1-Staging", "2.0.1"}, {"2.0.1-DEV", "2.0.1"},
      {"2.0.1-BETA", "2.0.1-BETA"}, {"1-PROD-x", "1-PROD-x"}, {"2.0.1", "2.0.1"},         {"2.0.1PROD", "2.0.1PROD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Constants::stripEnvironmentSuffix(c.raw), c.expected) << c.raw;

  Constants::applyPackageInfo({"Vorla", "gg.vorla.brenvik", "1.4.2-PROD", "57"});
  EXPECT_EQ(Constants::appVersion(), "1.4.2(57)");
  await(Constants::initPackageInfo());
  EXPECT_TRUE(Constants::version && !Constants::version->empty());
  EXPECT_TRUE(Constants::buildNumber);
}

TEST_F(Configuration, SelectedOnceFromTheUsersSettingsFile) {
  ordered_json settings = kSentinels;
  settings["apiBaseUrl"] = "https://api.example.test/";
  settings["updateManifestUrl"] = "https://cdn.example.test/manifest.json";
  writeSettings(userSettingsPath(), settings);

  EXPECT_FALSE(Constants::config);
  Constants::setEnvironment();
  auto first = Constants::config;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->env, "prod");
  EXPECT_EQ(first->apiBaseUrl, "https://api.example.test/");
  EXPECT_EQ(first->graphqlUrl, "https://api.example.test/playtest/api/graphql");
  EXPECT_EQ(first->analyticsWriteKey, kSentinels["analyticsWriteKey"]);
  EXPECT_EQ(first->updateManifestUrl, "https://cdn.example.test/manifest.json");

  settings["apiBaseUrl"] = "https://changed.example.test/";
  writeSettings(userSettingsPath(), settings);
  Constants::setEnvironment();
  EXPECT_EQ(Constants::config.get(), first.get());  // the very same object
  EXPECT_EQ(Constants::config->apiBaseUrl, "https://api.example.test/");
}

TEST_F(Configuration, ExplicitSettingsPathAndBrokenFiles) {
  const std::string explicitPath = scratch() + "/elsewhere/settings.json";
  writeSettings(explicitPath, {{"apiBaseUrl", "https://explicit.example.test/"}});
  ::setenv("VORLA_CONFIG", explicitPath.c_str(), 1);
  EXPECT_EQ(Constants::_configProd().apiBaseUrl, "https://explicit.example.test/");

  // Each bad kind gives one message that names the file and the problem, never a value, and
  // never a silent fall-back to the defaults.
  const std::string fifo = scratch() + "/settings.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    const char* content;  // nullptr: leave what is there
    const char* message;
  } cases[] = {
      {"broken JSON", explicitPath, "{\n  \"apiBaseUrl\": \"https://x/\",\n  \"analyticsWriteKey\": SENTINEL-half\n}",
       " is not valid JSON at line 3, column 24"},
      {"not an object", explicitPath, "[\"SENTINEL\"]", " must hold a JSON object, not a list"},
      {"a key of the wrong type", explicitPath, "{\"apiBaseUrl\": 8080, \"analyticsWriteKey\": \"SENTINEL\"}",
       ": \"apiBaseUrl\" must be text, not a number"},
      // Every key is text, also those read only by later parts and those this version ignores.
      {"a list", explicitPath, R"({"socketUrl":[1],"chunkBucket":{"a":1},"connectivityProbeUrl":true})",
       ": \"socketUrl\" must be text, not a list"},
      {"an object", explicitPath, R"({"chunkBucket":{"a":"SENTINEL"}})",
       ": \"chunkBucket\" must be text, not an object"},
      {"true", explicitPath, R"({"connectivityProbeUrl":true})",
       ": \"connectivityProbeUrl\" must be text, not true or false"},
      {"null", explicitPath, R"({"cloudRegion":null})", ": \"cloudRegion\" must be text, not null"},
      {"the picture list as text", explicitPath, R"({"profileImageUrls":"https://x/a.png"})",
       ": \"profileImageUrls\" must be a list of texts, not text"},
      {"a number in the picture list", explicitPath, R"({"profileImageUrls":["https://x/a.png",7]})",
       ": \"profileImageUrls\" must be a list of texts, not hold a number"},
      {"an unknown key", explicitPath, R"({"apiBaseUrI":["https://x/"]})", ": \"apiBaseUrI\" must be text, not a list"},
      {"missing", scratch() + "/nowhere.json", nullptr, " (VORLA_CONFIG) does not exist"},
      {"a folder", scratch() + "/elsewhere", nullptr, " is a folder, not a file"},
      {"a FIFO", fifo, nullptr, " is not a regular file"},
      {"an endless device", "/dev/zero", nullptr, " is not a regular file"},
      {"too large", explicitPath, nullptr, " is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.content) std::ofstream(c.path) << c.content;
    if (std::string(c.what) == "too large") std::ofstream(c.path) << "{\"a\": \"" << std::string(1 << 20, 'x') << "\"}";
    ::setenv("VORLA_CONFIG", c.path.c_str(), 1);
    LogCapture log;
    try {
      Constants::_configProd();
      ADD_FAILURE() << "a bad settings file was accepted";
    } catch (const SettingsFile::Error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.path), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(message.find("SENTINEL"), std::string::npos) << message;
    }
    EXPECT_FALSE(log.contains("SENTINEL"));
  }

  // Without VORLA_CONFIG and without a file every setting is at its default.
  ::unsetenv("VORLA_CONFIG");
  EXPECT_EQ(Constants::_configProd().apiBaseUrl, "");
}

// Whoever can write the settings folder names the service the access token is sent to: a folder
// of another user, or a link to one, stops the start; the tester's own folder is made private.
TEST_F(Configuration, TheSettingsFolderIsUsedOnlyWhenItIsTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  testing_support::LoopbackHttpServer server(200, R"({"data":{"ping":true}})");
  const std::string dir = scratch() + "/config/vorla";
  const std::string foreign = scratch() + "/foreign";
  const uid_t nobody = 65534;
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* refusal;  // nullptr: used
  } cases[] = {
      {"another user's folder open to all",
       [&] {
         ASSERT_EQ(::chown(dir.c_str(), nobody, nobody), 0);
         ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
       },
       " belongs to another user"},
      {"a link to another user's folder",
       [&] {
         std::filesystem::rename(dir, foreign);
         ASSERT_EQ(::chown(foreign.c_str(), nobody, nobody), 0);
         std::filesystem::create_directory_symlink(foreign, dir);
       },
       " is a symbolic link"},
      {"the tester's own folder open to all", [&] { ASSERT_EQ(::chmod(dir.c_str(), 0777), 0); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(foreign, ec);
    std::filesystem::remove(dir, ec);  // a link
    std::filesystem::remove_all(dir, ec);
    writeSettings(userSettingsPath(), {{"apiBaseUrl", server.baseUrl() + "/"}});
    c.plant();
    Constants::config.reset();
    try {
      Constants::setEnvironment();
      EXPECT_EQ(c.refusal, nullptr) << "the settings were read";
    } catch (const SettingsFile::Error& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find("the folder " + dir + c.refusal), std::string::npos) << e.what();
    }
    if (c.refusal) {
      EXPECT_FALSE(Constants::config);
      EXPECT_THROW(await(graph_->services().graphQL().rebuild()), std::logic_error);  // nothing to send a token to
      continue;
    }
    ASSERT_TRUE(Constants::config);
    EXPECT_EQ(Constants::config->apiBaseUrl, server.baseUrl() + "/");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(server.requests().empty());
}

// The built-in profile pictures: the setting's list, else nine in the profile-picture bucket,
// else none.
TEST_F(Configuration, ProfilePicturesFromTheSettingOrTheBucket) {
  const std::string path = scratch() + "/pictures.json";
  ::setenv("VORLA_CONFIG", path.c_str(), 1);
  writeSettings(path, {{"storageBucket", "faces"},
                       {"storageRegion", "ap-south-1"},
                       {"profileImageUrls", {"https://cdn.example.test/a.png", ""}}});
  EXPECT_EQ(Constants::_configProd().profileImageUrls, std::vector<std::string>{"https://cdn.example.test/a.png"});
  writeSettings(path, {{"storageBucket", "faces"}, {"storageRegion", "ap-south-1"}});
  const auto urls = Constants::_configProd().profileImageUrls;
  ASSERT_EQ(urls.size(), 9u);
  EXPECT_EQ(urls[0], "https://faces.s3.ap-south-1.amazonaws.com/images/profile/avatar_1.png");
  EXPECT_EQ(urls[8], "https://faces.s3.ap-south-1.amazonaws.com/images/profile/avatar_9.png");
  writeSettings(path, ordered_json::object());
  EXPECT_TRUE(Constants::_configProd().profileImageUrls.empty());
}

TEST_F(Configuration, GraphQLClientNeedsTheConfiguration) {
  EXPECT_THROW(await(graph_->services().graphQL().rebuild()), std::logic_error);
  EXPECT_FALSE(graph_->services().graphQL().client());
  Constants::setEnvironment();
  await(graph_->services().graphQL().rebuild());
  auto first = graph_->services().graphQL().client();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fetchPolicy(), FetchPolicy::networkOnly);
  EXPECT_EQ(first->errorPolicy(), ErrorPolicy::all);
  await(graph_->services().graphQL().rebuild());
  EXPECT_NE(graph_->services().graphQL().client(), first);  // replaced
}

TEST_F(Configuration, GraphQLAuthorizationOnlyWithAStoredTokenAndNoSecretInTheLog) {
  testing_support::LoopbackHttpServer server(200, R"({"data":null,"errors":[{"message":"nope"}]})");
  ordered_json settings = kSentinels;
  settings["apiBaseUrl"] = server.baseUrl() + "/";
  writeSettings(userSettingsPath(), settings);

  LogCapture log;
  Constants::setEnvironment();
  await(graph_->services().graphQL().rebuild());
  auto client = graph_->services().graphQL().client();

  auto first = await(client->send(ping()));
  EXPECT_EQ(first["errors"][0]["message"], "nope");  // errors come back, nothing thrown
  await(prefs().setAuthToken("SENTINEL-access-token"));
  await(client->send(ping()));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].path, "/playtest/api/graphql");
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_FALSE(server.requests()[0].has("authorization"));
  EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer SENTINEL-access-token");
  EXPECT_EQ(ordered_json::parse(server.requests()[1].body)["query"], "query Ping { ping }");

  EXPECT_TRUE(log.contains("Ping"));  // the log link did log
  EXPECT_EQ(log.all().find("SENTINEL"), std::string::npos) << log.all();
}

TEST(AppTheme, LightThemeUsesTheBundledFonts) {
  const AppTheme& t = AppTheme::lightTheme();
  EXPECT_EQ(&t, &AppTheme::lightTheme());
  EXPECT_EQ(t.primary, QColor("#448AFF"));
  EXPECT_EQ(t.background, QColor(Qt::white));
  struct Row {
    const TextStyle& style;
    const char* family;
    int size, weight;
  } rows[] = {
      {t.headlineLarge, "Rift", 32, 700},  {t.headlineMedium, "Rift", 28, 500},  {t.headlineSmall, "Rift", 24, 400},
      {t.titleLarge, "FiraSans", 22, 700}, {t.titleMedium, "FiraSans", 16, 500}, {t.titleSmall, "FiraSans", 14, 400},
      {t.bodyLarge, "FiraSans", 16, 400},  {t.bodyMedium, "FiraSans", 14, 400},  {t.bodySmall, "FiraSans", 12, 400},
      {t.appBarTitle, "Rift", 20, 700},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.style.family, r.family);
    EXPECT_EQ(r.style.size, r.size);
    EXPECT_EQ(r.style.weight, r.weight);
  }

  ASSERT_TRUE(AppTheme::loadFonts()) << AppTheme::fontsDir().toStdString();
  EXPECT_EQ(QFontInfo(t.headlineLarge.font()).family(), "Bebas Neue");
  EXPECT_EQ(QFontInfo(t.bodyMedium.font()).family(), "Fira Sans");
  EXPECT_EQ(QFontInfo(t.titleLarge.font()).weight(), 700);
}
