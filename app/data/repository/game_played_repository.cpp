/*
 * Searches the game catalogue and sends the tester's played games. Both calls run inside
 * failingAsServerError, including the reading of the answer, so a malformed answer takes the same
 * error path as a failed request.
 */
#include "app/data/repository/game_played_repository.h"

#include "app/data/repository/repository_support.h"
#include "app/utils/json_read.h"

using Json = nlohmann::ordered_json;

QCoro::Task<PopularGamesResponse> GamePlayedRepositoryImpl::fetchPopularGames(
    std::optional<std::vector<int64_t>> genreIds, std::optional<std::string> name) {
  auto api = api_;
  QueryParams query = {{"page", "1"}, {"limit", std::to_string(kPageSize)}};
  if (name && !name->empty()) query.emplace_back("name", *name);
  if (genreIds && !genreIds->empty()) {
    std::string joined;
    // The comma goes before every id but the first: 3, 7, 12 gives "3,7,12".
    for (size_t i = 0; i < genreIds->size(); ++i) joined += (i ? "," : "") + std::to_string((*genreIds)[i]);
    query.emplace_back("genres", joined);
  }
  // The query is moved out inside the lambda, so the request can run only once.
  co_return co_await repository::failingAsServerError([&]() -> QCoro::Task<PopularGamesResponse> {
    Json answer = co_await api->get("playtest/api/game/v1/games", std::move(query));
    co_return PopularGamesResponse::fromJson(json_read::requireObjectField(answer, "data"), kPageSize);
  });
}

QCoro::Task<Json> GamePlayedRepositoryImpl::updateSelectedGames(Json payload) {
  auto api = api_;
  co_return co_await repository::failingAsServerError([&]() -> QCoro::Task<Json> {
    co_return co_await api->put("playtest/api/user/games-played", std::move(payload));
  });
}
