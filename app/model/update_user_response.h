#pragma once

// The body of the current-user call: the tester and their gaming profile.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/login_response.h"
#include "app/utils/json_read.h"

struct PlayTesterDetails {
  std::optional<bool> comfortableWithEnglish;
  int64_t hoursPerWeek = 0;
  bool playMoneyGames = false;
  std::vector<std::string> rmgGamesPlayed;
  std::string web3GamesPlayed;

  static PlayTesterDetails fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PlayTesterDetails&) const = default;
};

struct ResponseCurrentUser {
  User user;
  PlayTesterDetails playtesterDetails;

  // Parses the user first, then the gaming profile.
  static ResponseCurrentUser fromJson(const Json& json);
  Json toJson() const;  // {"user", "playtester_details"}
  bool operator==(const ResponseCurrentUser&) const = default;
};

struct UserResponseModel {
  ResponseCurrentUser currentUser;

  // Requires data, data.user and data.playtester_details to be objects, else throws
  // json_read::ModelParseError("Invalid current user response").
  static UserResponseModel fromJson(const Json& body);
  // {"current_user": ...}; for log lines only, nothing reads this form back.
  Json toJson() const;
  bool operator==(const UserResponseModel&) const = default;
};
