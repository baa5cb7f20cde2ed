#pragma once

// The login screen's state holder: the Google code exchange, the saving of the session and,
// in development builds only, the password-less test login.

#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account/account_services.h"
#include "app/common/bloc.h"
#include "app/data/repository/auth_repository.h"
#include "app/model/login_response.h"

namespace account {

enum class LoginResult { none, loading, success, error };

struct LoginState {
  LoginResult result = LoginResult::none;
  std::optional<LoginResponse> loginResponse;
  std::optional<std::string> errorMsg;
  std::optional<std::string> testUserEmail;
  std::optional<int> tapCount;

  // Keeps every field that is not given.
  LoginState copyWith(std::optional<LoginResult> result = {}, std::optional<LoginResponse> loginResponse = {},
                      std::optional<std::string> errorMsg = {}, std::optional<std::string> testUserEmail = {},
                      std::optional<int> tapCount = {}) const;
};

struct LoginInitEvent {};
struct WindowsGoogleSignInEvent {
  std::string code;
};
struct TestGoogleSignInEvent {
  std::string email;
};
struct TestUserChanged {
  std::string text;
};
struct TapCountEvent {
  int count = 7;
};

inline constexpr const char* kSomethingWentWrong = "Something went wrong!";
inline constexpr const char* kGoogleSignInFailed = "Google sign-in failed";

// Whether this build carries the password-less test login (development builds only).
bool testLoginCompiledIn();
// The test login is offered only away from production and after seven taps on the logo.
bool showTestLogin(const std::string& studioBaseUrl, const std::string& productionStudioHost,
                   std::optional<int> tapCount);

// Where a successful login leads.
struct LoginDestination {
  std::string route;  // "HomePage" or "on_boarding_screen"
  QVariantMap arguments;
  bool signedUp = false;         // "Signed up" rather than "Signed in"
  bool clearInviteCode = false;  // the invite code is spent
  bool setSupportChatUser = false;
};
LoginDestination loginDestination(const User& user);

class LoginBloc : public Bloc<LoginState> {
 public:
  struct Deps {
    std::shared_ptr<AuthRepository> repository;    // AuthRepositoryImpl over a fresh REST client when null
    std::function<QCoro::Task<>()> connectSocket;  // the notification socket's connect (when there is one)
    std::function<QCoro::Task<>()> initGraphQL;    // the services' GraphQL rebuild()
    std::function<QCoro::Task<>()> setIdentity;    // the analytics identity
  };

  explicit LoginBloc(AccountServices services, Deps deps = {}, QObject* parent = nullptr);

  // Stores the session of an accepted login, each step awaited, in order: access token,
  // refresh token, join result, onboarding step, analytics identity, socket connect.
  QCoro::Task<> saveTokensAndData(const LoginResponse& response);

 private:
  QCoro::Task<> exchange(Emitter put, std::string email, std::string code, std::optional<std::string> redirectUri,
                         bool technicalEvent);
  QCoro::Task<> rollBack(std::optional<std::string> inviteCode);
  std::shared_ptr<AuthRepository> repository();
  AccountServices services_;
  Deps deps_;
};

}  // namespace account
