/*
 * Keeps two separate lists for choosing played games: the games on offer, replaced by a popular
 * fetch or a search, and the chosen games, which those replies leave alone. A typed query takes
 * two events: SearchGames only starts a timer, and when it fires RunSearch makes the request.
 * SelectGame, RemoveSelectedGame and LoadSavedSelectedGames change the chosen list, and
 * UpdateGames sends it as a whole. Searches and updates both report through updating; a search
 * that succeeds ends at none, an update at success.
 */
#include "app/account/game_played_bloc.h"

#include <algorithm>

#include "app/account/choose_game_genre_bloc.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/api_service.h"
#include "app/services/analytics_helper.h"

namespace account {

using Json = nlohmann::ordered_json;

GamePlayedState GamePlayedState::copyWith(std::optional<std::vector<Game>> filteredGames_,
                                          std::optional<std::vector<Game>> selectedGames_,
                                          std::optional<Result> updating_, std::optional<bool> isLoading_,
                                          std::optional<bool> isSearching_, std::optional<std::string> error_) const {
  GamePlayedState s = *this;
  bloc::assignIfSet(s.filteredGames, filteredGames_);
  bloc::assignIfSet(s.selectedGames, selectedGames_);
  bloc::assignIfSet(s.updating, updating_);
  bloc::assignIfSet(s.isLoading, isLoading_);
  // Assigned even when absent, unlike the fields above: the copy made for SelectGame has neither
  // isSearching nor error.
  s.isSearching = isSearching_;
  s.error = std::move(error_);
  return s;
}

bool GamePlayedState::isChosen(const std::string& id) const {
  return std::any_of(selectedGames.begin(), selectedGames.end(), [&](const Game& g) { return g.id == id; });
}

Json gamesUpdateBody(const std::vector<Game>& selected, bool isEdit) {
  Json ids = Json::array();
  // Ids keep the order of the selection: "12" then "40" with isEdit true gives gamesPlayed ["12",
  // "40"] and isOnboarding false.
  for (const Game& g : selected) ids.push_back(g.id);
  return Json{{"gamesPlayed", std::move(ids)}, {"isOnboarding", !isEdit}, {"platform", "PC"}};
}

namespace {

std::optional<std::vector<int64_t>> nonEmpty(const std::optional<std::vector<int64_t>>& ids) {
  // An empty list and a missing one are both passed on as absent.
  if (!ids || ids->empty()) return std::nullopt;
  return ids;
}

}  // namespace

GamePlayedBloc::GamePlayedBloc(AccountServices services, Deps deps, QObject* parent)
    : Bloc(GamePlayedState{}, parent), services_(std::move(services)), deps_(std::move(deps)) {
  if (!deps_.repository) deps_.repository = std::make_shared<GamePlayedRepositoryImpl>(services_.api());
  if (!deps_.clock) deps_.clock = &Clock::system();

  on<FetchPopularGames>([this](const FetchPopularGames& e, Emitter put) -> QCoro::Task<> {
    put(put.state().copyWith({}, {}, {}, true));
    auto repo = deps_.repository;
    try {
      std::optional<std::vector<int64_t>> ids = nonEmpty(e.genreSubGenreIds);
      PopularGamesResponse page = co_await put.guard(repo->fetchPopularGames(std::move(ids)));
      put(put.state().copyWith(std::move(page.items), {}, {}, false, false));
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& err) {
      // No list is given, so the games fetched earlier stay in the state beside the error.
      put(put.state().copyWith({}, {}, {}, false, false, std::string(err.what())));
    }
  });

  // Every keystroke restarts the quiet period; only a search that outlives it is sent.
  on<SearchGames>([this](const SearchGames& e, Emitter) -> QCoro::Task<> {
    SearchGames search = e;
    // The search is captured by value, since the timer fires after this handler has ended. It goes
    // back through add, so the request runs as an event of its own, under RunSearch's restartable
    // rule.
    debounce_ = deps_.clock->singleShot(kSearchDebounce, [this, search] { add(RunSearch{search}); });
    co_return;
  });

  on<RunSearch>(
      [this](const RunSearch& r, Emitter put) -> QCoro::Task<> {
        const SearchGames& e = r.search;
        put(put.state().copyWith({}, {}, Result::loading));
        if (e.query.size() > 1) {
          if (auto* a = services_.analytics) a->trackSearch("Game Search", profilePageName(e.isEdit), e.query);
        }
        // A cleared box still sends a request, with an empty name, but its result is marked as not
        // searching.
        const bool searching = !e.query.empty();
        auto repo = deps_.repository;
        try {
          std::optional<std::vector<int64_t>> ids = nonEmpty(e.genreSubGenreIds);
          std::optional<std::string> name = e.query;
          PopularGamesResponse page = co_await put.guard(repo->fetchPopularGames(std::move(ids), std::move(name)));
          put(put.state().copyWith(std::move(page.items), {}, Result::none, false, searching));
        } catch (const BlocClosed&) {
          throw;
        } catch (const std::exception& err) {
          put(put.state().copyWith({}, {}, Result::error, false, searching, std::string(err.what())));
        }
      },
      bloc::Transformer::restartable);

  on<SelectGame>([](const SelectGame& e, Emitter put) -> QCoro::Task<> {
    std::vector<Game> chosen = put.state().selectedGames;
    // The id alone decides: selecting a chosen game again removes it, so this event never adds an
    // id twice.
    if (put.state().isChosen(e.game.id)) {
      std::erase_if(chosen, [&](const Game& g) { return g.id == e.game.id; });
    } else {
      chosen.push_back(e.game);
    }
    put(put.state().copyWith({}, std::move(chosen)));
    co_return;
  });

  on<RemoveSelectedGame>([](const RemoveSelectedGame& e, Emitter put) -> QCoro::Task<> {
    std::vector<Game> chosen = put.state().selectedGames;
    std::erase_if(chosen, [&](const Game& g) { return g.id == e.id; });
    put(put.state().copyWith({}, std::move(chosen)));
    co_return;
  });

  on<LoadSavedSelectedGames>([this](const LoadSavedSelectedGames&, Emitter put) -> QCoro::Task<> {
    const std::optional<User> user = co_await put.guard(services_.prefs.getUser());
    std::vector<Game> chosen;
    // Saved ids are numbers and Game ids are text: 42 becomes "42" so that isChosen can match it.
    // Without a saved user the selection becomes empty.
    if (user) {
      for (const GamesPlayedItem& item : user->gamesPlayedList)
        chosen.push_back(Game{std::to_string(item.id), item.name});
    }
    put(put.state().copyWith({}, std::move(chosen)));
  });

  on<UpdateGames>([this](const UpdateGames& e, Emitter put) -> QCoro::Task<> {
    put(put.state().copyWith({}, {}, Result::loading));
    auto repo = deps_.repository;
    try {
      // Built before the request is awaited, so a game selected while it runs is not part of it.
      Json body = gamesUpdateBody(put.state().selectedGames, e.isEdit);
      co_await put.guard(repo->updateSelectedGames(std::move(body)));
      std::optional<std::string> step = std::string("games_played");
      co_await put.guard(services_.prefs.setOnboardingStep(std::move(step)));
      // Reached only after both the service call and the local save have finished; if either
      // throws, the error state is put instead.
      put(put.state().copyWith({}, {}, Result::success));
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& err) {
      put(put.state().copyWith({}, {}, Result::error, false, false, std::string(err.what())));
    }
  });
}

}  // namespace account
