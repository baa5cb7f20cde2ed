#include "app/data/repository/genre_repository.h"

#include "app/data/remote/server_exception.h"
#include "app/utils/json_read.h"

using Json = nlohmann::ordered_json;

QCoro::Task<std::vector<Genre>> GenreRepositoryImpl::fetchGenres() {
  auto api = api_;
  std::exception_ptr failure;
  try {
    Json answer = co_await api->get("playtest/api/taxonomy/genres");
    const Json& data = json_read::requireObjectField(answer, "data");
    co_return json_read::objectList<Genre>(data, "genres", &Genre::fromJson, true);
  } catch (...) {
    failure = std::current_exception();
  }
  throw ServerException::fromError(failure);
}

QCoro::Task<Json> GenreRepositoryImpl::updateGenre(Json payload) {
  auto api = api_;
  std::exception_ptr failure;
  try {
    co_return co_await api->put("playtest/api/user/genres", std::move(payload));
  } catch (...) {
    failure = std::current_exception();
  }
  throw ServerException::fromError(failure);
}
