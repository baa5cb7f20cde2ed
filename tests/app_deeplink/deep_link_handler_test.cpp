#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/services/deep_link_handler.h"
#include "app/utils/logger.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"
#include "app_graph.h"
#include "qcoro_wait.h"

namespace {

// A source under the test's control.
class FakeSource : public DeepLinkSource {
 public:
  std::optional<std::string> initial;
  bool platformError = false;
  std::function<void(const std::string&)> onLink;
  std::function<void(const std::string&)> onError;

  QCoro::Task<std::optional<std::string>> initialLink() override {
    if (platformError) throw DeepLinkPlatformError("no launch details");
    co_return initial;
  }
  void listen(std::function<void(const std::string&)> link, std::function<void(const std::string&)> error) override {
    onLink = std::move(link);
    onError = std::move(error);
  }
};

// A messenger end that keeps the handlers so the test can play the host's side.
class RecordingMessenger : public engine::BinaryMessenger {
 public:
  void send(const std::string&, std::vector<uint8_t>, engine::BinaryReply) override {}
  void setMessageHandler(const std::string& channel, engine::BinaryMessageHandler handler) override {
    handlers[channel] = std::move(handler);
  }
  // Delivers a call and gives back the reply envelope's first byte (0 success, 1 error), or -1.
  int deliver(const std::string& channel, const std::string& method, const engine::EncodableValue& args) {
    int replied = -1;
    handlers.at(channel)(engine::StandardMethodCodec::encodeMethodCall({method, args}),
                         [&](std::vector<uint8_t> reply) { replied = reply.empty() ? -1 : reply[0]; });
    return replied;
  }
  std::map<std::string, engine::BinaryMessageHandler> handlers;
};

class DeepLinkHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (home_.path().toStdString() + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path().toStdString() + "/config").c_str(), 1);
    graph_.emplace();
    QObject::connect(&DeepLinkHandler::onForegroundInviteCode(), &DeepLinkStreams::foregroundInviteCode, &receiver_,
                     [this](const std::string& code) { invites.push_back(code); });
    QObject::connect(&DeepLinkHandler::onGoogleAuthCallback(), &DeepLinkStreams::googleAuthCallback, &receiver_,
                     [this](const GoogleAuthCallback& cb) { callbacks.push_back(cb); });
    common_utils::logger().setFilter(common_utils::Logger::Filter::development);
    previousSink_ =
        common_utils::logger().setSink([this](common_utils::LogLevel, const std::string& l) { log += l + "\n"; });
  }
  void TearDown() override {
    common_utils::logger().setSink(previousSink_);
    graph_.reset();
  }

  std::optional<std::string> storedInvite() { return kv().getString("invite_code"); }
  std::optional<bool> storedFlag() { return kv().getBool("coming_from_deeplink_key"); }
  local::KeyValueStore& kv() { return graph_->kv(); }
  SharedPrefsHelper& prefs() { return graph_->prefs(); }
  // Invite links of the public web site carry codes; links of other addresses do not.
  DeepLinkHandler newHandler(std::shared_ptr<DeepLinkSource> source) {
    return DeepLinkHandler(std::move(source), graph_->prefs(), "https://vorla.gg/");
  }

  std::vector<std::string> invites;
  std::vector<GoogleAuthCallback> callbacks;
  std::string log;

 private:
  QTemporaryDir home_;
  testing_support::ConstantsScope constants_;
  std::optional<testing_support::AppGraph> graph_;
  QObject receiver_;
  common_utils::Logger::Sink previousSink_;
};

}  // namespace

