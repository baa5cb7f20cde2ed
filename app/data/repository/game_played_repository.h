#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/remote/api_service.h"
#include "app/model/game.h"

// The game catalogue search and the tester's played games. Failures are ServerException.
class GamePlayedRepository {
 public:
  virtual ~GamePlayedRepository() = default;
  // The first page of ten; "name" only when not empty, "genres" (joined by ",") only when
  // ids are given.
  virtual QCoro::Task<PopularGamesResponse> fetchPopularGames(std::optional<std::vector<int64_t>> genreIds,
                                                              std::optional<std::string> name = std::nullopt) = 0;
  // payload: {"gamesPlayed", "isOnboarding", "platform"}.
  virtual QCoro::Task<nlohmann::ordered_json> updateSelectedGames(nlohmann::ordered_json payload) = 0;
};

class GamePlayedRepositoryImpl : public GamePlayedRepository {
 public:
  // The games a page is asked for, and the most of an answer that is read.
  static constexpr size_t kPageSize = 10;
  explicit GamePlayedRepositoryImpl(std::shared_ptr<ApiService> api) : api_(std::move(api)) {}
  QCoro::Task<PopularGamesResponse> fetchPopularGames(std::optional<std::vector<int64_t>> genreIds,
                                                      std::optional<std::string> name = std::nullopt) override;
  QCoro::Task<nlohmann::ordered_json> updateSelectedGames(nlohmann::ordered_json payload) override;

 private:
  std::shared_ptr<ApiService> api_;
};
