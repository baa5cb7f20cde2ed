/*
 * Turns events into new copies of the genre chooser's state. FetchGenres fills the tree, the
 * toggle events tick entries in a copy of it, UpdateSearchQuery stores only the text, and
 * UpdateGenre builds the request body from the tree as it stands. A search never removes genres
 * from the state: filterGenre works out what to show, so ticks hidden by the query still count and
 * are still sent. A genre with sub-genres takes its own flag from them after a toggle.
 */
#include "app/account/choose_game_genre_bloc.h"

#include <QString>
#include <algorithm>

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/api_service.h"
#include "app/services/analytics_helper.h"

namespace account {

using Json = nlohmann::ordered_json;

ChooseGameGenreState ChooseGameGenreState::copyWith(std::optional<bool> fetching_, std::optional<Result> updating_,
                                                    std::optional<std::string> fetchError_,
                                                    std::optional<std::string> updateError_,
                                                    std::optional<std::vector<Genre>> genres_,
                                                    std::optional<std::string> searchQuery_) const {
  ChooseGameGenreState s = *this;
  bloc::assignIfSet(s.fetching, fetching_);
  bloc::assignIfSet(s.updating, updating_);
  // A copy made for another event drops the old message: after a failed update, toggling a genre
  // leaves updating at error but clears updateError.
  s.fetchError = std::move(fetchError_);
  s.updateError = std::move(updateError_);
  bloc::assignIfSet(s.genres, genres_);
  bloc::assignIfSet(s.searchQuery, searchQuery_);
  return s;
}

int ChooseGameGenreState::selectedCount() const {
  int count = 0;
  // Splits leaf and parent genres as genreSubGenreIds does, so the count equals the length of that
  // list: a ticked leaf plus a parent with two of three sub-genres ticked gives 3.
  for (const Genre& g : genres) {
    if (g.subgenres.empty()) {
      count += g.isGenreSelected ? 1 : 0;
    } else {
      count += static_cast<int>(
          std::count_if(g.subgenres.begin(), g.subgenres.end(), [](const SubGenre& s) { return s.isGenreSelected; }));
    }
  }
  return count;
}

std::vector<int64_t> ChooseGameGenreState::genreSubGenreIds() const {
  std::vector<int64_t> ids;
  for (const Genre& g : genres) {
    if (g.subgenres.empty()) {
      if (g.isGenreSelected) ids.push_back(g.id);
    } else {
      for (const SubGenre& s : g.subgenres)
        if (s.isGenreSelected) ids.push_back(s.id);
    }
  }
  return ids;
}

Json genreUpdateBody(const std::vector<Genre>& genres, bool isEdit) {
  Json list = Json::array();
  for (const Genre& g : genres) {
    Json subs = Json::array();
    for (const SubGenre& s : g.subgenres)
      if (s.isGenreSelected) subs.push_back(Json{{"id", s.id}});
    // With leaf 1 ticked and only sub-genre 21 of genre 2 ticked, the list holds 1 with empty
    // subgenres and 2 with 21; a genre with nothing ticked is left out.
    if (g.isGenreSelected || !subs.empty()) list.push_back(Json{{"id", g.id}, {"subgenres", std::move(subs)}});
  }
  return Json{{"genresList", std::move(list)}, {"isOnboarding", !isEdit}};
}

namespace {

std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

bool anySelected(const std::vector<SubGenre>& subs) {
  return std::any_of(subs.begin(), subs.end(), [](const SubGenre& s) { return s.isGenreSelected; });
}

std::string messageOf(const std::exception& e) { return e.what(); }

}  // namespace

GenreVisibility filterGenre(const Genre& genre, const std::string& query) {
  const std::string q = lower(query);
  const bool nameMatches = lower(genre.name).find(q) != std::string::npos;
  if (genre.subgenres.empty()) return {q.empty() || nameMatches, {}};
  GenreVisibility v;
  // A match on the genre's own name shows all its sub-genres, otherwise only the matching ones
  // remain: for Puzzle with Match and Word, "puz" keeps both and "wor" keeps Word.
  for (const SubGenre& s : genre.subgenres)
    if (q.empty() || nameMatches || lower(s.name).find(q) != std::string::npos) v.subgenres.push_back(s);
  v.visible = !v.subgenres.empty();
  return v;
}

ChooseGameGenreBloc::ChooseGameGenreBloc(AccountServices services, std::shared_ptr<GenreRepository> repository,
                                         QObject* parent)
    : Bloc(ChooseGameGenreState{}, parent), services_(std::move(services)), repository_(std::move(repository)) {
  if (!repository_) repository_ = std::make_shared<GenreRepositoryImpl>(services_.api());

  on<FetchGenres>([this](const FetchGenres&, Emitter put) -> QCoro::Task<> {
    put(put.state().copyWith(true));
    // The coroutine's own reference keeps the repository alive across the await, even if the bloc
    // goes away meanwhile.
    auto repo = repository_;
    try {
      std::vector<Genre> genres = co_await put.guard(repo->fetchGenres());
      put(put.state().copyWith(false, {}, {}, {}, std::move(genres)));
    } catch (const BlocClosed&) {
      // Closing is not a failed fetch: it must not reach the handler below, which would put a
      // state on a closed bloc.
      throw;
    } catch (const std::exception& e) {
      put(put.state().copyWith(false, {}, messageOf(e)));
    }
  });

  on<UpdateSearchQuery>([this](const UpdateSearchQuery& e, Emitter put) -> QCoro::Task<> {
    if (e.query.size() > 1) {
      if (auto* a = services_.analytics) a->trackSearch("Genre Search", profilePageName(e.isEdit), e.query);
    }
    put(put.state().copyWith({}, {}, {}, {}, {}, e.query));
    co_return;
  });

  on<ToggleGenreSelection>([](const ToggleGenreSelection& e, Emitter put) -> QCoro::Task<> {
    std::vector<Genre> genres = put.state().genres;
    for (Genre& g : genres) {
      if (g.id != e.genreId) continue;
      if (g.subgenres.empty()) {
        g = g.copyWith(!g.isGenreSelected);
      } else {
        // Anything short of fully selected ticks every sub-genre; only a fully selected genre is
        // cleared.
        const bool select = !g.isFullySelected();
        std::vector<SubGenre> subs;
        for (const SubGenre& s : g.subgenres) subs.push_back(s.copyWith(select));
        const bool any = anySelected(subs);
        g = g.copyWith(any, std::move(subs));
      }
    }
    put(put.state().copyWith({}, {}, {}, {}, std::move(genres)));
    co_return;
  });

  on<ToggleSubGenreSelection>([](const ToggleSubGenreSelection& e, Emitter put) -> QCoro::Task<> {
    std::vector<Genre> genres = put.state().genres;
    for (Genre& g : genres) {
      if (g.id != e.genreId) continue;
      std::vector<SubGenre> subs = g.subgenres;
      for (SubGenre& s : subs)
        if (s.id == e.subGenreId) s = s.copyWith(!s.isGenreSelected);
      // Worked out before the move, since the order in which a call's arguments are evaluated is
      // unspecified.
      const bool any = anySelected(subs);
      g = g.copyWith(any, std::move(subs));
    }
    put(put.state().copyWith({}, {}, {}, {}, std::move(genres)));
    co_return;
  });

  on<UpdateGenre>([this](const UpdateGenre& e, Emitter put) -> QCoro::Task<> {
    put(put.state().copyWith({}, Result::loading));
    auto repo = repository_;
    try {
      Json body = genreUpdateBody(put.state().genres, e.isEdit);
      co_await put.guard(repo->updateGenre(std::move(body)));
      // The onboarding step is stored only after the service accepted the choice, and success
      // comes last, so the page moves on once both are done; a failure of either ends in error.
      if (!e.isEdit && !e.isUpdatePreference) {
        std::optional<std::string> step = std::string("genres_played");
        co_await put.guard(services_.prefs.setOnboardingStep(std::move(step)));
      }
      put(put.state().copyWith({}, Result::success));
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& err) {
      put(put.state().copyWith({}, Result::error, {}, messageOf(err)));
    }
  });
}

}  // namespace account
