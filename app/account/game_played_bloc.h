#pragma once

// The played-games picker's state holder: the popular games (filtered by the chosen genres), a
// debounced search by name, the tester's choice and the update that sends it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/account_services.h"
#include "app/common/bloc.h"
#include "app/data/remote/server_exception.h"
#include "app/data/repository/game_played_repository.h"
#include "app/model/game.h"
#include "app/utils/clock.h"

namespace account {

struct GamePlayedState {
  std::vector<Game> filteredGames;
  std::vector<Game> selectedGames;   // in the order chosen
  Result updating = Result::none;    // a search or the update
  bool isLoading = false;            // the popular-games load
  std::optional<bool> isSearching;   // absent unless given
  std::optional<std::string> error;  // absent unless given

  GamePlayedState copyWith(std::optional<std::vector<Game>> filteredGames = {},
                           std::optional<std::vector<Game>> selectedGames = {}, std::optional<Result> updating = {},
                           std::optional<bool> isLoading = {}, std::optional<bool> isSearching = {},
                           std::optional<std::string> error = {}) const;
  bool isChosen(const std::string& id) const;
};

// The update's body: {"gamesPlayed": [ids as text], "isOnboarding", "platform": "PC"}.
nlohmann::ordered_json gamesUpdateBody(const std::vector<Game>& selected, bool isEdit);

struct FetchPopularGames {
  std::optional<std::vector<int64_t>> genreSubGenreIds;
};
struct LoadSavedSelectedGames {};
struct SearchGames {
  std::string query;
  std::optional<std::vector<int64_t>> genreSubGenreIds;
  bool isEdit = false;
};
struct SelectGame {
  Game game;
};
struct RemoveSelectedGame {
  std::string id;
};
struct UpdateGames {
  bool isEdit = false;
};

class GamePlayedBloc : public Bloc<GamePlayedState> {
 public:
  static constexpr std::chrono::milliseconds kSearchDebounce{400};
  struct Deps {
    std::shared_ptr<GamePlayedRepository> repository;  // GamePlayedRepositoryImpl over a fresh REST client when null
    Clock* clock = nullptr;                            // the system clock when null
  };
  GamePlayedBloc(AccountServices services, Deps deps, QObject* parent = nullptr);

 private:
  // A search that has waited out the debounce; a newer one abandons it.
  struct RunSearch {
    SearchGames search;
  };
  AccountServices services_;
  Deps deps_;
  std::unique_ptr<Clock::Timer> debounce_;
};

}  // namespace account
