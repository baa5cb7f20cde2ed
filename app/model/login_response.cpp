/*
 * Parses the login result into a user, two tokens and an optional join result, and writes the user
 * back in the form the local store keeps. Parsing is all or nothing: a bad value in the user, the
 * tokens or the join result throws and yields no partial login. The date of birth goes through a
 * pair of converters that both use 0 for no date, so a missing date stays missing when the stored
 * user is read again.
 */
#include "app/model/login_response.h"

#include <cmath>

using namespace json_read;

GamesPlayedItem GamesPlayedItem::fromJson(const Json& json) {
  requireObject(json, "GamesPlayedItem");
  GamesPlayedItem g;
  g.id = requireInt(json, "id");
  g.name = cutShown(requireString(json, "name"));
  return g;
}

Json GamesPlayedItem::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  return j;
}

std::optional<QDateTime> User::dobFromEpochSeconds(int64_t seconds) {
  // Checked before multiplying so that the millisecond value cannot overflow.
  if (seconds > kMaxDobSeconds || seconds < -kMaxDobSeconds)
    throw JsonFormatError("\"dob\": value out of range: " + std::to_string(seconds));
  if (seconds == 0) return std::nullopt;
  // The largest accepted value gives 8.64e15 ms, far inside 64 bits. The result is in the
  // machine's time zone, so the calendar day it shows depends on that zone.
  return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::LocalTime);
}

int64_t User::dobToEpochSeconds(const std::optional<QDateTime>& dob) {
  // An invalid date is written like no date at all.
  if (!dob || !dob->isValid()) return 0;
  const qint64 ms = dob->toMSecsSinceEpoch();
  // Floor division: -1 ms is second -1, not 0.
  qint64 s = ms / 1000;
  // Integer division rounds toward zero, so a negative value with a remainder goes one lower:
  // -1500 ms gives -1 and then -2, while -2000 ms has no remainder and stays at -2.
  if (ms % 1000 != 0 && ms < 0) --s;
  return s;
}

User User::fromJson(const Json& json) {
  requireObject(json, "User");
  User u;
  u.id = requireInt(json, "id");
  u.email = cutShown(optionalString(json, "email"));
  u.isAdmin = requireBool(json, "is_admin");
  u.status = optionalString(json, "status");
  u.avatar = boundedAddress(optionalString(json, "avatar"));
  u.username = cutShown(optionalString(json, "username"));
  u.isGamer = optionalBool(json, "is_gamer");
  u.gender = cutShown(optionalString(json, "gender"));
  u.country = cutShown(optionalString(json, "country"));
  u.state = cutShown(optionalString(json, "state"));
  // The key is required even for a user without a date, who is sent as 0; a missing key throws.
  u.dob = dobFromEpochSeconds(requireInt(json, "dob"));
  u.discordUsername = cutShown(optionalString(json, "discord_username"));
  u.genresPlayed = cutShown(stringList(json, "genres_played"));
  u.devicesUsed = cutShown(stringList(json, "devices_used"));
  u.hoursPerWeek = optionalInt(json, "hours_per_week");
  u.profileName = cutShown(optionalString(json, "profile_name"));
  u.manuallyAdded = optionalBool(json, "manually_added");
  u.hasGenresUpdated = optionalBool(json, "has_genres_updated");
  u.hasGamesPlayedUpdated = optionalBool(json, "has_games_played_updated");
  u.genresCount = optionalInt(json, "genres_count");
  u.gamesPlayedCount = optionalInt(json, "games_played_count");
  u.onboardingStep = optionalString(json, "onboarding_step");
  u.gamesPlayedList = objectList<GamesPlayedItem>(json, "games_played_list", &GamesPlayedItem::fromJson);
  u.coreGenres = intList(json, "core_genres");
  u.subGenres = intList(json, "sub_genres");
  return u;
}

Json User::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["email"] = orNull(email);
  j["is_admin"] = isAdmin;
  j["status"] = orNull(status);
  j["avatar"] = orNull(avatar);
  j["username"] = orNull(username);
  j["is_gamer"] = orNull(isGamer);
  j["gender"] = orNull(gender);
  j["country"] = orNull(country);
  j["state"] = orNull(state);
  // Always a number, never null, because fromJson requires an integer here.
  j["dob"] = dobToEpochSeconds(dob);
  j["discord_username"] = orNull(discordUsername);
  j["genres_played"] = genresPlayed;
  j["devices_used"] = devicesUsed;
  j["hours_per_week"] = orNull(hoursPerWeek);
  j["profile_name"] = orNull(profileName);
  j["manually_added"] = orNull(manuallyAdded);
  j["has_genres_updated"] = orNull(hasGenresUpdated);
  j["has_games_played_updated"] = orNull(hasGamesPlayedUpdated);
  j["genres_count"] = orNull(genresCount);
  j["games_played_count"] = orNull(gamesPlayedCount);
  j["onboarding_step"] = orNull(onboardingStep);
  Json games = Json::array();
  for (const auto& g : gamesPlayedList) games.push_back(g.toJson());
  j["games_played_list"] = std::move(games);
  j["core_genres"] = coreGenres;
  j["sub_genres"] = subGenres;
  return j;
}

LoginResponse LoginResponse::fromJson(const Json& body) {
  requireObject(body, "LoginResponse");
  const Json& data = requireObjectField(body, "data");
  LoginResponse r;
  r.user = User::fromJson(requireObjectField(data, "user"));
  r.token = requireString(data, "token");
  r.refreshToken = requireString(data, "refreshToken");
  // The embedded result has its own "data" level and goes through the same parser as the join
  // call's body. When it is missing or null the member stays empty.
  if (const Json* join = optionalObject(data, "join_company_response"))
    r.joinCompanyResponse = PlaytestAssignResponse::fromJson(*join);
  return r;
}

// The inner pair starts with a text, so the braces build an object with one member, not a list.
Json OnResponseCurrentUser::toJson() const { return Json{{"user", user.toJson()}}; }
