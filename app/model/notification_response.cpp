/*
 * Parses one entry of the notification history from its JSON form. The outer parser reads the
 * entry and hands a nested "extra_data" object to the other parser. Display texts go through
 * cutShown and picture addresses through boundedAddress on the way in.
 */
#include "app/model/notification_response.h"

using namespace json_read;

ExtraData ExtraData::fromJson(const Json& json) {
  // Tested before requireObject because null also means the defaults. {} gives id 0, while
  // {"type": 3} gives a null id.
  if (json.is_null() || (json.is_object() && json.empty())) return ExtraData{};
  requireObject(json, "ExtraData");
  ExtraData e;
  const Json* type = field(json, "type");
  e.type = type ? *type : Json();
  e.id = optionalInt(json, "id");
  e.icon = boundedAddress(optionalString(json, "icon"));
  e.gameName = cutShown(optionalString(json, "gameName"));
  const Json* start = field(json, "start_time");
  e.startTime = start ? *start : Json();
  e.numberOfDays = optionalInt(json, "number_of_days");
  e.runningSession = optionalInt(json, "running_session");
  e.userIds = intList(json, "userIds");
  return e;
}

NotificationResponse NotificationResponse::fromJson(const Json& json) {
  requireObject(json, "NotificationResponse");
  NotificationResponse n;
  n.id = requireInt(json, "id");
  n.title = cutShown(requireString(json, "title"));
  n.message = cutShown(requireString(json, "message"));
  n.icon = boundedAddress(optionalString(json, "icon"));
  // Without an "extra_data" object the field stays nullopt, which differs from an empty object:
  // that gives an ExtraData holding its defaults.
  if (const Json* extra = optionalObject(json, "extra_data")) n.extraData = ExtraData::fromJson(*extra);
  n.notificationType = requireInt(json, "notification_type");
  n.priority = requireString(json, "priority");
  n.notifLogId = optionalInt(json, "notif_log_id");
  n.status = optionalInt(json, "status");
  n.seenAt = optionalString(json, "seen_at");
  n.createdAt = requireString(json, "created_at");
  return n;
}
