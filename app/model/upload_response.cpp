/*
 * Converts the per-day recordings of a response between JSON and typed values. The response walks
 * the body's keys, each day's data parses its list, and each submission parses its own fields;
 * toJson goes down the same way.
 */
#include "app/model/upload_response.h"

#include "app/utils/iso_date.h"

using namespace json_read;

Submission Submission::fromJson(const Json& json) {
  requireObject(json, "Submission");
  Submission s;
  s.videoStub = optionalString(json, "video_stub");
  s.videoDuration = optionalInt(json, "video_duration");
  s.recordingStarttimeS = optionalInt(json, "recording_starttime_s");
  s.uploadStartedAtEpoch = optionalInt(json, "upload_started_at_epoch");
  s.submissionDiscarded = optionalBool(json, "submission_discarded");
  s.status = optionalInt(json, "status");
  s.id = optionalInt(json, "id");
  // A missing date leaves createdAt empty, but a date that is present and unparsable throws and
  // ends the whole parse.
  if (auto created = optionalString(json, "created_at")) {
    s.createdAt = iso_date::parse(*created);
    if (!s.createdAt) throw JsonFormatError("\"created_at\": invalid date format: " + *created);
  }
  return s;
}

Json Submission::toJson() const {
  Json j = Json::object();
  j["video_stub"] = orNull(videoStub);
  j["video_duration"] = orNull(videoDuration);
  j["recording_starttime_s"] = orNull(recordingStarttimeS);
  j["upload_started_at_epoch"] = orNull(uploadStartedAtEpoch);
  j["submission_discarded"] = orNull(submissionDiscarded);
  j["status"] = orNull(status);
  j["id"] = orNull(id);
  // Both arms are spelled as Json because the conditional needs one common type; the empty Json is
  // null.
  j["created_at"] = createdAt ? Json(iso_date::format(*createdAt)) : Json();
  return j;
}

SurveyData SurveyData::fromJson(const Json& json) {
  requireObject(json, "SurveyData");
  SurveyData d;
  d.surveySubmissionId = optionalString(json, "survey_submission_id");
  d.submissions = objectList<Submission>(json, "submissions", &Submission::fromJson);
  return d;
}

Json SurveyData::toJson() const {
  Json list = Json::array();
  for (const auto& s : submissions) list.push_back(s.toJson());
  Json j = Json::object();
  j["survey_submission_id"] = orNull(surveySubmissionId);
  j["submissions"] = std::move(list);
  return j;
}

SurveyResponse SurveyResponse::fromJson(const Json& json) {
  requireObject(json, "SurveyResponse");
  SurveyResponse r;
  // Keys are not compared with a list of known days, so any top-level key whose value is not an
  // object makes the parse throw.
  for (auto it = json.begin(); it != json.end(); ++it) {
    if (!it->is_object()) throw JsonTypeError("\"" + it.key() + "\": expected Map, got " + typeName(*it));
    r.dataByDay.emplace_back(it.key(), SurveyData::fromJson(*it));
  }
  return r;
}

Json SurveyResponse::toJson() const {
  Json j = Json::object();
  // Should dataByDay hold a key twice, the later entry overwrites the earlier one here, whereas
  // day() returns the first.
  for (const auto& [key, data] : dataByDay) j[key] = data.toJson();
  return j;
}

// The pointer refers into dataByDay and is valid until that vector changes or the response is
// destroyed.
const SurveyData* SurveyResponse::day(const std::string& key) const {
  for (const auto& [k, data] : dataByDay)
    if (k == key) return &data;
  return nullptr;
}
