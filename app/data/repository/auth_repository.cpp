/*
 * Signs the tester in, checks user names, loads the current user and saves the profile form, each
 * with an HTTP call through the shared ApiService. The member coroutines copy api_ into a local
 * before they first suspend, so the service outlives the call even when the repository does not.
 * Sign-in and signup also store the received user through prefs before they return it. The static
 * helpers shape JSON without touching any state, and the static checkUserName relies on its caller
 * to keep the service alive.
 */
#include "app/data/repository/auth_repository.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/repository/repository_support.h"
#include "app/data/local/device_info_service.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"

using Json = nlohmann::ordered_json;
using common_utils::logger;

AuthRepositoryImpl::AuthRepositoryImpl(std::shared_ptr<ApiService> api, DeviceInfoService& deviceInfo)
    : api_(std::move(api)), deviceInfo_(deviceInfo) {
  // Checks the member, because the api parameter has already been moved from.
  repository::requireGraphQLClient("AuthRepositoryImpl", api_.get());
}

QCoro::Task<LoginResponse> AuthRepositoryImpl::loginUsingGoogle(std::string devLoginEmail,
                                                                std::string googleAuthorizationCode,
                                                                std::optional<std::string> appleAuthorizationCode,
                                                                std::optional<std::string> redirectUri) {
  auto api = api_;
  auto& prefs = api->prefs();
  // Taken before the first co_await, so that `this` is not needed afterwards. Unlike api, this is
  // only a reference: the DeviceInfoService must outlive the call.
  DeviceInfoService& deviceInfo = deviceInfo_;
  auto inviteCode = co_await prefs.getInviteCode();

  Json answer;
  std::exception_ptr failure;
  // Stays empty unless the service reports success. `failure` is looked at first, so an error
  // while saving the user fails the sign-in although login is already set.
  std::optional<LoginResponse> login;
  try {
    DeviceProfile profile = co_await deviceInfo.profile();
    Json body = Json::object();
    body["google_authorization_code"] = googleAuthorizationCode;
    // Absent values travel in three ways: a missing Apple code as an empty text, a missing invite
    // code as null, and a missing redirect_uri by leaving the key out.
    body["apple_authorization_code"] = appleAuthorizationCode.value_or("");
    body["dev_login_email"] = devLoginEmail;
    body["invite_code"] = inviteCode ? Json(*inviteCode) : Json();
    body["platform"] = "PC";
    body["device_details"] = profile.toJson();
    if (redirectUri) body["redirect_uri"] = *redirectUri;
    body["is_pc_app"] = true;

    answer = co_await api->post("playtest/api/auth/v1/playtester-login", std::move(body));
    // An answer without a true "success" is not an exception here: login stays empty and the
    // answer's message is thrown at the end.
    if (json_read::ifBool(json_read::field(answer, "success")) == true) {
      login = LoginResponse::fromJson(answer);
      co_await prefs.setInviteCode("");  // the code has been used
      // Built outside the co_await expression: g++ 12 destroys aggregate temporaries of a
      // co_await twice.
      OnResponseCurrentUser record{login->user};
      co_await prefs.saveUser(std::move(record));
    }
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure) {
    logger().d("login api error: " + errorText(failure));
    // Rethrown to sort the failure by type. A ServerException passes unchanged; an HTTP error
    // whose body is {"message": "Code expired"} becomes AppException("Code expired"); the rest is
    // wrapped as ServerException. An exception thrown in one handler is not caught by the handlers
    // beside it, so the AppException reaches the caller.
    try {
      std::rethrow_exception(failure);
    } catch (const ServerException&) {
      throw;
    } catch (const HttpTransportError& e) {
      if (e.response && e.response->body.is_object()) {
        if (auto message = json_read::looseText(json_read::field(e.response->body, "message")))
          throw AppException(*message);
      }
      throw ServerException::fromError(failure);
    } catch (...) {
      throw ServerException::fromError(failure);
    }
  }
  if (!login) throw AppException(json_read::looseText(json_read::field(answer, "message")).value_or("Login failed"));
  co_return std::move(*login);
}

