#pragma once

// The day-by-day progress graph of one response.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/utils/json_read.h"

struct PlaytestDayData {
  std::optional<std::string> key;                   // the day's key; set only in the list form and placeholders
  std::optional<std::string> totalLength;           // seconds, as text
  std::optional<std::string> totalAcceptedLength;   // seconds, as text
  std::optional<std::string> totalDiscardedLength;  // seconds, as text
  std::optional<std::string> playtestSubmissionId;
  std::optional<std::string> requestType;
  std::optional<int64_t> duration;
  std::optional<bool> canMoveToSurvey;
  Json status;  // any JSON value, kept as received but a text cut for the screen ("To Do"); null when absent
  std::optional<std::string> rejectionReason;
  std::optional<int64_t> criteriaMetAt;  // epoch seconds
  // View flags set by the status screen on its own copies; no parser sets them.
  std::optional<bool> isNotApproved;
  std::optional<bool> isFullyDiscarded;
  std::optional<bool> isIncomplete;

  static PlaytestDayData fromJson(const Json& json);
  static PlaytestDayData fromMap(const std::string& key, const Json& json);
  Json toJson() const;  // the ten keys (neither the key nor the flags)
  bool operator==(const PlaytestDayData&) const = default;
};

struct PlaytestStatusResponse {
  std::optional<int64_t> ongoingDay;
  std::optional<int64_t> currentTimeInUtc;  // the service's clock, epoch seconds
  std::optional<std::string> status;
  std::optional<std::string> rejectionReason;
  // "day_wise" parsed twice, each into separate objects: the map (days without their key) and
  // the list (days carrying their key), both in the body's order; null when absent.
  std::optional<std::vector<std::pair<std::string, PlaytestDayData>>> dayWise;
  std::optional<std::vector<PlaytestDayData>> dayWiseList;

  static PlaytestStatusResponse fromJson(const Json& json);
  Json toJson() const;  // five keys, "day_wise" as the map
  bool operator==(const PlaytestStatusResponse&) const = default;
};
