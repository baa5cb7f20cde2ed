#include "app/model/notification_model.h"

#include "app/utils/logger.h"

using namespace json_read;

namespace {

// `text` cut after `maxChars` characters (never inside one), with "…" when anything was left out.
std::string cutText(const std::string& text, size_t maxChars) {
  if (text.size() <= maxChars) return text;  // no more bytes than characters allowed
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars++ == maxChars) return text.substr(0, i) + "\u2026";
  }
  return text;
}

std::optional<std::string> cutText(const std::optional<std::string>& text, size_t maxChars) {
  if (!text) return std::nullopt;
  return cutText(*text, maxChars);
}

}  // namespace

CustomData CustomData::fromJson(const Json& json) {
  auto& log = common_utils::logger();
  if (log.isEnabled(common_utils::LogLevel::debug)) {
    const Json* rs = field(json, "runnung_session");
    log.d("runnung_session : " + (rs ? bodyForLog(*rs) : std::string("null")) + " " + bodyForLog(json));
  }
  requireObject(json, "CustomData");
  CustomData c;
  c.reason = optionalString(json, "reason");
  c.type = requireInt(json, "type");
  c.gameName = optionalString(json, "gameName");
  c.icon = optionalString(json, "icon");
  c.sessionType = optionalString(json, "session_type");
  c.remainingTime = optionalString(json, "remaining_time");
  c.id = requireInt(json, "id");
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
  if (custom.is_discarded()) throw JsonFormatError("\"customData\": not a JSON text");
  if (!custom.is_object()) throw JsonTypeError("\"customData\": expected Map, got " + typeName(custom));
  n.customData = CustomData::fromJson(custom);
  n.body = requireString(json, "body");
  n.title = requireString(json, "title");
  n.message = optionalString(json, "message");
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

NotificationData NotificationData::cutForDisplay() const {
  NotificationData out = *this;
  CustomData& c = out.customData;
  c.reason = cutText(c.reason, kMaxTextChars);
  c.gameName = cutText(c.gameName, kMaxTextChars);
  c.sessionType = cutText(c.sessionType, kMaxTextChars);
  c.remainingTime = cutText(c.remainingTime, kMaxTextChars);
  // A cut address would lead somewhere else.
  if (c.icon && c.icon->size() > kMaxIconBytes) c.icon.reset();
  out.body = cutText(out.body, kMaxTextChars);
  out.title = cutText(out.title, kMaxTextChars);
  out.message = cutText(out.message, kMaxTextChars);
  return out;
}
