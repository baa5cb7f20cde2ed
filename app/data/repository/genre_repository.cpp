/*
 * Loads the genre tree and sends the tester's choice, with failures routed through
 * failingAsServerError.
 */
#include "app/data/repository/genre_repository.h"

#include "app/data/repository/repository_support.h"
#include "app/utils/json_read.h"

using Json = nlohmann::ordered_json;

QCoro::Task<std::vector<Genre>> GenreRepositoryImpl::fetchGenres() {
  auto api = api_;
  co_return co_await repository::failingAsServerError([&]() -> QCoro::Task<std::vector<Genre>> {
    Json answer = co_await api->get("playtest/api/taxonomy/genres");
    // A reference into answer, which must therefore stay alive until the list is built.
    const Json& data = json_read::requireObjectField(answer, "data");
    co_return json_read::objectList<Genre>(data, "genres", &Genre::fromJson, true);
  });
}

QCoro::Task<Json> GenreRepositoryImpl::updateGenre(Json payload) {
  auto api = api_;
  // The lambda moves from this frame's payload, so it may run only once.
  co_return co_await repository::failingAsServerError(
      [&]() -> QCoro::Task<Json> { co_return co_await api->put("playtest/api/user/genres", std::move(payload)); });
}
