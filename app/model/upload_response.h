#pragma once

// The recordings submitted per day (or session) of a response.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDateTime>

#include "app/utils/json_read.h"

struct Submission {
  std::optional<std::string> videoStub;  // storage key of the recording
  std::optional<int64_t> videoDuration;
  std::optional<int64_t> recordingStarttimeS;   // epoch seconds
  std::optional<int64_t> uploadStartedAtEpoch;  // epoch seconds
  std::optional<bool> submissionDiscarded;
  std::optional<int64_t> status;
  std::optional<int64_t> id;
  std::optional<QDateTime> createdAt;  // from ISO-8601; an unparsable text throws

  static Submission fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const Submission&) const = default;
};

struct SurveyData {
  std::optional<std::string> surveySubmissionId;
  std::vector<Submission> submissions;  // missing or null give []

  static SurveyData fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const SurveyData&) const = default;
};

// The whole body: every top-level key is a day ("1", "2", ...), in the body's order.
struct SurveyResponse {
  std::vector<std::pair<std::string, SurveyData>> dataByDay;

  static SurveyResponse fromJson(const Json& json);
  Json toJson() const;
  // The day's data, or nullptr.
  const SurveyData* day(const std::string& key) const;
  bool operator==(const SurveyResponse&) const = default;
};
