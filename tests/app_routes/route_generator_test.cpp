#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QLabel>
#include <QWidget>

#include "app/playtest/playtest_details_state.h"
#include "app/routes/navigator.h"
#include "app/routes/route_generator.h"
#include "app_local/support/scratch_store.h"

using testing_support::await;
using testing_support::LogCapture;

namespace {

// The playtest session's state, which the route table only passes on.
QVariant state() {
  PlaytestDetailsState s;
  s.breaktime = 7;
  return QVariant::fromValue(s);
}

// Runs the event loop until `done` holds (or a generous deadline passes).
template <typename Pred>
bool pumpUntil(Pred done) {
  QDeadlineTimer deadline(10000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return done();
}

}  // namespace

TEST(RouteTable, NamesGivePagesWithTheirArguments) {
  struct Case {
    std::string name;
    QVariant args;
    std::string page;
    QVariantMap expected;
    bool slide;
  } cases[] = {
      {"SplashPage", {}, "SplashPage", {}, false},
      {"on_boarding_screen", {}, "OnboardingScreen", {}, false},
      {"LoginPage", {}, "LoginPage", {}, false},
      {"StudioPage", {}, "StudioPage", {}, false},
      {"ScreenRecordTutorial", {}, "ScreenRecordTutorial", {}, false},
      {"HomePage",
       QVariantMap{{"requestId", 12}, {"routeFrom", "Notification"}},
       "BottomNavPage",
       {{"requestId", 12}, {"routeFrom", "Notification"}, {"initialTabIndex", 0}},
       false},
      {"HomePage",
       QVariantMap{{"requestId", 3}, {"routeFrom", "x"}, {"initialTabIndex", 2}},
       "BottomNavPage",
       {{"requestId", 3}, {"routeFrom", "x"}, {"initialTabIndex", 2}},
       false},
      {"PlaytestDetails",
       QVariantMap{{"requestId", "812"}, {"routeFrom", "list"}, {"filePath", "/v.mp4"}},
       "PlaytestDetailsPage",
       {{"requestId", "812"}, {"routeFrom", "list"}, {"filePath", "/v.mp4"}},
       false},
      {"PlaytestDetails",
       QVariantMap{{"requestId", "812"}, {"routeFrom", "list"}},
       "PlaytestDetailsPage",
       {{"requestId", "812"}, {"routeFrom", "list"}, {"filePath", QVariant()}},
       false},
      {"PlaytestNdaPage",
       QVariantMap{{"responseId", "5"}, {"reqId", 812}, {"isMock", false}, {"title", "T"}},
       "PlaytestNdaPage",
       {{"responseId", "5"}, {"reqId", 812}, {"isMock", false}, {"title", "T"}},
       false},
      {"WebviewPage",
       QVariantMap{{"url", "https://x.test"}, {"isSurvey", true}},
       "WebViewPage",
       {{"url", "https://x.test"}, {"isSurvey", true}, {"title", QVariant()}, {"requestId", QVariant()}},
       false},
      {"SignupPage", QVariantMap{{"isFromEditProfile", true}}, "SignupPage", {{"isFromEditProfile", true}}, false},
      {"PlaytestPracticePage",
       QVariantMap{{"isFromEditProfile", false}},
       "PlaytestPracticePage",
       {{"isFromEditProfile", false}},
       false},
      {"ConceptTestWebView", QVariantMap{}, "ConceptTestWebView", {{"title", QString()}, {"url", QString()}}, false},
      {"ChooseGameGenrePage",
       QVariantMap{{"isFromEditProfile", true}, {"isFromUpdatePreference", false}},
       "ChooseGameGenrePage",
       {{"isFromEditProfile", true}, {"isFromUpdatePreference", false}},
       true},
      {"GamePlayedPage",
       QVariantMap{
           {"isFromEditProfile", false}, {"isFromUpdatePreference", true}, {"genreSubGenreIds", QVariantList{1, 2}}},
       "GamePlayedPage",
       {{"isFromEditProfile", false}, {"isFromUpdatePreference", true}, {"genreSubGenreIds", QVariantList{1, 2}}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRoute r = RouteGenerator::generateRoute(c.name, c.args);
    EXPECT_EQ(r.page, c.page);
    EXPECT_EQ(r.arguments(), c.expected);
    EXPECT_EQ(r.transition.kind == PageTransition::Kind::slide, c.slide);
    if (c.slide) {
      EXPECT_EQ(r.transition.duration, std::chrono::milliseconds(300));
      EXPECT_EQ(r.transition.beginOffset, QPointF(1, 0));
      EXPECT_EQ(r.transition.endOffset, QPointF(0, 0));
      EXPECT_TRUE(r.transition.easeOutCubic);
    }
  }

  // The state is passed on as it is; genreString is checked but not passed on.
  PageRoute headphones =
      RouteGenerator::generateRoute("ConnectHeadphonesPage", QVariantMap{{"state", state()}, {"genreString", "RPG"}});
  QVariantMap args = headphones.arguments();
  EXPECT_EQ(headphones.page, "ConnectHeadphonesPage");
  EXPECT_EQ(args.keys(), QStringList{"state"});
  EXPECT_EQ(args["state"].value<PlaytestDetailsState>().breaktime, 7);
  EXPECT_EQ(RouteGenerator::generateRoute("ConceptTestingInstructions", QVariantMap{{"state", state()}}).page,
            "ConceptTestingInstructions");
}

TEST(RouteTable, MissingOrMistypedRequiredArgumentsFail) {
  struct Case {
    std::string name;
    QVariant args;
  } lazy[] = {
      {"HomePage", QVariantMap{{"requestId", 12}}},
      {"HomePage", QVariantMap{{"requestId", "12"}, {"routeFrom", "x"}}},
      {"HomePage", QVariantMap{{"requestId", 12.0}, {"routeFrom", "x"}}},
      {"HomePage", QVariant("not a map")},
      {"PlaytestDetails", QVariantMap{{"requestId", 812}, {"routeFrom", "x"}}},
      {"PlaytestNdaPage", QVariantMap{{"responseId", "5"}, {"reqId", "812"}, {"isMock", false}, {"title", "T"}}},
      {"WebviewPage", QVariantMap{{"url", "u"}, {"isSurvey", 1}}},
      {"SignupPage", QVariantMap{}},
      {"ConnectHeadphonesPage", QVariantMap{{"state", state()}}},
      {"ConnectHeadphonesPage", QVariantMap{{"state", 5}, {"genreString", "RPG"}}},
      {"ConceptTestWebView", QVariantMap{{"title", 5}}},
      {"ConceptTestingInstructions", QVariant()},
  };
  for (const auto& c : lazy) {
    SCOPED_TRACE(c.name);
    PageRoute r = RouteGenerator::generateRoute(c.name, c.args);  // read when the page is built
    EXPECT_THROW(r.arguments(), RouteArgumentError);
  }
  Case eager[] = {
      {"ChooseGameGenrePage", QVariantMap{{"isFromEditProfile", true}}},
      {"GamePlayedPage", QVariantMap{{"isFromEditProfile", true},
                                     {"isFromUpdatePreference", true},
                                     {"genreSubGenreIds", QVariantList{1, "two"}}}},
      {"GamePlayedPage", QVariant()},
  };
  for (const auto& c : eager) EXPECT_THROW(RouteGenerator::generateRoute(c.name, c.args), RouteArgumentError) << c.name;
}

namespace {

class RouteGate : public testing_support::ScratchStore {
 protected:
  // The default route over the scratch store, counting the socket disconnects.
  PageRoute route(const std::string& name, const QVariant& arguments) {
    const SignInGate gate{prefs(), [this] { ++disconnects_; }};
    return RouteGenerator::generateRoute(name, arguments, &gate);
  }
  void storeUser(std::optional<std::string> username) {
    OnResponseCurrentUser r;
    r.user.id = 42;
    r.user.username = std::move(username);
    await(prefs().saveUser(r));
  }
  int disconnects_ = 0;
};

}  // namespace

TEST_F(RouteGate, UnknownNamesGoThroughTheSignInGate) {
  struct Case {
    const char* label;
    std::optional<std::string> token;
    bool withUser;
    std::optional<std::string> username;
    bool signedIn;
  } cases[] = {
      {"token and letters", "t", true, "ada", true},
      {"token, no user", "t", false, std::nullopt, true},
      {"empty token and letters", "", true, "ada", true},
      {"token, user without username", "t", true, std::nullopt, true},
      {"no token", std::nullopt, true, "ada", false},
      {"digits-only username", "t", true, "12345", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    await(prefs().clearSharedPreferences());
    disconnects_ = 0;
    if (c.token) await(prefs().setAuthToken(*c.token));
    if (c.withUser) storeUser(c.username);
    await(prefs().setInviteCode("INV"));
    prefs().setPcDeviceUdidUserId("42");  // the last key the wipe removes

    LogCapture log;
    PageRoute r = route("/inviteCode", QVariant());
    EXPECT_TRUE(log.contains("RouteGenerator.generateRoute: /inviteCode"));
    if (c.signedIn) {
      EXPECT_EQ(r.page, "BottomNavPage");
      EXPECT_EQ(r.arguments()["requestId"], 0);
      EXPECT_EQ(r.arguments()["routeFrom"], QString());
      EXPECT_FALSE(r.arguments()["initialTabIndex"].isValid());
      EXPECT_EQ(disconnects_, 0);
      EXPECT_TRUE(prefs().getAuthTokenSync());
    } else {
      EXPECT_EQ(r.page, "LoginPage");
      EXPECT_TRUE(log.contains("Unauthenticated access to /inviteCode, redirecting to LoginPage"));
      EXPECT_EQ(disconnects_, 1);
      // The wipe was started without waiting; let it run to its end (the last step restores
      // the invite code after removing it).
      EXPECT_TRUE(pumpUntil([&] { return !kv().contains("PC_DEVICE_UDID_USER_ID") && kv().contains("invite_code"); }));
      await(kv().persist());
      EXPECT_FALSE(prefs().getUserSync());
      EXPECT_EQ(await(prefs().getInviteCode()), "INV");
    }
  }
}

TEST_F(RouteGate, ArgumentsAreTakenOnlyFromAMap) {
  await(prefs().setAuthToken("t"));
  PageRoute fromMap = route("Unknown", QVariantMap{{"requestId", 12}, {"routeFrom", "link"}});
  EXPECT_EQ(fromMap.arguments()["requestId"], 12);
  EXPECT_EQ(fromMap.arguments()["routeFrom"], "link");
  PageRoute wrongKinds = route("Unknown", QVariantMap{{"requestId", "12"}, {"routeFrom", 3}});
  EXPECT_EQ(wrongKinds.arguments()["requestId"], 0);
  EXPECT_EQ(wrongKinds.arguments()["routeFrom"], QString());
  PageRoute notAMap = route("homepage", QVariant(QVariantList{12, "link"}));  // case matters
  EXPECT_EQ(notAMap.page, "BottomNavPage");
  EXPECT_EQ(notAMap.arguments()["requestId"], 0);
}

TEST_F(RouteGate, NavigatorBuildsRegisteredPagesFromRoutes) {
  await(prefs().setAuthToken("t"));
  QWidget host;
  host.resize(400, 300);
  Navigator nav;
  // Without a sign-in gate only the table's routes are known.
  EXPECT_THROW(nav.pushNamed("Unknown"), std::logic_error);
  EXPECT_TRUE(nav.pages().empty());
  nav.setRouteFactory([this](const std::string& name, const QVariant& arguments) { return route(name, arguments); });
  EXPECT_FALSE(nav.isMounted());
  QVariantMap seen;
  nav.registerPage("BottomNavPage", [&seen](const QVariantMap& args) {
    seen = args;
    return new QLabel("shell");
  });
  nav.attach(&host);
  EXPECT_TRUE(nav.isMounted());
  EXPECT_EQ(nav.context(), &host);

  nav.pushNamed("HomePage", QVariantMap{{"requestId", 9}, {"routeFrom", "push"}});
  EXPECT_EQ(seen["requestId"], 9);
  EXPECT_EQ(nav.currentPage()->parentWidget(), &host);
  nav.pushNamed("ChooseGameGenrePage", QVariantMap{{"isFromEditProfile", true}, {"isFromUpdatePreference", true}});
  EXPECT_EQ(nav.pages(), (std::vector<std::string>{"BottomNavPage", "ChooseGameGenrePage"}));
  EXPECT_THROW(nav.pushNamed("HomePage", QVariantMap{{"requestId", 9}}), RouteArgumentError);
  EXPECT_EQ(nav.pages().size(), 2u);  // a failed route leaves the stack alone
  EXPECT_TRUE(nav.pop());
  EXPECT_EQ(nav.pages(), (std::vector<std::string>{"BottomNavPage"}));
  EXPECT_FALSE(nav.pop());
  nav.pushNamedAndRemoveAll("LoginPage");
  EXPECT_EQ(nav.pages(), (std::vector<std::string>{"LoginPage"}));
  nav.pushReplacementNamed("SplashPage");
  EXPECT_EQ(nav.pages(), (std::vector<std::string>{"SplashPage"}));
}
