#pragma once

// The genre chooser's state holder: loads the genre tree (the service marks the tester's current
// choice in it), toggles genres and sub-genres, and sends the whole choice in one update.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/account_services.h"
#include "app/common/bloc.h"
#include "app/data/remote/server_exception.h"
#include "app/data/repository/genre_repository.h"
#include "app/model/genre.h"

namespace account {

struct ChooseGameGenreState {
  bool fetching = false;
  Result updating = Result::none;
  std::optional<std::string> fetchError;   // lives for one state
  std::optional<std::string> updateError;  // lives for one state
  std::vector<Genre> genres;
  std::string searchQuery;

  // The error fields are absent unless given.
  ChooseGameGenreState copyWith(std::optional<bool> fetching = {}, std::optional<Result> updating = {},
                                std::optional<std::string> fetchError = {}, std::optional<std::string> updateError = {},
                                std::optional<std::vector<Genre>> genres = {},
                                std::optional<std::string> searchQuery = {}) const;
  // A genre without sub-genres counts 1 when ticked; one with sub-genres counts its ticked ones.
  int selectedCount() const;
  // In genre order: the ticked sub-genres' ids, or a leaf genre's own id when ticked. The id of
  // a genre with sub-genres is never included.
  std::vector<int64_t> genreSubGenreIds() const;
};

// The update's body: {"genresList": [{"id", "subgenres": [{"id"}...]}...], "isOnboarding"}.
nlohmann::ordered_json genreUpdateBody(const std::vector<Genre>& genres, bool isEdit);

// Whether a genre's section shows for `query`, and which of its sub-genres it shows.
struct GenreVisibility {
  bool visible = true;
  std::vector<SubGenre> subgenres;
};
GenreVisibility filterGenre(const Genre& genre, const std::string& query);

// The analytics page name of the account pages opened for the profile or for onboarding.
inline const char* profilePageName(bool isEdit) { return isEdit ? "Update profile" : "Create profile"; }

struct FetchGenres {};
struct UpdateSearchQuery {
  std::string query;
  bool isEdit = false;
};
struct ToggleGenreSelection {
  int64_t genreId = 0;
};
struct ToggleSubGenreSelection {
  int64_t genreId = 0;
  int64_t subGenreId = 0;
};
struct UpdateGenre {
  bool isEdit = false;
  bool isUpdatePreference = false;
};

class ChooseGameGenreBloc : public Bloc<ChooseGameGenreState> {
 public:
  // A GenreRepositoryImpl over a fresh REST client when null.
  explicit ChooseGameGenreBloc(AccountServices services, std::shared_ptr<GenreRepository> repository = nullptr,
                               QObject* parent = nullptr);

 private:
  AccountServices services_;
  std::shared_ptr<GenreRepository> repository_;
};

}  // namespace account
