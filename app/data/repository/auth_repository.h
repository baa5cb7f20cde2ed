#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>
#include <string>

#include "app/data/remote/api_service.h"
#include "app/model/login_response.h"
#include "app/model/update_user_response.h"

// Sign-in, the username check, the current user and the profile form.
class AuthRepository {
 public:
  virtual ~AuthRepository() = default;
  virtual QCoro::Task<LoginResponse> loginUsingGoogle(std::string devLoginEmail, std::string googleAuthorizationCode,
                                                      std::optional<std::string> appleAuthorizationCode = std::nullopt,
                                                      std::optional<std::string> redirectUri = std::nullopt) = 0;
  // The answer's data.is_available as it comes (normally a boolean); null when data is missing.
  virtual QCoro::Task<nlohmann::ordered_json> checkUserName(std::string username) = 0;
  virtual QCoro::Task<UserResponseModel> getCurrentUser() = 0;
  virtual QCoro::Task<User> signup(nlohmann::ordered_json profile) = 0;
};

class DeviceInfoService;

class AuthRepositoryImpl : public AuthRepository {
 public:
  // `deviceInfo` gives the PC's profile a sign-in sends. Throws std::logic_error when the
  // GraphQL client has not been created yet.
  AuthRepositoryImpl(std::shared_ptr<ApiService> api, DeviceInfoService& deviceInfo);

  QCoro::Task<LoginResponse> loginUsingGoogle(std::string devLoginEmail, std::string googleAuthorizationCode,
                                              std::optional<std::string> appleAuthorizationCode = std::nullopt,
                                              std::optional<std::string> redirectUri = std::nullopt) override;
  QCoro::Task<nlohmann::ordered_json> checkUserName(std::string username) override;
  QCoro::Task<UserResponseModel> getCurrentUser() override;
  QCoro::Task<User> signup(nlohmann::ordered_json profile) override;

  // The profile map as the service takes it: "gender" and "rmg_games_played" as wire texts
  // (the member name, or the part after the last "." of a text), null values dropped.
  static nlohmann::ordered_json _normalizeSignupPayload(const nlohmann::ordered_json& payload);
  static std::string wireText(const nlohmann::ordered_json& value);
  // data.user, data, user or the whole answer: the first that is an object, in that order.
  static nlohmann::ordered_json extractUser(const nlohmann::ordered_json& answer);

  // Shared with the home-page repository.
  static QCoro::Task<nlohmann::ordered_json> checkUserName(ApiService& api, std::string username);

 private:
  std::shared_ptr<ApiService> api_;
  DeviceInfoService& deviceInfo_;
};
