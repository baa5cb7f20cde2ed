#pragma once

// The signed-in tester and the login result.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>

#include "app/model/invite_response.h"
#include "app/utils/json_read.h"

struct GamesPlayedItem {
  int64_t id = 0;
  std::string name;

  static GamesPlayedItem fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const GamesPlayedItem&) const = default;
};

// Read strictly: a missing required key or a value of the wrong type throws
// json_read::ModelParseError. The JSON form is stored locally and read back by fromJson.
struct User {
  // |dob| in seconds beyond this (the range of a date) is refused.
  static constexpr int64_t kMaxDobSeconds = 8'640'000'000'000;

  int64_t id = 0;
  std::optional<std::string> email;
  bool isAdmin = false;
  std::optional<std::string> status;
  std::optional<std::string> avatar;
  std::optional<std::string> username;
  std::optional<bool> isGamer;
  std::optional<std::string> gender;
  std::optional<std::string> country;
  std::optional<std::string> state;
  // A local date and time; "dob" 0 on the wire means none.
  std::optional<QDateTime> dob;
  std::optional<std::string> discordUsername;
  std::vector<std::string> genresPlayed;
  std::vector<std::string> devicesUsed;
  std::optional<int64_t> hoursPerWeek;
  std::optional<std::string> profileName;
  std::optional<bool> manuallyAdded;
  std::optional<bool> hasGenresUpdated;
  std::optional<bool> hasGamesPlayedUpdated;
  std::optional<int64_t> genresCount;
  std::optional<int64_t> gamesPlayedCount;
  std::optional<std::string> onboardingStep;
  std::vector<GamesPlayedItem> gamesPlayedList;
  std::vector<int64_t> coreGenres;
  std::vector<int64_t> subGenres;

  static User fromJson(const Json& json);
  // All 25 keys in wire order, nulls included; "dob" as whole epoch seconds, 0 for none.
  Json toJson() const;
  bool operator==(const User&) const = default;

  // "dob" seconds to the local date it stands for (0 gives none); throws JsonFormatError
  // beyond kMaxDobSeconds.
  static std::optional<QDateTime> dobFromEpochSeconds(int64_t seconds);
  // The floor of the date's milliseconds / 1000; 0 for none.
  static int64_t dobToEpochSeconds(const std::optional<QDateTime>& dob);
};

// The body of the login call; everything lies under "data".
struct LoginResponse {
  User user;
  std::string token;
  std::string refreshToken;
  std::optional<PlaytestAssignResponse> joinCompanyResponse;

  // Parses the user before the tokens, then the optional join result.
  static LoginResponse fromJson(const Json& body);
  bool operator==(const LoginResponse&) const = default;
};

// The wrapper in which the local store keeps the user: {"user": ...}. The store reads the
// "user" member back through User::fromJson.
struct OnResponseCurrentUser {
  User user;

  Json toJson() const;
  bool operator==(const OnResponseCurrentUser&) const = default;
};
