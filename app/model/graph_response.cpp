/*
 * Turns the body of the progress graph into day records and back. The status response walks the
 * "day_wise" object and hands each member to the day parser, which reads the typed fields and cuts
 * texts for the screen. A value of the wrong kind inside one day makes the whole response fail. In
 * the written form a day's key appears as its member name in the map, not inside the day.
 */
#include "app/model/graph_response.h"

using namespace json_read;

namespace {

// A day's status as the service sent it, a text cut for the screen like every other text.
Json shownStatus(const Json& status) { return status.is_string() ? Json(cutShown(status.get<std::string>())) : status; }

}  // namespace

PlaytestDayData PlaytestDayData::fromJson(const Json& json) {
  requireObject(json, "PlaytestDayData");
  PlaytestDayData d;
  d.totalLength = cutShown(optionalString(json, "total_length"));
  d.totalAcceptedLength = cutShown(optionalString(json, "total_accepted_length"));
  d.totalDiscardedLength = cutShown(optionalString(json, "total_discarded_length"));
  d.playtestSubmissionId = cutShown(optionalString(json, "playtest_submission_id"));
  d.requestType = cutShown(optionalString(json, "request_type"));
  d.duration = optionalInt(json, "duration");
  d.canMoveToSurvey = optionalBool(json, "can_move_to_survey");
  // A missing "status" and an explicit null both end as JSON null, so toJson writes null for
  // either.
  const Json* status = field(json, "status");
  d.status = status ? shownStatus(*status) : Json();
  d.rejectionReason = cutShown(optionalString(json, "rejection_reason"));
  d.criteriaMetAt = optionalInt(json, "criteria_met_at");
  return d;
}

PlaytestDayData PlaytestDayData::fromMap(const std::string& key, const Json& json) {
  PlaytestDayData d = fromJson(json);
  d.key = key;
  return d;
}

Json PlaytestDayData::toJson() const {
  Json j = Json::object();
  j["total_length"] = orNull(totalLength);
  j["total_accepted_length"] = orNull(totalAcceptedLength);
  j["total_discarded_length"] = orNull(totalDiscardedLength);
  j["playtest_submission_id"] = orNull(playtestSubmissionId);
  j["request_type"] = orNull(requestType);
  j["duration"] = orNull(duration);
  j["can_move_to_survey"] = orNull(canMoveToSurvey);
  j["status"] = status;
  j["rejection_reason"] = orNull(rejectionReason);
  j["criteria_met_at"] = orNull(criteriaMetAt);
  return j;
}

PlaytestStatusResponse PlaytestStatusResponse::fromJson(const Json& json) {
  requireObject(json, "PlaytestStatusResponse");
  PlaytestStatusResponse r;
  r.ongoingDay = optionalInt(json, "ongoing_day");
  r.currentTimeInUtc = optionalInt(json, "current_time_in_utc");
  r.status = cutShown(optionalString(json, "status"));
  r.rejectionReason = cutShown(optionalString(json, "rejection_reason"));
  // Without "day_wise" both day containers stay null; an empty object makes both present but
  // empty, and toJson then writes an empty object, not null.
  if (const Json* days = optionalObject(json, "day_wise")) {
    r.dayWise.emplace();
    for (auto it = days->begin(); it != days->end(); ++it) {
      // Checked here so that the error names the day at fault.
      if (!it->is_object()) throw JsonTypeError("\"day_wise\"." + it.key() + ": expected Map, got " + typeName(*it));
      r.dayWise->emplace_back(it.key(), PlaytestDayData::fromJson(*it));
    }
    // Needs no type check of its own: the loop above has already thrown if any day is not an
    // object.
    r.dayWiseList.emplace();
    for (auto it = days->begin(); it != days->end(); ++it)
      r.dayWiseList->push_back(PlaytestDayData::fromMap(it.key(), *it));
  }
  return r;
}

Json PlaytestStatusResponse::toJson() const {
  Json j = Json::object();
  j["ongoing_day"] = orNull(ongoingDay);
  j["current_time_in_utc"] = orNull(currentTimeInUtc);
  j["status"] = orNull(status);
  j["rejection_reason"] = orNull(rejectionReason);
  if (dayWise) {
    Json days = Json::object();
    // Written from the map form alone; a change made to dayWiseList does not reach the output.
    for (const auto& [key, day] : *dayWise) days[key] = day.toJson();
    j["day_wise"] = std::move(days);
  } else {
    j["day_wise"] = nullptr;
  }
  return j;
}
