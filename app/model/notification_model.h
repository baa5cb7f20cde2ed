#pragma once

// A pushed notification. Its JSON form is stored (the last notification of each type) and is
// the payload of local notifications, so toJson and fromJson stay inverse.

#include <cstdint>
#include <optional>
#include <string>

#include "app/utils/json_read.h"

struct CustomData {
  std::optional<std::string> reason;
  int64_t type = 0;  // notification type code
  std::optional<std::string> gameName;
  std::optional<std::string> icon;
  std::optional<std::string> sessionType;
  std::optional<std::string> remainingTime;
  int64_t id = 0;                         // the playtest request the notification is about
  std::optional<int64_t> runningSession;  // wire key "runnung_session"
  std::optional<int64_t> numberOfDays;

  static CustomData fromJson(const Json& json);
  // Nine keys, nulls included, in wire order.
  Json toJson() const;
  bool operator==(const CustomData&) const = default;
};

struct NotificationData {
  CustomData customData;  // on the wire: a text holding the JSON object
  std::string body;
  std::string title;
  std::optional<std::string> message;

  // Throws json_read::ModelParseError when "customData" is not the JSON text of an object
  // with an integer "type" and "id", or "body"/"title" are missing. Every text comes out cut
  // for the screen (json_read::cutShown), and a picture address over kMaxIconBytes is dropped:
  // as the notification is stored and shown.
  static NotificationData fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const NotificationData&) const = default;

  // The longest picture address kept; a longer one is dropped (no picture is shown).
  static constexpr size_t kMaxIconBytes = json_read::kMaxAddressBytes;
};
