/*
 * Parses the current-user reply and writes it back as JSON for logs. The outermost parser checks
 * the shape of the body, then passes its "data" object down to the user and gaming profile
 * parsers.
 */
#include "app/model/update_user_response.h"

using namespace json_read;

PlayTesterDetails PlayTesterDetails::fromJson(const Json& json) {
  requireObject(json, "PlayTesterDetails");
  PlayTesterDetails d;
  d.comfortableWithEnglish = optionalBool(json, "comfortable_with_english");
  d.hoursPerWeek = requireInt(json, "hours_per_week");
  d.playMoneyGames = requireBool(json, "play_money_games");
  d.rmgGamesPlayed = stringList(json, "rmg_games_played", /*required=*/true);
  d.web3GamesPlayed = requireString(json, "web3_games_played");
  return d;
}

Json PlayTesterDetails::toJson() const {
  Json j = Json::object();
  // A missing answer is written as an explicit null, so the key is present in the output either
  // way.
  j["comfortable_with_english"] = orNull(comfortableWithEnglish);
  j["hours_per_week"] = hoursPerWeek;
  j["play_money_games"] = playMoneyGames;
  j["rmg_games_played"] = rmgGamesPlayed;
  j["web3_games_played"] = web3GamesPlayed;
  return j;
}

ResponseCurrentUser ResponseCurrentUser::fromJson(const Json& json) {
  requireObject(json, "ResponseCurrentUser");
  ResponseCurrentUser r;
  r.user = User::fromJson(requireObjectField(json, "user"));
  r.playtesterDetails = PlayTesterDetails::fromJson(requireObjectField(json, "playtester_details"));
  return r;
}

Json ResponseCurrentUser::toJson() const {
  Json j = Json::object();
  j["user"] = user.toJson();
  j["playtester_details"] = playtesterDetails.toJson();
  return j;
}

UserResponseModel UserResponseModel::fromJson(const Json& body) {
  const Json* data = field(body, "data");
  const Json* user = data ? field(*data, "user") : nullptr;
  const Json* details = data ? field(*data, "playtester_details") : nullptr;
  // Tests run left to right, so no null pointer is dereferenced. Checking all three objects here
  // gives one common error for a wrong shape; a bad field inside them still throws from its own
  // parser below.
  if (!data || !data->is_object() || !user || !user->is_object() || !details || !details->is_object())
    throw ModelParseError("Invalid current user response");
  UserResponseModel m;
  m.currentUser = ResponseCurrentUser::fromJson(*data);
  return m;
}

Json UserResponseModel::toJson() const { return Json{{"current_user", currentUser.toJson()}}; }
