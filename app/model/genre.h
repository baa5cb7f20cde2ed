#pragma once

// The genre tree of the onboarding genre chooser. Immutable: a selection change is a copy.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/json_read.h"

struct SubGenre {
  int64_t id = 0;        // any number, truncated toward zero
  std::string name;      // missing or null give ""
  int64_t parentId = 0;  // the id of its Genre
  bool isGenreSelected = false;

  static SubGenre fromJson(const Json& json);
  SubGenre copyWith(bool isGenreSelected) const;
  bool operator==(const SubGenre&) const = default;
};

struct Genre {
  int64_t id = 0;
  std::string name;
  std::optional<int64_t> displayOrder;
  std::vector<SubGenre> subgenres;
  bool isGenreSelected = false;

  static Genre fromJson(const Json& json);
  // Same id, name and display order; the sub-genres when given, else the same list.
  Genre copyWith(bool isGenreSelected, std::optional<std::vector<SubGenre>> subGenres = std::nullopt) const;
  // Without sub-genres: its own flag; otherwise every sub-genre selected.
  bool isFullySelected() const;
  // It has sub-genres, at least one is selected and not all are.
  bool isPartiallySelected() const;
  bool operator==(const Genre&) const = default;
};
