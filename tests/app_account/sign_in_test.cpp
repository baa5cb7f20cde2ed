/*
 * Checks how a tester gets signed in and where the app goes next: the Google address, the wait for
 * the browser's answer, the routes chosen at start and after login, and the login view model. Most
 * tests walk a table of cases and name the failing one through SCOPED_TRACE. The browser,
 * callbacks, time and login repository are replaced by scripted ones passed in as options or
 * dependencies, so time-outs are reached by advancing a manual clock. Splash and view model tests
 * build on StoreTest, which supplies the preferences and account services they use.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QUrlQuery>

#include "app/data/remote/shared_outcome.h"

#include "app/account/google_sign_in.h"
#include "app/account/login_bloc.h"
#include "app/account/login_page.h"
#include "app/account/splash_page.h"
#include "app/services/deep_link_handler.h"
#include "app_account/support/account_fixture.h"

using namespace account;
using namespace testing_support;
using namespace std::chrono_literals;
using R = WindowsGoogleSignInResult;

namespace {

// The host is given with a trailing slash and the result still has a single one before "o/oauth2".
// The query is read fully encoded, so a space must show as %20 and the redirect's ":" and "/" as
// %3A and %2F.
TEST(GoogleAuthorizationAddress, CarriesExactlyTheParametersPercentEncoded) {
  const QUrl url = googleAuthorizationUrl("https://accounts.example/", "client 1",
                                          "https://studio.example/open-the-app", "st-ate_1");
  EXPECT_EQ(url.toString(QUrl::RemoveQuery), "https://accounts.example/o/oauth2/auth");
  const QString query = url.query(QUrl::FullyEncoded);
  EXPECT_EQ(query.toStdString(),
            "client_id=client%201&redirect_uri=https%3A%2F%2Fstudio.example%2Fopen-the-app&response_type=code"
            "&scope=openid%20email%20profile&access_type=offline&prompt=select_account&state=st-ate_1");
}

TEST(GoogleAuthorizationAddress, StatesAreLongAndFresh) {
  const std::string a = newSignInState(), b = newSignInState();
  EXPECT_NE(a, b);
  // The state is measured after base64url decoding: at least 16 bytes, or 128 bits, however long
  // its text is.
  EXPECT_GE(QByteArray::fromBase64(QByteArray::fromStdString(a), QByteArray::Base64UrlEncoding).size(), 16);
}

// The browser sign-in against a scripted opener, a private callback stream and a manual clock.
TEST(SignInWithGoogle, MapsEachOutcome) {
  struct Case {
    const char* name;
    bool opens;
    // Each callback lists code, error and state, in that order. One whose state is not "S", or is
    // absent, must be passed over, while a matching one ends the attempt even when it has neither
    // code nor error.
    std::vector<GoogleAuthCallback> callbacks;  // sent after the browser opened
    std::chrono::milliseconds advance;
    R expected;
  } cases[] = {
      {"browser refused", false, {}, 0ms, R::ofError(kCouldNotOpenBrowser)},
      {"access denied", true, {{std::nullopt, "access_denied", "S"}}, 0ms, R::cancelled()},
      {"another error", true, {{std::nullopt, "<b>server_error</b>", "S"}}, 0ms, R::ofError("<b>server_error</b>")},
      {"a code", true, {{"c-1", std::nullopt, "S"}}, 0ms, R::ofCode("c-1")},
      {"an empty callback", true, {{std::nullopt, std::nullopt, "S"}}, 0ms, R::ofError(kNoAuthorizationCode)},
      {"only the first counts", true, {{"c-1", std::nullopt, "S"}, {"c-2", std::nullopt, "S"}}, 0ms, R::ofCode("c-1")},
      {"another attempt's state is ignored",
       true,
       {{"evil", std::nullopt, "X"}, {"evil", std::nullopt, std::nullopt}, {"c-3", std::nullopt, "S"}},
       0ms,
       R::ofCode("c-3")},
      {"no callback in 300 s", true, {}, 300s, R::ofError(kSignInTimedOut)},
      {"a foreign callback does not end the wait",
       true,
       {{"evil", std::nullopt, "X"}},
       300s,
       R::ofError(kSignInTimedOut)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeepLinkStreams streams;
    ManualClock clock;
    QUrl opened;
    GoogleSignInOptions o;
    o.callbacks = &streams;
    o.clock = &clock;
    // A fixed state lets the table write callbacks that match ("S") and ones that belong to
    // another attempt ("X").
    o.makeState = [] { return std::string("S"); };
    o.authHost = "https://accounts.example";
    o.redirectUri = "https://studio.example/open-the-app";
    o.openUrl = [&](const QUrl& url) {
      opened = url;
      return c.opens;
    };
    // Stays empty until the coroutine finishes, which is how the test tells a wait still running
    // from one that has ended.
    std::optional<R> result;
    // Named, so the coroutine's captures outlive the call.
    auto signIn = [&]() -> QCoro::Task<> { result = co_await signInWithGoogleWindows("client", o); };
    // A QCoro task starts running when it is called, so the sign-in has got as far as its first
    // wait before the callbacks below are emitted.
    auto run = signIn();
    for (const auto& cb : c.callbacks) emit streams.googleAuthCallback(cb);
    if (c.advance.count() > 0) {
      // The 300 s are split into 299.999 s, after which nothing may have ended, and a last
      // millisecond that must end it. The foreign callback case shows that such a callback neither
      // ends nor extends the wait.
      clock.advance(c.advance - 1ms);
      EXPECT_FALSE(result.has_value()) << "ended before the time-out";
      clock.advance(1ms);
    }
    // No event loop runs in between, so the outcome must be there as soon as the emit or the
    // clock's advance returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.expected);
    // The opener records the address before it answers, so this holds for the refused browser too.
    EXPECT_EQ(QUrlQuery(opened).queryItemValue("state").toStdString(), "S");
  }
}

// The callback is emitted inside openUrl, before it returns. A sign-in that began listening after
// opening the browser would miss it.
TEST(SignInWithGoogle, HearsACallbackThatArrivesWhileTheBrowserOpens) {
  DeepLinkStreams streams;
  ManualClock clock;
  GoogleSignInOptions o;
  o.callbacks = &streams;
  o.clock = &clock;
  o.makeState = [] { return std::string("S"); };
  o.openUrl = [&](const QUrl&) {
    emit streams.googleAuthCallback({"fast", std::nullopt, "S"});
    return true;
  };
  EXPECT_EQ(testing_support::waitFor(signInWithGoogleWindows("client", o)), R::ofCode("fast"));
}

// The rows fix an order of precedence: no stored user or an all-digit name goes to login, then the
// step "basic" to the genres, then a speech test in progress to practice, and the rest to home.
// The step is matched exactly, so "Basic" leads home, and a user without a name is not sent to
// login.
TEST(StartRoute, FollowsTheStoredSession) {
  auto user = [](std::optional<std::string> name) {
    User u;
    u.username = name;
    return std::optional<User>(u);
  };
  const StartRoute login{"LoginPage", {}};
  const StartRoute home{"HomePage", {{"routeFrom", QStringLiteral("Notification")}, {"requestId", 0}}};
  const StartRoute genres{"ChooseGameGenrePage", {{"isFromEditProfile", false}, {"isFromUpdatePreference", false}}};
  const StartRoute practice{"PlaytestPracticePage", {{"isFromEditProfile", false}}};
  struct Case {
    const char* name;
    std::optional<User> user;
    SttStatus stt;
    std::optional<std::string> step;
    StartRoute expected;
  } cases[] = {
      {"empty store", std::nullopt, SttStatus::none, std::nullopt, login},
      {"numeric username", user("123456"), SttStatus::inProgress, "basic", login},
      {"no username", user(std::nullopt), SttStatus::none, std::nullopt, home},
      {"basic wins over the speech test", user("ada"), SttStatus::inProgress, "basic", genres},
      {"genres chosen", user("ada"), SttStatus::none, "genres_played", home},
      {"empty step", user("ada"), SttStatus::completed, "", home},
      {"Basic is not basic", user("ada"), SttStatus::none, "Basic", home},
      {"speech test in progress", user("ada"), SttStatus::inProgress, "games_played", practice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startRoute(c.user, c.stt, c.step), c.expected);
  }
}

class SplashTest : public StoreTest {};

// The stored name "ada" with step "basic" should lead to the genre page. The second page is
// deleted before its second is up, so it must leave no timer behind and add no route.
TEST_F(SplashTest, NavigatesOnceAfterOneSecondAndNeverWhenGone) {
  storeUser("ada");
  testing_support::waitFor(prefs().setOnboardingStep("basic"));
  ManualClock clock;
  std::vector<StartRoute> routes;
  {
    SplashPage page(accountServices(), clock, [&](const StartRoute& r) { routes.push_back(r); });
    // One millisecond short of the delay nothing may have happened; the next advance completes the
    // second.
    clock.advance(999ms);
    testing_support::waitFor([]() -> QCoro::Task<> { co_return; }());
    EXPECT_TRUE(routes.empty());
    clock.advance(1ms);
    // The route may follow the timer asynchronously, so it is waited for in real time although the
    // delay itself runs on the manual clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return routes.size() == size_t(1); }, 5000));
    EXPECT_EQ(routes[0].route, "ChooseGameGenrePage");
  }
  {
    auto* page = new SplashPage(accountServices(), clock, [&](const StartRoute& r) { routes.push_back(r); });
    delete page;
    clock.advance(2s);
    EXPECT_EQ(clock.pendingTimers(), 0u);
  }
  QCoreApplication::processEvents();
  // Still the one route from the first page, checked after pending events have had a chance to
  // run.
  EXPECT_EQ(routes.size(), 1u);
}

// An all-digit name marks a new tester unless the account was added manually: "5531" goes to
// onboarding, while the same name with manuallyAdded set goes home. In these cases the invite code
// is cleared exactly when the route is home.
TEST(LoginDestination, FollowsTheAccountKind) {
  auto user = [](std::string name, bool manual) {
    User u;
    u.username = name;
    u.manuallyAdded = manual;
    return u;
  };
  struct Case {
    const char* name;
    User user;
    std::string route;
    bool signedUp;
    bool clearsInvite;
  } cases[] = {
      {"added by a studio, numeric", user("5531", true), "HomePage", false, true},
      {"new tester", user("5531", false), "on_boarding_screen", true, false},
      {"returning tester", user("ada", false), "HomePage", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoginDestination d = loginDestination(c.user);
    EXPECT_EQ(d.route, c.route);
    EXPECT_EQ(d.signedUp, c.signedUp);
    EXPECT_EQ(d.clearInviteCode, c.clearsInvite);
    if (c.route == "HomePage") {
      EXPECT_EQ(d.arguments, (QVariantMap{{"routeFrom", QStringLiteral("Login")}, {"requestId", 0}}));
    }
  }
}

TEST(TestLoginGate, HiddenInProductionAndBeforeSevenTaps) {
  EXPECT_FALSE(showTestLogin("https://studio.prod.example/", "studio.prod.example", 7));
  EXPECT_FALSE(showTestLogin("https://studio.dev.example/", "", 7));  // no production host configured
  EXPECT_FALSE(showTestLogin("https://studio.dev.example/", "studio.prod.example", 6));
  // The expected value is asked from the build, so the test holds whether or not the test login is
  // compiled in.
  EXPECT_EQ(showTestLogin("https://studio.dev.example/", "studio.prod.example", 7), testLoginCompiledIn());
}

// Builds a LoginBloc over a scripted repository whose login answers as "ada". The socket, GraphQL
// and identity steps finish at once. Tests keep the shared repo to see which codes were exchanged.
class LoginViewModelTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    repo = std::make_shared<ScriptedAuthRepository>();
    repo->prefs = &prefs();
    repo->login = [] { return loginAs("ada"); };
    LoginBloc::Deps deps;
    deps.repository = repo;
    deps.connectSocket = []() -> QCoro::Task<> { co_return; };
    deps.initGraphQL = []() -> QCoro::Task<> { co_return; };
    deps.setIdentity = []() -> QCoro::Task<> { co_return; };
    bloc.emplace(accountServices(), deps);
  }
  std::shared_ptr<ScriptedAuthRepository> repo;
  // Optional because the bloc can't be built until SetUp has filled its dependencies; emplace()
  // then constructs it in place.
  std::optional<LoginBloc> bloc;
};

TEST_F(LoginViewModelTest, TheSeventhLogoTapAloneAsksForTheTestLogin) {
  LoginViewModel model(*bloc, {});
  // tapLogo() is true on tap 7 and false again on 8 and 9, so further taps don't ask twice.
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(model.tapLogo(), i == 7) << "tap " << i;
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc->state().tapCount == std::optional<int>(7); }, 2000));
  model.onState(LoginState{});  // a state without a count resets the counter
  EXPECT_EQ(model.tapCount(), 0);
  // Six taps after the reset stay short of seven, so none of them asks.
  for (int i = 1; i <= 6; ++i) EXPECT_FALSE(model.tapLogo());
}

// A press gives back the text to show, or nothing. Cancelling is silent, an error result shows its
// own text, and a thrown exception shows the general failure text in place of "no desktop".
TEST_F(LoginViewModelTest, GoogleButtonSequences) {
  struct Case {
    const char* name;
    std::function<R()> signIn;  // may throw
    std::optional<std::string> toast;
    bool exchanged;
  } cases[] = {
      {"a code", [] { return R::ofCode("c-1"); }, std::nullopt, true},
      {"cancelled", [] { return R::cancelled(); }, std::nullopt, false},
      {"an error text", [] { return R::ofError(kSignInTimedOut); }, std::string(kSignInTimedOut), false},
      {"the browser throws", []() -> R { throw std::runtime_error("no desktop"); }, std::string(kGoogleSignInFailed),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The repository is shared by all cases, so codes from an earlier one would otherwise be
    // counted here.
    repo->loginCodes.clear();
    LoginViewModel model(*bloc, [&c]() -> QCoro::Task<R> { co_return c.signIn(); });
    EXPECT_EQ(testing_support::waitFor(model.pressGoogle([] { return true; })), c.toast);
    // Must hold after the exception as well, or the button would stay blocked.
    EXPECT_FALSE(model.signingIn());
    if (c.exchanged) {
      // The code may be exchanged after the press has returned, hence the wait.
      ASSERT_TRUE(QTest::qWaitFor([&] { return repo->loginCodes.size() == size_t(1); }, 2000));
    } else {
      EXPECT_TRUE(repo->loginCodes.empty());
    }
  }
}

TEST_F(LoginViewModelTest, ASecondPressWhileSigningInIsIgnored) {
  DeepLinkStreams never;
  int runs = 0;
  // Keeps the first sign-in suspended until finish() is called, so the second press is sure to
  // fall inside it.
  SharedOutcome release;
  LoginViewModel model(*bloc, [&]() -> QCoro::Task<R> {
    ++runs;
    co_await release;
    co_return R::cancelled();
  });
  auto first = model.pressGoogle([] { return true; });
  EXPECT_TRUE(model.signingIn());
  // The second press completes at once with no text while the first is still held; the run count
  // shows that it never started another sign-in.
  EXPECT_EQ(testing_support::waitFor(model.pressGoogle([] { return true; })), std::nullopt);
  EXPECT_EQ(runs, 1);
  release.finish();
  // Awaiting the first press to its end lets it clear the signing-in flag before that is checked.
  testing_support::waitFor(std::move(first));
  EXPECT_FALSE(model.signingIn());
}

}  // namespace
