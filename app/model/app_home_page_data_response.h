#pragma once

// The home dashboard. These models never fail on a value: anything becomes a usable number,
// text or list (json_read::looseInt, looseText, looseStringList).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/json_read.h"

struct PlaytestedGameSummary {
  std::optional<int64_t> id;  // null when missing or null, else looseInt
  std::optional<std::string> name;
  std::optional<std::string> image;

  static PlaytestedGameSummary fromJson(const Json& json);
  // Not a list: []. A list: its object elements parsed, others skipped.
  static std::vector<PlaytestedGameSummary> listFromJson(const Json& value);
  Json toJson() const;  // non-null fields only
  bool operator==(const PlaytestedGameSummary&) const = default;
};

struct InProgressPlaytestRequest {
  std::optional<std::string> gameName;
  std::optional<std::string> gameImage;
  std::optional<std::string> message;
  std::optional<int64_t> requestId;

  static InProgressPlaytestRequest fromJson(const Json& json);
  static std::vector<InProgressPlaytestRequest> listFromJson(const Json& value);
  Json toJson() const;  // non-null fields only
  bool operator==(const InProgressPlaytestRequest&) const = default;
};

struct GamesPlaytestedByPlatform {
  std::vector<PlaytestedGameSummary> android;
  std::vector<PlaytestedGameSummary> ios;
  std::vector<PlaytestedGameSummary> pc;

  static GamesPlaytestedByPlatform fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const GamesPlaytestedByPlatform&) const = default;
};

struct AppHomePageData {
  int64_t totalGamesPlaytested = 0;
  std::optional<std::string> mostPlayedGenre;
  std::vector<std::string> uniqueGenresPlayed;
  int64_t totalDurationPlayed = 0;    // seconds
  int64_t averageDurationPlayed = 0;  // seconds
  int64_t inProgressPlaytestRequestsCount = 0;
  std::vector<InProgressPlaytestRequest> inProgressPlaytestRequests;
  GamesPlaytestedByPlatform gamesPlaytested;

  static AppHomePageData fromJson(const Json& json);
  Json toJson() const;  // eight keys, "most_played_genre" only when not null
  bool operator==(const AppHomePageData&) const = default;
};

struct AppHomePageDataResponse {
  bool success = false;  // true only for the boolean true
  std::optional<std::string> message;
  std::optional<AppHomePageData> data;

  static AppHomePageDataResponse fromJson(const Json& json);
  Json toJson() const;  // "success" always, the others when not null
  bool operator==(const AppHomePageDataResponse&) const = default;
};