// The service comes by reference and must live until the task is done; callers ensure that by
// holding a shared_ptr across their co_await. Every failure of the request becomes an AppException
// with its text.
QCoro::Task<Json> AuthRepositoryImpl::checkUserName(ApiService& api, std::string username) {
  Json answer;
  try {
    QueryParams queryArg = QueryParams{{"username", username}};
    answer = co_await api.get("playtest/api/user/v1/check-username", std::move(queryArg));
  } catch (...) {
    throw AppException(errorText(std::current_exception()));
  }
  const Json* data = json_read::field(answer, "data");
  // A missing is_available gives null just as missing data does, so callers have to expect a third
  // outcome besides true and false.
  const Json* available = data ? json_read::field(*data, "is_available") : nullptr;
  co_return available ? *available : Json();
}

QCoro::Task<Json> AuthRepositoryImpl::checkUserName(std::string username) {
  auto api = api_;
  // Awaited here instead of handing the inner task on, because the local api has to live until the
  // request ends.
  co_return co_await checkUserName(*api, std::move(username));
}

QCoro::Task<UserResponseModel> AuthRepositoryImpl::getCurrentUser() {
  auto api = api_;
  // The lambda captures locals by reference. Awaiting it in place keeps this coroutine's frame,
  // and with it api, alive while the request runs.
  co_return co_await repository::failingWith("", [&]() -> QCoro::Task<UserResponseModel> {
    Json answer = co_await api->get("playtest/api/user/v1/current-user");
    if (!answer.is_object()) throw ResponseTypeError("the current-user answer is not an object");
    co_return UserResponseModel::fromJson(answer);
  });
}

// "Gender.male" has its last dot at 6 and gives "male"; "male" has none and comes back whole.
// Values that are neither null nor text go through looseText, and become empty when that finds no
// text.
std::string AuthRepositoryImpl::wireText(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const auto dot = text.rfind('.');
    return dot == std::string::npos ? text : text.substr(dot + 1);
  }
  return json_read::looseText(&value).value_or("");
}

Json AuthRepositoryImpl::_normalizeSignupPayload(const Json& payload) {
  Json out = payload;
  if (out.contains("gender") && !out["gender"].is_null()) out["gender"] = wireText(out["gender"]);
  if (out.contains("rmg_games_played") && !out["rmg_games_played"].is_null()) {
    Json list = Json::array();
    // Refers into `out`, so the new list is built completely before it replaces this entry. A
    // single value turns into a list of one: "Game.rummy" gives ["rummy"].
    const Json& rmg = out["rmg_games_played"];
    if (rmg.is_array()) {
      for (const auto& e : rmg) list.push_back(wireText(e));
    } else {
      list.push_back(wireText(rmg));
    }
    out["rmg_games_played"] = list;
  }
  // Only nulls at the top level are dropped. A null inside rmg_games_played has already become an
  // empty text, and nulls in other nested values stay.
  Json cleaned = Json::object();
  for (auto it = out.begin(); it != out.end(); ++it)
    if (!it.value().is_null()) cleaned[it.key()] = it.value();
  return cleaned;
}

Json AuthRepositoryImpl::extractUser(const Json& answer) {
  const Json* data = json_read::field(answer, "data");
  if (data && data->is_object()) {
    const Json* user = json_read::field(*data, "user");
    return user && user->is_object() ? *user : *data;
  }
  // Reached only when data is missing or not an object; otherwise a top-level user is ignored.
  const Json* user = json_read::field(answer, "user");
  return user && user->is_object() ? *user : answer;
}

// The service is updated first and the local record second, so an error in saveUser fails the call
// after the profile has already changed on the server.
QCoro::Task<User> AuthRepositoryImpl::signup(Json profile) {
  auto api = api_;
  co_return co_await repository::failingWith("", [&]() -> QCoro::Task<User> {
    Json body = _normalizeSignupPayload(profile);
    Json answer = co_await api->put("playtest/api/user/v1/update-user-details", std::move(body));
    User user = User::fromJson(extractUser(answer));
    OnResponseCurrentUser record{user};
    co_await api->prefs().saveUser(std::move(record));
    logger().d("Profile updated for user " + std::to_string(user.id));
    // The support chat has no native side on this platform, so there is nobody to tell who
    // the user is.
    co_return user;
  });
}
