#pragma once

// One entry of the notification history (the list body is a JSON array of these).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/json_read.h"

struct ExtraData {
  Json type = "";  // any JSON value, unconverted
  std::optional<int64_t> id = 0;
  std::optional<std::string> icon = "";
  std::optional<std::string> gameName = "";
  Json startTime = "";  // any JSON value, unconverted
  std::optional<int64_t> numberOfDays = 0;
  std::optional<int64_t> runningSession = 0;  // wire key "running_session"
  std::vector<int64_t> userIds;

  // An empty (or null) object gives the defaults above; any other object is read key by key,
  // missing keys giving null.
  static ExtraData fromJson(const Json& json);
  bool operator==(const ExtraData&) const = default;
};

struct NotificationResponse {
  int64_t id = 0;
  std::string title;
  std::string message;
  std::optional<std::string> icon;
  std::optional<ExtraData> extraData;
  int64_t notificationType = 0;
  std::string priority;
  std::optional<int64_t> notifLogId;
  std::optional<int64_t> status;
  std::optional<std::string> seenAt;
  std::string createdAt;

  static NotificationResponse fromJson(const Json& json);
  bool operator==(const NotificationResponse&) const = default;
};
