/*
 * Converts tasks between JSON and typed values in both directions, the list working through the
 * single task's methods. Dates pass through iso_date both ways.
 */
#include "app/model/task_response.h"

#include "app/utils/iso_date.h"

using namespace json_read;

Task Task::fromJson(const Json& json) {
  requireObject(json, "Task");
  Task t;
  t.id = requireInt(json, "id");
  t.isCompleted = requireBool(json, "is_completed");
  // The text is kept beside the parsed date so that the error can quote what came in.
  const std::string updated = requireString(json, "updated_at");
  auto parsed = iso_date::parse(updated);
  // One unparsable date throws out of the list parser too, so no shortened task list is returned.
  if (!parsed) throw JsonFormatError("\"updated_at\": invalid date format: " + updated);
  t.updatedAt = *parsed;
  t.taskTitle = cutShown(requireString(json, "task_title"));
  t.taskOrder = requireInt(json, "task_order");
  return t;
}

Json Task::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["is_completed"] = isCompleted;
  j["updated_at"] = iso_date::format(updatedAt);
  j["task_title"] = taskTitle;
  j["task_order"] = taskOrder;
  return j;
}

TaskResponse TaskResponse::fromJson(const Json& json) {
  requireObject(json, "TaskResponse");
  TaskResponse r;
  r.data = objectList<Task>(json, "data", &Task::fromJson, /*required=*/true);
  return r;
}

Json TaskResponse::toJson() const {
  Json list = Json::array();
  for (const auto& t : data) list.push_back(t.toJson());
  return Json{{"data", std::move(list)}};
}
