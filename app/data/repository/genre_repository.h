/*
 * Declares the genre calls as an abstract interface, with an implementation that sends them
 * through a shared ApiService. Callers can hold the interface and need not know about HTTP.
 */
#pragma once

#include <QCoroTask>
#include <memory>
#include <vector>

#include "app/data/remote/api_service.h"
#include "app/model/genre.h"

// The genre tree and the tester's chosen genres. Failures are ServerException.
class GenreRepository {
 public:
  virtual ~GenreRepository() = default;
  virtual QCoro::Task<std::vector<Genre>> fetchGenres() = 0;
  // payload: {"genresList", "isOnboarding"}.
  virtual QCoro::Task<nlohmann::ordered_json> updateGenre(nlohmann::ordered_json payload) = 0;
};

class GenreRepositoryImpl : public GenreRepository {
 public:
  explicit GenreRepositoryImpl(std::shared_ptr<ApiService> api) : api_(std::move(api)) {}
  QCoro::Task<std::vector<Genre>> fetchGenres() override;
  QCoro::Task<nlohmann::ordered_json> updateGenre(nlohmann::ordered_json payload) override;

 private:
  // Shared ownership lets a running call keep its own copy after the repository is gone.
  std::shared_ptr<ApiService> api_;
};
