/*
 * Checks the notification socket's service without a server: how it picks its address, how it
 * reads a message, and when connecting stops early. The first two tests call static functions on
 * tables of cases. The others build a service over the fixture's private store and manual clock,
 * wait for connect, then look at the captured log and at whether a socket was made.
 */
#include <gtest/gtest.h>

#include "app/services/socket/socket_service.h"
#include "support/socket_bed.h"

using namespace testing_support;

// The socket setting wins when both are set, as in the last case. Only one slash is cut, so a base
// that ends in two slashes keeps one.
TEST(SocketServiceAddress, TakesTheSocketSettingOrTheApiBaseWithoutOneTrailingSlash) {
  struct Case {
    std::string apiBaseUrl, socketUrl, expected;
  };
  const Case cases[] = {
      {"https://api.example.test/", "", "https://api.example.test"},
      {"https://api.example.test", "", "https://api.example.test"},
      {"https://api.example.test//", "", "https://api.example.test/"},
      {"https://api.example.test/", "wss://live.example.test/", "wss://live.example.test"},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.apiBaseUrl = c.apiBaseUrl;
    config.socketUrl = c.socketUrl;
    EXPECT_EQ(SocketService::socketAddress(config), c.expected) << c.apiBaseUrl << " " << c.socketUrl;
  }
}

TEST(SocketServiceParse, ReadsTheMessageShapesAndRefusesTheRest) {
  // Used both as a map and, through dump(), as text, so the two shapes have to give the same three
  // fields.
  const Json custom = {{"type", 13}, {"id", 77}, {"gameName", "Skyforge"}};
  struct Case {
    const char* what;
    Json message;
    std::optional<std::pair<std::string, std::string>> bodyTitle;  // absent: refused
  };
  const Case cases[] = {
      {"customData as a map", {{"customData", custom}, {"body", "b"}, {"title", "t"}}, {{"b", "t"}}},
      {"customData as JSON text", {{"customData", custom.dump()}, {"body", "b"}, {"title", "t"}}, {{"b", "t"}}},
      {"title missing, body null", {{"customData", custom}, {"body", nullptr}}, {{"", ""}}},
      {"customData without id", {{"customData", {{"type", 13}}}, {"body", "b"}, {"title", "t"}}, std::nullopt},
      {"customData text that is not JSON", {{"customData", "{oops"}, {"title", "t"}}, std::nullopt},
      {"customData as a list", {{"customData", Json::array({1})}}, std::nullopt},
      {"no customData", {{"body", "b"}}, std::nullopt},
      {"a title that is a number", {{"customData", custom}, {"title", 5}}, std::nullopt},
      {"not a map", Json("text"), std::nullopt},
      {"a list", Json::array({custom}), std::nullopt},
      {"nothing", Json(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused case has no body or title to compare, so the loop moves on before bodyTitle is
    // dereferenced below.
    if (!c.bodyTitle) {
      EXPECT_THROW(SocketService::parseNotification(c.message), json_read::ModelParseError);
      continue;
    }
    const auto n = SocketService::parseNotification(c.message);
    EXPECT_EQ(n.customData.type, 13);
    EXPECT_EQ(n.customData.id, 77);
    EXPECT_EQ(n.customData.gameName, "Skyforge");
    EXPECT_EQ(n.body, c.bodyTitle->first);
    EXPECT_EQ(n.title, c.bodyTitle->second);
  }
}

class SocketServiceStoreTest : public PrivateStoreTest {
 protected:
  std::unique_ptr<SocketService> serviceAt(const std::string& apiBaseUrl) {
    auto config = std::make_shared<AppConfig>();
    config->apiBaseUrl = apiBaseUrl;
    SocketService::Options o;
    // The option is a plain pointer to the fixture's clock, which outlives a service held in a
    // test's body.
    o.clock = &clock;
    return std::make_unique<SocketService>(prefs(), config, o);
  }
};

TEST_F(SocketServiceStoreTest, WithoutAStoredTokenConnectLogsAndStaysUnconnected) {
  auto service = serviceAt("https://api.example.test/");
  testing_support::waitFor(service->connect());
  EXPECT_FALSE(service->hasSocket());
  EXPECT_TRUE(log.contains("SocketService: no stored access token")) << log.all();
  EXPECT_FALSE(log.contains("connecting to"));
}

TEST_F(SocketServiceStoreTest, AnAddressThatIsNoSocketAddressIsRefusedBeforeAnySocketExists) {
  // Without a token, connect would stop at the missing token as in the test above, and hasSocket
  // would be false for the wrong reason.
  storeToken("tok");
  auto service = serviceAt("file:///etc/");
  testing_support::waitFor(service->connect());
  EXPECT_FALSE(service->hasSocket());
  EXPECT_TRUE(log.contains("SocketService connect error: not a socket address")) << log.all();
}
