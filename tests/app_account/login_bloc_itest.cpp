/*
 * Drives the login bloc through a Google code sign-in against a fake service and checks what it
 * sends, what it stores and in which order. The identity, GraphQL and socket dependencies are
 * small coroutines, and two of them log to `steps` together with the session's signed-in signal,
 * so that list shows the order of events. Each test builds a bloc from deps(), lets run() wait for
 * success or error, then reads the preferences back.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>

#include "app/account/login_bloc.h"
#include "app/data/graphql/graphql_service.h"
#include "app_remote/support/fake_service.h"

using namespace account;
using namespace testing_support;

namespace {

const std::string kLogin = "playtest/api/auth/v1/playtester-login";

class LoginBlocTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    // The config is copied and the pointer swapped, so a holder of the old object sees no change.
    // The swap comes before the rebuild and before a test makes its bloc.
    auto config = std::make_shared<AppConfig>(*Constants::config);
    config->studioBaseUrl = "https://studio.example/";
    Constants::config = config;
    testing_support::waitFor(services().graphQL().rebuild());
    // What works for a signed-in tester (the upload queue) hears of the sign-in last.
    QObject::connect(&session(), &AuthSession::signedIn, &session(), [this] { steps.push_back("signed in"); });
  }

  LoginBloc::Deps deps() {
    LoginBloc::Deps d;
    d.repository = std::make_shared<AuthRepositoryImpl>(services().makeApi(), services().deviceInfo());
    d.initGraphQL = []() -> QCoro::Task<> { co_return; };
    d.setIdentity = [this]() -> QCoro::Task<> {
      steps.push_back("identity");
      co_return;
    };
    d.connectSocket = [this]() -> QCoro::Task<> {
      // What the socket finds stored when it connects.
      steps.push_back("socket with token " +
                      co_await prefs().getAuthToken().then([](auto t) { return t.value_or("none"); }));
      // Thrown after the step is logged, so a refused socket still leaves its entry in `steps`.
      if (failSocket) throw std::runtime_error("socket refused");
    };
    return d;
  }

  LoginResult run(LoginBloc& bloc, std::string code) {
    bloc.add(WindowsGoogleSignInEvent{std::move(code)});
    // ASSERT_TRUE returns void and run() does not, hence the lambda. After a timeout run() still
    // returns the current result, and the caller's comparison fails on it.
    [&] {
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            return bool(bloc.state().result == LoginResult::success || bloc.state().result == LoginResult::error);
          },
          10000));
    }();
    return bloc.state().result;
  }

  std::vector<std::string> steps;
  bool failSocket = false;
};

TEST_F(LoginBlocTest, AnAcceptedCodeStoresTheSessionInOrderThenConnects) {
  testing_support::waitFor(prefs().setInviteCode("NORTH42"));
  LoginBloc bloc(services().accountServices(), deps());
  ASSERT_EQ(run(bloc, "google-code-ok"), LoginResult::success);

  const Json body = service().requests(kLogin).back()["body"];
  EXPECT_EQ(body["google_authorization_code"], "google-code-ok");
  // Joined from the studio base URL put in place by SetUp.
  EXPECT_EQ(body["redirect_uri"], "https://studio.example/open-the-app");
  EXPECT_EQ(body["is_pc_app"], true);
  EXPECT_EQ(body["invite_code"], "NORTH42");

  const Json session = service().session();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], "identity");
  EXPECT_EQ(steps[1], "socket with token " + session["accessToken"].get<std::string>());
  EXPECT_EQ(steps[2], "signed in");
  EXPECT_EQ(testing_support::waitFor(prefs().getRefreshToken()), session["refreshToken"].get<std::string>());
  EXPECT_EQ(testing_support::waitFor(prefs().getOnboardingStep()), "COMPLETED");
  EXPECT_TRUE(testing_support::waitFor(prefs().getJoinedStudioResponse()).has_value());
  EXPECT_EQ(bloc.state().loginResponse->user.username, "ada_plays");
}

TEST_F(LoginBlocTest, ARefusedCodeShowsTheFixedTextAndStoresNothing) {
  for (Json rule : {Json{{"status", 400}, {"body", {{"success", false}, {"message", "<i>Invalid code</i>"}}}},
                    Json{{"status", 500}, {"body", {{"message", "boom"}}}}}) {
    SCOPED_TRACE(rule.dump());
    // The path is added after the trace is written, so the trace names just the answer under test.
    rule["path"] = kLogin;
    service().rules(Json::array({rule}));
    LoginBloc bloc(services().accountServices(), deps());
    ASSERT_EQ(run(bloc, "google-code-ok"), LoginResult::error);
    EXPECT_EQ(bloc.state().errorMsg, kSomethingWentWrong);
    EXPECT_FALSE(testing_support::waitFor(prefs().getAuthToken()).has_value());
    EXPECT_FALSE(testing_support::waitFor(prefs().getUser()).has_value());
    // Neither the identity nor the socket step may run when the service refuses the code.
    EXPECT_TRUE(steps.empty());
  }
}

TEST_F(LoginBlocTest, AFailureAfterTheServiceAcceptedRemovesWhatThisAttemptStored) {
  testing_support::waitFor(prefs().setInviteCode("NORTH42"));
  // The service accepts the code here; the attempt breaks at the socket, when the token can
  // already be in the preferences.
  failSocket = true;
  LoginBloc bloc(services().accountServices(), deps());
  ASSERT_EQ(run(bloc, "google-code-ok"), LoginResult::error);
  EXPECT_EQ(bloc.state().errorMsg, kSomethingWentWrong);
  EXPECT_FALSE(testing_support::waitFor(prefs().getUser()).has_value());
  EXPECT_FALSE(testing_support::waitFor(prefs().getUserId()).has_value());
  EXPECT_FALSE(testing_support::waitFor(prefs().getAuthToken()).has_value());
  EXPECT_FALSE(testing_support::waitFor(prefs().getRefreshToken()).has_value());
  EXPECT_FALSE(testing_support::waitFor(prefs().getOnboardingStep()).has_value());
  // The invite code was there before this attempt, so the cleanup must leave it alone.
  EXPECT_EQ(testing_support::waitFor(prefs().getInviteCode()), "NORTH42");
  // Counts one entry instead of asking for an empty list, because the socket logs its step before
  // it throws.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "signed in"), 0);
}

}  // namespace
