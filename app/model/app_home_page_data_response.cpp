/*
 * Converts the home dashboard answer between JSON and its structs. Reading starts at the response,
 * goes down to the page data and from there to the request list and the per-platform game lists;
 * each level picks its keys and hands the nested value on. List and platform values of the wrong
 * shape end up empty instead of stopping the parse. Writing walks the same tree through the toJson
 * methods, leaving out unset optional fields but keeping counters and lists even when they are
 * zero or empty.
 */
#include "app/model/app_home_page_data_response.h"

using namespace json_read;

namespace {

// Tests for absence before converting, so a missing id stays unset and can be told apart from an
// id of 0.
std::optional<int64_t> optionalLooseInt(const Json& json, std::string_view key) {
  const Json* v = field(json, key);
  if (isAbsent(v)) return std::nullopt;
  return looseInt(v);
}

// Only an unset value is left out; an empty text is still written.
void putIfSet(Json& j, const char* key, const std::optional<std::string>& v) {
  if (v) j[key] = *v;
}
void putIfSet(Json& j, const char* key, const std::optional<int64_t>& v) {
  if (v) j[key] = *v;
}

// Keeps the order of the list: [{"id": 1}, 7, {"id": 2}] gives two elements, with ids 1 and 2.
template <class T>
std::vector<T> objectElements(const Json& value) {
  std::vector<T> out;
  if (!value.is_array()) return out;
  for (const Json& e : value)
    if (e.is_object()) out.push_back(T::fromJson(e));
  return out;
}

template <class T>
Json listToJson(const std::vector<T>& items) {
  // Starts as an array because a default Json is null, and an empty list must be written as [].
  Json a = Json::array();
  for (const auto& i : items) a.push_back(i.toJson());
  return a;
}

// The shared null is static, so the returned reference stays valid after the call. It lets
// listFromJson take a missing key like any other value that is not a list and return an empty one.
const Json& orNullJson(const Json* v) {
  static const Json null;
  return v ? *v : null;
}

}  // namespace

PlaytestedGameSummary PlaytestedGameSummary::fromJson(const Json& json) {
  PlaytestedGameSummary s;
  s.id = optionalLooseInt(json, "id");
  s.name = cutShown(looseText(field(json, "name")));
  s.image = boundedAddress(looseText(field(json, "image")));
  return s;
}

std::vector<PlaytestedGameSummary> PlaytestedGameSummary::listFromJson(const Json& value) {
  return objectElements<PlaytestedGameSummary>(value);
}

Json PlaytestedGameSummary::toJson() const {
  Json j = Json::object();
  putIfSet(j, "id", id);
  putIfSet(j, "name", name);
  putIfSet(j, "image", image);
  return j;
}

InProgressPlaytestRequest InProgressPlaytestRequest::fromJson(const Json& json) {
  InProgressPlaytestRequest r;
  r.gameName = cutShown(looseText(field(json, "game_name")));
  r.gameImage = looseText(field(json, "game_image"));
  r.message = cutShown(looseText(field(json, "message")));
  r.requestId = optionalLooseInt(json, "request_id");
  return r;
}

std::vector<InProgressPlaytestRequest> InProgressPlaytestRequest::listFromJson(const Json& value) {
  return objectElements<InProgressPlaytestRequest>(value);
}

Json InProgressPlaytestRequest::toJson() const {
  Json j = Json::object();
  putIfSet(j, "game_name", gameName);
  putIfSet(j, "game_image", gameImage);
  putIfSet(j, "message", message);
  putIfSet(j, "request_id", requestId);
  return j;
}

GamesPlaytestedByPlatform GamesPlaytestedByPlatform::fromJson(const Json& json) {
  GamesPlaytestedByPlatform g;
  g.android = PlaytestedGameSummary::listFromJson(orNullJson(field(json, "android")));
  g.ios = PlaytestedGameSummary::listFromJson(orNullJson(field(json, "ios")));
  g.pc = PlaytestedGameSummary::listFromJson(orNullJson(field(json, "pc")));
  return g;
}

Json GamesPlaytestedByPlatform::toJson() const {
  Json j = Json::object();
  j["android"] = listToJson(android);
  j["ios"] = listToJson(ios);
  j["pc"] = listToJson(pc);
  return j;
}

// The totals and the request count are read from their own keys, not worked out from the lists, so
// they need not agree with the list sizes.
AppHomePageData AppHomePageData::fromJson(const Json& json) {
  AppHomePageData d;
  d.totalGamesPlaytested = looseInt(field(json, "total_games_playtested"));
  d.mostPlayedGenre = cutShown(looseText(field(json, "most_played_genre")));
  d.uniqueGenresPlayed = looseStringList(field(json, "unique_genres_played"));
  d.totalDurationPlayed = looseInt(field(json, "total_duration_played"));
  d.averageDurationPlayed = looseInt(field(json, "average_duration_played"));
  d.inProgressPlaytestRequestsCount = looseInt(field(json, "in_progress_playtest_requests_count"));
  d.inProgressPlaytestRequests =
      InProgressPlaytestRequest::listFromJson(orNullJson(field(json, "in_progress_playtest_requests")));
  const Json* games = field(json, "games_playtested");
  // The conditional yields a temporary that lives until the end of the statement, long enough
  // because fromJson returns its result by value.
  d.gamesPlaytested = GamesPlaytestedByPlatform::fromJson(games && games->is_object() ? *games : Json::object());
  return d;
}

Json AppHomePageData::toJson() const {
  Json j = Json::object();
  j["total_games_playtested"] = totalGamesPlaytested;
  putIfSet(j, "most_played_genre", mostPlayedGenre);
  j["unique_genres_played"] = uniqueGenresPlayed;
  j["total_duration_played"] = totalDurationPlayed;
  j["average_duration_played"] = averageDurationPlayed;
  j["in_progress_playtest_requests_count"] = inProgressPlaytestRequestsCount;
  j["in_progress_playtest_requests"] = listToJson(inProgressPlaytestRequests);
  j["games_playtested"] = gamesPlaytested.toJson();
  return j;
}

AppHomePageDataResponse AppHomePageDataResponse::fromJson(const Json& json) {
  AppHomePageDataResponse r;
  const Json* success = field(json, "success");
  // The type is tested before get<bool>(), which throws on other types; 1 or "true" therefore
  // gives false.
  r.success = success && success->is_boolean() && success->get<bool>();
  r.message = cutShown(looseText(field(json, "message")));
  const Json* data = field(json, "data");
  // Anything but an object leaves data unset, while an empty object gives page data with its
  // defaults.
  if (data && data->is_object()) r.data = AppHomePageData::fromJson(*data);
  return r;
}

Json AppHomePageDataResponse::toJson() const {
  Json j = Json::object();
  j["success"] = success;
  putIfSet(j, "message", message);
  if (data) j["data"] = data->toJson();
  return j;
}