TEST_F(DeepLinkHandlerTest, EachKindOfLinkIsHandledByItsRule) {
  struct Case {
    const char* link;
    std::optional<GoogleAuthCallback> callback;
    std::optional<std::string> stored;  // invite code stored (and flag set), or nothing
  } cases[] = {
      {"voduzuru://auth/callback?code=4%2F0Abc&state=s1", GoogleAuthCallback{"4/0Abc", std::nullopt, "s1"},
       std::nullopt},
      {"voduzuru://auth/callback?error=access_denied", GoogleAuthCallback{std::nullopt, "access_denied", std::nullopt},
       std::nullopt},
      {"voduzuru://auth/callback?code=", GoogleAuthCallback{"", std::nullopt, std::nullopt}, std::nullopt},
      {"voduzuru://auth/callback?state=s2", std::nullopt, std::nullopt},  // falls to the invite rule: no invite_code
      {"voduzuru://auth/callback?state=s2&invite_code=CB1", std::nullopt, "CB1"},
      {"https://vorla.gg/open-pc-app?invite_code=NORTH42", std::nullopt, "NORTH42"},
      {"voduzuru://x/open-pc-app?invite_code=", std::nullopt, std::nullopt},
      {"https://vorla.gg/get-the-app/studio/CODE_77-b", std::nullopt, "CODE_77-b"},
      // A code holds letters, digits, "-" and "_" only, at most 64 of them: anything else is
      // stored nowhere and published to nobody.
      {"https://vorla.gg/get-the-app/studio/CODE%2077", std::nullopt, std::nullopt},
      {"https://vorla.gg/get-the-app/s/..%2F..%2Fshared_prefs.json", std::nullopt, std::nullopt},
      {"https://vorla.gg/get-the-app/s/NORTH42%0A%1B%5B2J", std::nullopt, std::nullopt},
      {"voduzuru://x/open-pc-app?invite_code=..%2F..%2Fx", std::nullopt, std::nullopt},
      {"voduzuru://x/open-pc-app?invite_code=N%00RTH", std::nullopt, std::nullopt},
      {"voduzuru://x/open-pc-app?invite_code=C%C3%96DE", std::nullopt, std::nullopt},
      {"voduzuru://get-the-app/s/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::nullopt,
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"voduzuru://get-the-app/s/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::nullopt,
       std::nullopt},
      {"voduzuru://get-the-app/s/ABC", std::nullopt, "ABC"},
      {"https://vorla.gg/", std::nullopt, std::nullopt},
      {"https://vorla.gg", std::nullopt, std::nullopt},
      {"https://vorla.gg/invite/", std::nullopt, ""},                   // nothing waits, so the empty code is kept
      {"https://VORLA.gg/get-the-app/s/UPPER", std::nullopt, "UPPER"},  // hosts compare without case
      // Only the application's scheme and the invite address can store a code.
      {"file:///etc/passwd", std::nullopt, std::nullopt},
      {"https://evil.example/get-the-app/s/FORGED", std::nullopt, std::nullopt},
      {"http://vorla.gg/get-the-app/s/PLAIN", std::nullopt, std::nullopt},
      {"https://vorla.gg:8443/open-pc-app?invite_code=PORT", std::nullopt, std::nullopt},
      {"https://vorla.gg.evil.example/get-the-app/s/SUFFIX", std::nullopt, std::nullopt},
      // Without "//" the link names no host: nothing of it is an invite code.
      {"voduzuru:auth/callback?state=s&invite_code=NOSLASH", std::nullopt, std::nullopt},
      {"voduzuru:get-the-app/s/NOSLASH", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    testing_support::waitFor(kv().remove("invite_code"));
    testing_support::waitFor(kv().remove("coming_from_deeplink_key"));
    callbacks.clear();
    invites.clear();
    DeepLinkHandler handler = newHandler(std::make_shared<FakeSource>());
    handler._handleUri(c.link, true);
    QCoreApplication::processEvents();
    if (c.callback) {
      ASSERT_EQ(callbacks.size(), 1u);
      EXPECT_EQ(callbacks[0], *c.callback);
    } else {
      EXPECT_TRUE(callbacks.empty());
    }
    EXPECT_EQ(storedInvite(), c.stored);
    EXPECT_EQ(storedFlag(), c.stored ? std::optional<bool>(true) : std::nullopt);
    EXPECT_EQ(invites, c.stored ? std::vector<std::string>{*c.stored} : std::vector<std::string>{});
  }
  EXPECT_EQ(log.find("4/0Abc"), std::string::npos);  // the authorization code stays out of the log
  EXPECT_EQ(log.find("4%2F0Abc"), std::string::npos);
}

TEST_F(DeepLinkHandlerTest, TheSignInCodeIsMaskedHoweverItIsWrittenAndALinkMakesOneLogLine) {
  struct Case {
    const char* link;
    const char* secret;
  } cases[] = {
      {"voduzuru://auth/callback?code=SECRET1&state=s", "SECRET1"},
      {"voduzuru://auth/callback?%63ode=SECRET2&state=s", "SECRET2"},
      {"voduzuru://auth/callback?C%6FDE=SECRET3", "SECRET3"},
      {"voduzuru://auth/callback#code=SECRET4&state=s", "SECRET4"},
      {"voduzuru://auth/callback?state=s#x=1&access_token=SECRET5", "SECRET5"},
      {"voduzuru://auth/callback?co+de=1&refresh%5Ftoken=SECRET6", "SECRET6"},
      // Malformed links, which Qt's own error text would quote whole.
      {"voduzuru://auth/callback?code=SECRET7 x&state=s", "SECRET7"},
      {"voduzuru://auth/callback?code=SECRET8%zz&state=s", "SECRET8"},
      {"voduzuru://auth/callback?code=SECRET9\n&state=s", "SECRET9"},
      {"voduzuru://auth/callback?code=SECRET10\x1b[2K", "SECRET10"},
      {"voduzuru://auth/callback?code=SECRET11\t", "SECRET11"},
      {"voduzuru://au th/callback?code=SECRET12", "SECRET12"},
      {"voduzuru://auth/callback#code=SECRET13%zz", "SECRET13"},
      {"voduzuru://auth/callback?%zzcode=SECRET14", "SECRET14"},
      // Whatever separator or encoding stands before the name.
      {"voduzuru://auth/callback?state=x;code=SECRET15", "SECRET15"},
      {"voduzuru://auth/callback?state=x%3Bcode=SECRET16", "SECRET16"},
      {"voduzuru://auth/callback?state=x%26code=SECRET17", "SECRET17"},
      {"voduzuru://auth/callback?state=x%2526code=SECRET18", "SECRET18"},
      {"voduzuru://auth/callback?state=x,code=SECRET19", "SECRET19"},
      {"voduzuru://auth/callback?code%3DSECRET20", "SECRET20"},
      {"voduzuru://auth/callback?state=x&amp;code=SECRET21", "SECRET21"},
      {"voduzuru://auth/callback?state=x;%63ode=SECRET22", "SECRET22"},
      {"voduzuru://auth/callback?state=x%3B%2563ode%3DSECRET23", "SECRET23"},
      {"voduzuru://auth/callback#state=x;id_token=SECRET24", "SECRET24"},
      // The invite code is kept from the log like the other codes.
      {"voduzuru://x/open-pc-app?invite_code=INVITE25", "INVITE25"},
      {"voduzuru://x/open-pc-app?state=x;invite_code=INVITE26", "INVITE26"},
      {"voduzuru://x/open-pc-app?invite_code=BAD%20INVITE27", "INVITE27"},
      // Outside the query: in the path, in the user-info, and the invite code that is the
      // path's last segment.
      {"voduzuru://auth/callback;code=SECRET28", "SECRET28"},
      {"voduzuru://auth/callback/code=SECRET29", "SECRET29"},
      {"voduzuru://auth/callback%3Bcode%3DSECRET30?state=s", "SECRET30"},
      {"voduzuru://u:SECRET31@auth/callback", "SECRET31"},
      {"voduzuru://SECRET32@auth/callback?state=s", "SECRET32"},
      {"https://vorla.gg/get-the-app/s/INVITE33", "INVITE33"},
      {"voduzuru://x/get-the-app/s/INVITE34", "INVITE34"},
      {"https://vorla.gg/get-the-app/s/INVITE35?utm=1", "INVITE35"},
      {"voduzuru://u:SECRET36@auth/callback%zz", "SECRET36"},
      {"https://vorla.gg/get-the-app/s/INVITE37%zz", "INVITE37"},
      {"voduzuru://auth\\callback;code=SECRET38", "SECRET38"},
      // However many "/" end the link, and whatever follows the code where a reader finds it.
      {"https://vorla.gg/get-the-app/s/INVITE39/", "INVITE39"},
      {"voduzuru://x/get-the-app/s/INVITE40//", "INVITE40"},
      {"https://vorla.gg/get-the-app/s/INVITE41/?utm=1", "INVITE41"},
      {"https://vorla.gg/get-the-app/s/INVITE42/more", "INVITE42"},
      {"https://vorla.gg/get-the-app/s/INVITE43/%zz", "INVITE43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    log.clear();
    newHandler(std::make_shared<FakeSource>())._handleUri(c.link, true);
    EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
    EXPECT_NE(log.find("Received URI"), std::string::npos) << log;
  }

  // What is not a credential stays readable.
  struct Kept {
    const char* link;
    const char* logged;
  } kept[] = {
      {"https://vorla.gg/get-the-app/s/INVITE?utm=1", "https://vorla.gg/get-the-app/s/***?utm=1"},
      {"voduzuru://u:SECRET@auth/callback?code=C&state=s", "voduzuru://***@auth/callback?code=***&state=s"},
      {"voduzuru://auth/callback;code=SECRET/x", "voduzuru://auth/callback;code=***/***"},
      {"voduzuru://auth/callback;state=s;code=SECRET?error=e", "voduzuru://auth/***?error=e"},
      {"voduzuru://x/open-pc-app?invite_code=I", "voduzuru://x/open-pc-app?invite_code=***"},
      {"https://vorla.gg/get-the-app/s/I%zz?x=1", "https://vorla.gg/get-the-app/s/***?…"},
      {"https://vorla.gg/get-the-app/s/INVITE/?utm=1", "https://vorla.gg/get-the-app/s/***/?utm=1"},
  };
  for (const auto& k : kept) {
    log.clear();
    newHandler(std::make_shared<FakeSource>())._handleUri(k.link, true);
    EXPECT_NE(log.find(std::string("Received URI: ") + k.logged + "\n"), std::string::npos) << log;
  }

  // A line break in a link cannot forge a log line of its own.
  log.clear();
  newHandler(std::make_shared<FakeSource>())
      ._handleUri("https://vorla.gg/get-the-app/X\n12:00:00.000 ⛔ ERROR forged\x1b[2K/s/CODE", true);
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find("\n12:00:00.000"), std::string::npos) << log;    // every line starts as the logger's own
  EXPECT_NE(log.find("X\\n12:00:00.000"), std::string::npos) << log;  // the break is written as "\n"

  // Nor can a direction override make what follows it read backwards.
  log.clear();
  newHandler(std::make_shared<FakeSource>())._handleUri("https://vorla.gg/get-the-app/X\xE2\x80\xAEgnp.exe/s/C", true);
  EXPECT_EQ(log.find("\xE2\x80\xAE"), std::string::npos) << log;
  EXPECT_NE(log.find("X\\u202egnp.exe"), std::string::npos) << log;
}

TEST_F(DeepLinkHandlerTest, AnEmptyCodeNeverReplacesOneThatWaits) {
  testing_support::waitFor(prefs().setInviteCode("NORTH42"));
  DeepLinkHandler handler = newHandler(std::make_shared<FakeSource>());
  handler._handleUri("https://vorla.gg/get-the-app/studio/", true);
  EXPECT_EQ(storedInvite(), "NORTH42");
  EXPECT_TRUE(invites.empty());
  EXPECT_FALSE(storedFlag().has_value());
}

TEST_F(DeepLinkHandlerTest, TheStartingLinkIsStoredQuietlyAndLaterLinksArePublished) {
  auto source = std::make_shared<FakeSource>();
  source->initial = "https://vorla.gg/get-the-app/s/FIRST";
  DeepLinkHandler handler = newHandler(source);
  testing_support::waitFor(handler.initDeepLinkListener());
  QCoreApplication::processEvents();
  EXPECT_EQ(storedInvite(), "FIRST");
  EXPECT_TRUE(invites.empty());  // nobody is told about the starting link

  ASSERT_TRUE(source->onLink);
  source->onLink("https://vorla.gg/get-the-app/s/SECOND");
  QCoreApplication::processEvents();
  EXPECT_EQ(invites, std::vector<std::string>{"SECOND"});
  EXPECT_EQ(storedInvite(), "SECOND");
}

TEST_F(DeepLinkHandlerTest, AStartingSignInRedirectIsLostWhenNobodyListens) {
  auto source = std::make_shared<FakeSource>();
  source->initial = "voduzuru://auth/callback?code=abc&state=s";
  DeepLinkHandler handler = newHandler(source);
  QObject::disconnect(&DeepLinkHandler::onGoogleAuthCallback(), &DeepLinkStreams::googleAuthCallback, nullptr, nullptr);
  testing_support::waitFor(handler.initDeepLinkListener());
  EXPECT_TRUE(callbacks.empty());
  EXPECT_FALSE(storedInvite().has_value());
}

TEST_F(DeepLinkHandlerTest, FailuresOfTheSourceAreLoggedAndListeningGoesOn) {
  for (bool platformError : {true, false}) {
    auto source = std::make_shared<FakeSource>();
    source->platformError = platformError;
    source->initial = "voduzuru://auth/callback?code=START%zz&state=s";
    DeepLinkHandler handler = newHandler(source);
    testing_support::waitFor(handler.initDeepLinkListener());
    EXPECT_NE(log.find(platformError ? "Could not read the starting link" : "Malformed initial URI: "),
              std::string::npos);
    EXPECT_EQ(log.find("START"), std::string::npos) << log;
    ASSERT_TRUE(source->onError);
    source->onError("pipe closed");
    EXPECT_NE(log.find("Error receiving link stream: pipe closed"), std::string::npos);
    source->onLink("voduzuru://x/open-pc-app?invite_code=AFTER");
    EXPECT_EQ(storedInvite(), "AFTER");
    testing_support::waitFor(kv().remove("invite_code"));
  }
}

TEST_F(DeepLinkHandlerTest, TheHostSourceReadsTheArgumentsAndTheForwardingChannel) {
  RecordingMessenger messenger;
  auto source = std::make_shared<HostDeepLinkSource>(
      std::vector<std::string>{"--verbose", "https://vorla.gg/get-the-app/s/ARG"}, &messenger);
  DeepLinkHandler handler = newHandler(source);
  testing_support::waitFor(handler.initDeepLinkListener());
  EXPECT_EQ(storedInvite(), "ARG");

  EXPECT_EQ(messenger.deliver(HostDeepLinkSource::kChannel, "linkReceived", "voduzuru://x/open-pc-app?invite_code=FWD"),
            0);
  EXPECT_EQ(invites, std::vector<std::string>{"FWD"});
  EXPECT_EQ(messenger.deliver(HostDeepLinkSource::kChannel, "linkReceived", engine::EncodableValue(int32_t{5})), 1);
  EXPECT_NE(log.find("Error receiving link stream: "), std::string::npos);
  EXPECT_NE(messenger.deliver(HostDeepLinkSource::kChannel, "somethingElse", engine::EncodableValue()), 0);
}
