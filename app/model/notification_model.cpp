/*
 * Unpacks a notification whose "customData" is JSON packed as text inside the outer JSON. The
 * outer parser parses that text a second time, hands the object to the inner parser and then reads
 * the texts to show. Writing packs the inner object into text again, so fromJson can read the
 * result.
 */
#include "app/model/notification_model.h"

#include "app/utils/logger.h"

using namespace json_read;

CustomData CustomData::fromJson(const Json& json) {
  auto& log = common_utils::logger();
  // The level is asked first to spare building the log texts when debug is off. Logging precedes
  // the checks, so a body they refuse can still be seen.
  if (log.isEnabled(common_utils::LogLevel::debug)) {
    const Json* rs = field(json, "runnung_session");
    log.d("runnung_session : " + (rs ? bodyForLog(*rs) : std::string("null")) + " " + bodyForLog(json));
  }
  requireObject(json, "CustomData");
  CustomData c;
  c.reason = cutShown(optionalString(json, "reason"));
  c.type = requireInt(json, "type");
  c.gameName = cutShown(optionalString(json, "gameName"));
  // A cut address would lead somewhere else: a longer one shows no picture.
  c.icon = boundedAddress(optionalString(json, "icon"));
  c.sessionType = cutShown(optionalString(json, "session_type"));
  c.remainingTime = cutShown(optionalString(json, "remaining_time"));
  c.id = requireInt(json, "id");
  // The key has the same spelling in toJson; changing one side alone would lose the value on a
  // round trip.
  c.runningSession = optionalInt(json, "runnung_session");
  c.numberOfDays = optionalInt(json, "number_of_days");
  return c;
}

Json CustomData::toJson() const {
  Json j = Json::object();
  j["reason"] = orNull(reason);
  j["type"] = type;
  j["gameName"] = orNull(gameName);
  j["icon"] = orNull(icon);
  j["session_type"] = orNull(sessionType);
  j["remaining_time"] = orNull(remainingTime);
  j["id"] = id;
  j["runnung_session"] = orNull(runningSession);
  j["number_of_days"] = orNull(numberOfDays);
  return j;
}

NotificationData NotificationData::fromJson(const Json& json) {
  requireObject(json, "NotificationData");
  NotificationData n;
  const std::string text = requireString(json, "customData");
  Json custom = json_read::parse(text, /*allowExceptions=*/false);
  // Broken text is a format error; valid JSON of another kind, such as 5, is a type error below.
  if (custom.is_discarded()) throw JsonFormatError("\"customData\": not a JSON text");
  if (!custom.is_object()) throw JsonTypeError("\"customData\": expected Map, got " + typeName(custom));
  n.customData = CustomData::fromJson(custom);
  n.body = cutShown(requireString(json, "body"));
  n.title = cutShown(requireString(json, "title"));
  n.message = cutShown(optionalString(json, "message"));
  return n;
}

Json NotificationData::toJson() const {
  Json j = Json::object();
  j["customData"] = dumpText(customData.toJson());
  j["body"] = body;
  j["title"] = title;
  j["message"] = orNull(message);
  return j;
}
