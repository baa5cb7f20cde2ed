/*
 * Carries a login from the Google code, or the test email, to a stored session. Both sign-in
 * events run through exchange, which puts loading, asks the repository, saves the session with
 * saveTokensAndData and puts success; on a failure rollBack clears what was stored before the
 * error state is put. The dependencies not handed in are filled from the services, the repository
 * only at first use. loginDestination and showTestLogin are plain decisions that touch no bloc
 * state.
 */
#include "app/account/login_bloc.h"

#include "app/account/google_sign_in.h"
#include "app/data/graphql/graphql_service.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/auth_session.h"
#include "app/services/analytics_helper.h"
#include "app/services/socket/socket_service.h"
#include "app/utils/common_utils.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"

namespace account {

using common_utils::logger;

// An absent argument means "keep", so a field once set cannot be emptied this way: an earlier
// error text is still there while the next attempt is loading.
LoginState LoginState::copyWith(std::optional<LoginResult> r, std::optional<LoginResponse> response,
                                std::optional<std::string> error, std::optional<std::string> email,
                                std::optional<int> taps) const {
  LoginState s = *this;
  bloc::assignIfSet(s.result, r);
  bloc::assignIfSet(s.loginResponse, response);
  bloc::assignIfSet(s.errorMsg, error);
  bloc::assignIfSet(s.testUserEmail, email);
  bloc::assignIfSet(s.tapCount, taps);
  return s;
}

bool testLoginCompiledIn() {
#ifdef VORLA_WITH_TEST_LOGIN
  return true;
#else
  return false;
#endif
}

bool showTestLogin(const std::string& studioBaseUrl, const std::string& productionStudioHost,
                   std::optional<int> tapCount) {
  if (!testLoginCompiledIn()) return false;
  // An unset production host is contained in every address: no test login.
  if (studioBaseUrl.find(productionStudioHost) != std::string::npos) return false;
  // Exactly seven: 6 or 8 taps, or no count at all, give false.
  return tapCount.value_or(0) == 7;
}

LoginDestination loginDestination(const User& user) {
  LoginDestination d;
  const QVariantMap home{{"routeFrom", QStringLiteral("Login")}, {"requestId", 0}};
  // Checked first, so a manually added user goes home even with a numeric username.
  if (user.manuallyAdded.value_or(false)) {
    d = {"HomePage", home, false, true, true};
  } else if (common_utils::isNumeric(user.username.value_or(""))) {
    // A username of digits such as "12345" leads to onboarding as a new sign-up; the invite code
    // is not cleared on this path.
    d = {"on_boarding_screen", {}, true, false, false};
  } else {
    d = {"HomePage", home, false, true, true};
  }
  return d;
}

namespace {

void trackNative(AnalyticsHelper* analytics, std::string event, nlohmann::ordered_json props) {
  if (analytics) analytics->track(std::move(event), std::move(props));  // not awaited
}

}  // namespace

LoginBloc::LoginBloc(AccountServices services, Deps deps, QObject* parent)
    : Bloc<LoginState>(LoginState{}, parent), services_(std::move(services)), deps_(std::move(deps)) {
  // The defaults capture the service pointer, not the bloc. A missing socket or analytics helper
  // is passed over quietly, whereas a missing GraphQL client throws when the rebuild is wanted.
  if (!deps_.connectSocket)
    deps_.connectSocket = [socket = services_.socket]() -> QCoro::Task<> {
      if (socket) co_await socket->connect();
    };
  if (!deps_.initGraphQL)
    deps_.initGraphQL = [graphQL = services_.graphQL]() -> QCoro::Task<> {
      if (!graphQL) throw std::logic_error("the GraphQL client was wanted before the store was opened");
      co_await graphQL->rebuild();
    };
  if (!deps_.setIdentity)
    deps_.setIdentity = [analytics = services_.analytics]() -> QCoro::Task<> {
      if (analytics) co_await analytics->setIdentity();
    };

  on<LoginInitEvent>([this](const LoginInitEvent&, Emitter put) -> QCoro::Task<> {
    if (auto* a = services_.analytics) a->trackViewedPlaytest();
    co_await put.guard(deps_.initGraphQL());
    put(put.state().copyWith());
  });
  on<WindowsGoogleSignInEvent>([this](const WindowsGoogleSignInEvent& e, Emitter put) -> QCoro::Task<> {
    // The redirect address must be the same text as in the authorization address, so both come
    // from the same function. The email stays empty here; the test login does the reverse, with an
    // email, no code and no redirect address.
    co_await exchange(put, "", e.code, googleSignInWindowsRedirectUri(services_.setting(&AppConfig::studioBaseUrl)),
                      true);
  });
  on<TestGoogleSignInEvent>([this](const TestGoogleSignInEvent& e, Emitter put) -> QCoro::Task<> {
    // The event can be added whether or not the button is shown, so the build is checked here as
    // well.
    if (!testLoginCompiledIn()) co_return;
    if (auto* a = services_.analytics) {
      a->trackCTAClicked("Login", "Login Signup");
      a->trackLoginAttempted("TestLogin");
    }
    logger().d("message : " + e.email);
    co_await exchange(put, e.email, "", std::nullopt, false);
  });
  on<TestUserChanged>([](const TestUserChanged& e, Emitter put) -> QCoro::Task<> {
    // Back to none, so the result of an earlier attempt does not linger while the tester types.
    put(put.state().copyWith(LoginResult::none, {}, {}, e.text));
    co_return;
  });
  on<TapCountEvent>([](const TapCountEvent& e, Emitter put) -> QCoro::Task<> {
    put(put.state().copyWith(LoginResult::none, {}, {}, {}, e.count));
    co_return;
  });
}

// A step that throws ends the sequence and leaves the earlier ones stored; exchange then calls
// rollBack. The tokens come first, so they are in place before identity and socket are set up.
QCoro::Task<> LoginBloc::saveTokensAndData(const LoginResponse& response) {
  auto& prefs = services_.prefs;
  co_await prefs.setAuthToken(response.token);
  co_await prefs.setRefreshToken(response.refreshToken);
  if (response.joinCompanyResponse) prefs.saveJoinedStudioResponse(*response.joinCompanyResponse);
  co_await prefs.setOnboardingStep(response.user.onboardingStep);
  co_await deps_.setIdentity();
  co_await deps_.connectSocket();
}

// Undoes saveTokensAndData as well as the user the repository may have written. It must cover
// every key written there, so a new one has to be added in both places.
QCoro::Task<> LoginBloc::rollBack(std::optional<std::string> inviteCode) {
  // The screen reports a failure, so nothing of this attempt may make the next start look
  // signed in; the invite code the repository spent is put back.
  auto& prefs = services_.prefs;
  auto& store = *prefs.keyValueStore();
  co_await prefs.resetUser();
  co_await store.remove(prefs.jwtToken);
  co_await store.remove(prefs.refreshToken);
  co_await store.remove(prefs.joinedCompanyResponse);
  co_await store.remove(prefs.onboardingStep);
  // An absent or empty code is not written back.
  if (inviteCode && !inviteCode->empty()) co_await prefs.setInviteCode(*inviteCode);
  // The failure may have come after the socket was connected.
  if (auto* socket = services_.socket) socket->disconnect();
}

QCoro::Task<> LoginBloc::exchange(Emitter put, std::string email, std::string code,
                                  std::optional<std::string> redirectUri, bool technicalEvent) {
  put(put.state().copyWith(LoginResult::loading));
  auto& prefs = services_.prefs;
  // Read before the login call, because the repository may spend the code and rollBack needs the
  // old value.
  const std::optional<std::string> inviteCode = co_await prefs.getInviteCode();
  // Carries the text out of the handler, as co_await is not allowed inside a catch block and
  // rollBack has to be awaited.
  std::string failure;
  try {
    LoginResponse response = co_await repository()->loginUsingGoogle(email, code, std::string(), redirectUri);
    logger().d("loginresponse: " +
               (response.joinCompanyResponse ? json_read::bodyForLog(response.joinCompanyResponse->toJson()) : "null"));
    co_await saveTokensAndData(response);
    // A failure inside this task does not reach the handlers below, so it does not turn an
    // accepted login into an error.
    deps_.initGraphQL();  // started, not awaited
    // Announced only after the session is saved, and before the success state goes out.
    if (services_.session) emit services_.session->signedIn();
    put(put.state().copyWith(LoginResult::success, response));
    co_return;
  } catch (const BlocClosed&) {
    // A closed bloc is not a failed login: the exception goes on without a rollback, and a session
    // already saved stays.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Also when the repository failed after it had written the user: the login page has no
  // earlier session of its own to keep.
  co_await rollBack(inviteCode);
  // Set for the Google path only; the test login fails without this event or log line.
  if (technicalEvent) {
    trackNative(services_.analytics, "Google Sign-In failed", {{"event_type", "technical"}, {"page", "Login"}});
    logger().e("Error during Windows Google Sign-In: " + failure);
  }
  // The screen gets the fixed text, not the exception's own. It is put after the rollback, so
  // whoever reacts to it finds the stored session already cleared.
  put(put.state().copyWith(LoginResult::error, {}, std::string(kSomethingWentWrong)));
}

// The first call keeps what it made in deps_, so later attempts share one repository; one handed
// in is used as it is.
std::shared_ptr<AuthRepository> LoginBloc::repository() {
  // Made at first use: the page can be built before the GraphQL client the repository needs.
  if (!deps_.repository) deps_.repository = std::make_shared<AuthRepositoryImpl>(services_.api(), services_.deviceInfo);
  return deps_.repository;
}

}  // namespace account
