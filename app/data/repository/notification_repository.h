#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <string>

#include "app/data/remote/api_service.h"
#include "app/data/repository/repository_support.h"

class DeviceInfoService;

// This PC's push registration and the tester's notifications.
class NotificationRepository {
 public:
  virtual ~NotificationRepository() = default;
  virtual QCoro::Task<nlohmann::ordered_json> registerToken(int64_t userId, std::string deviceToken) = 0;
  virtual QCoro::Task<nlohmann::ordered_json> unRegisterToken(std::string deviceToken) = 0;
  virtual QCoro::Task<nlohmann::ordered_json> getNotifications(int64_t userId) = 0;
};

class NotificationRepositoryImpl : public NotificationRepository {
 public:
  // `deviceInfo` gives the device id a registration sends.
  NotificationRepositoryImpl(std::shared_ptr<ApiService> api, DeviceInfoService& deviceInfo,
                             repository::Sleeper sleep = repository::realSleeper())
      : api_(std::move(api)), deviceInfo_(deviceInfo), sleep_(std::move(sleep)) {}

  // Up to three attempts, 1 s and then 2 s apart; stores the returned device token.
  QCoro::Task<nlohmann::ordered_json> registerToken(int64_t userId, std::string deviceToken) override;
  QCoro::Task<nlohmann::ordered_json> unRegisterToken(std::string deviceToken) override;
  QCoro::Task<nlohmann::ordered_json> getNotifications(int64_t userId) override;

  static constexpr int kAttempts = 3;

 private:
  std::shared_ptr<ApiService> api_;
  DeviceInfoService& deviceInfo_;
  repository::Sleeper sleep_;
};
