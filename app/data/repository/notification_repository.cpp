/*
 * Registers and deactivates a push device token and fetches a user's messages through the shared
 * ApiService. Registration is the involved path: its body is built once, posted up to kAttempts
 * times with growing pauses, and the token in the answer is stored in the preferences. The other
 * two make a single call whose failure leaves with a prefix. The methods copy the members they
 * need into locals before the first await, so a resumed call does not read them through `this`.
 */
#include "app/data/repository/notification_repository.h"

#include "app/config/constants.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/log_masking.h"
#include "app/data/repository/device_utils.h"
#include "app/data/local/device_info_service.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"

using Json = nlohmann::ordered_json;
using common_utils::logger;

QCoro::Task<Json> NotificationRepositoryImpl::registerToken(int64_t userId, std::string deviceToken) {
  auto api = api_;
  auto sleep = sleep_;
  DeviceInfoService& deviceInfo = deviceInfo_;
  // The body is built once; a build number that is not a number ends the call before any attempt.
  Json body;
  std::exception_ptr failure;
  try {
    // Sent when no build number is configured.
    int64_t appVersion = 1;
    if (Constants::buildNumber) {
      auto parsed = json_read::parseDecimalInt(*Constants::buildNumber);
      if (!parsed) throw AppException("The build number \"" + *Constants::buildNumber + "\" is not a number");
      appVersion = *parsed;
    }
    Json deviceId;
    try {
      deviceId = (co_await deviceInfo.info()).deviceId;
    } catch (...) {
      deviceId = nullptr;  // a machine without an id registers without one
    }
    body = Json{{"userId", userId},     {"deviceToken", deviceToken},
                {"deviceId", deviceId}, {"deviceDetails", DeviceUtils::getDeviceDetailsAsJson()},
                {"platform", "pc"},     {"appVersion", appVersion}};
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) repository::rethrowPrefixed("Error registering push token: ", failure);

  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // C++ allows no co_await inside a catch handler, so the failure is carried out of it and the
    // pause awaited below.
    std::exception_ptr attemptFailure;
    try {
      Json answer = co_await api->post("api/push-notification/token/register", body);
      const Json* data = json_read::field(answer, "data");
      // A throw from here to the store costs an attempt just as a failed post does, so the same
      // token may be posted again.
      if (!data || data->is_null()) throw AppException("The push registration answer has no data");
      const Json* token = json_read::field(*data, "device_token");
      // Stays empty when device_token is absent or null, and the empty text is then stored.
      std::string stored;
      if (token && !token->is_null()) {
        if (!token->is_string()) throw ResponseTypeError("device_token is not a text");
        stored = token->get<std::string>();
      }
      co_await api->prefs().setFcmToken(stored);
      co_return answer;
    } catch (...) {
      attemptFailure = std::current_exception();
    }
    std::string line = "registerToken attempt " + std::to_string(attempt) + "/" + std::to_string(kAttempts) +
                       " failed for userId=" + std::to_string(userId);
    // Rethrown only to sort it by type for the log line.
    try {
      std::rethrow_exception(attemptFailure);
    } catch (const HttpTransportError& e) {
      line += ": status=" + (e.status() ? std::to_string(*e.status()) : std::string("null")) +
              " body=" + (e.response ? log_masking::maskBody(e.response->body) : std::string("null")) +
              " message=" + e.message;
    } catch (...) {
      line += ": " + errorText(attemptFailure);
    }
    logger().e(line);
    // The last attempt throws before the pause, so no wait follows it.
    if (attempt == kAttempts) repository::rethrowPrefixed("Error registering push token: ", attemptFailure);
    co_await sleep(std::chrono::seconds(attempt));
  }
  throw AppException("Error registering push token: no attempt was made");
}

QCoro::Task<Json> NotificationRepositoryImpl::unRegisterToken(std::string deviceToken) {
  auto api = api_;
  co_return co_await repository::failingWith("Error fetching data: ", [&]() -> QCoro::Task<Json> {
    Json bodyArg = Json{{"deviceToken", deviceToken}};
    co_return co_await api->patch("api/push-notification/token/deactivate", std::move(bodyArg));
  });
}

QCoro::Task<Json> NotificationRepositoryImpl::getNotifications(int64_t userId) {
  auto api = api_;
  co_return co_await repository::failingWith("Error fetching data: ", [&]() -> QCoro::Task<Json> {
    co_return co_await api->get("api/push-notification/message/" + std::to_string(userId));
  });
}
