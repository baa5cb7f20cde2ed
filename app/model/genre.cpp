/*
 * Parses genres with their sub-genres and works out how far a genre is selected. The copyWith
 * methods leave the original untouched and change only the copy.
 */
#include "app/model/genre.h"

#include <algorithm>

using namespace json_read;

SubGenre SubGenre::fromJson(const Json& json) {
  requireObject(json, "SubGenre");
  SubGenre s;
  s.id = requireTruncatedInt(json, "id");
  s.name = cutShown(stringOrEmpty(json, "name"));
  s.parentId = requireTruncatedInt(json, "parentId");
  s.isGenreSelected = optionalBool(json, "isGenreSelected").value_or(false);
  return s;
}

SubGenre SubGenre::copyWith(bool selected) const {
  SubGenre s = *this;
  s.isGenreSelected = selected;
  return s;
}

Genre Genre::fromJson(const Json& json) {
  requireObject(json, "Genre");
  Genre g;
  g.id = requireTruncatedInt(json, "id");
  g.name = cutShown(stringOrEmpty(json, "name"));
  g.displayOrder = optionalTruncatedInt(json, "displayOrder");
  g.subgenres = objectList<SubGenre>(json, "subgenres", &SubGenre::fromJson);
  g.isGenreSelected = optionalBool(json, "isGenreSelected").value_or(false);
  return g;
}

Genre Genre::copyWith(bool selected, std::optional<std::vector<SubGenre>> subGenres) const {
  Genre g = *this;
  g.isGenreSelected = selected;
  // An empty list that is given still replaces the old one; only nullopt keeps it.
  if (subGenres) g.subgenres = std::move(*subGenres);
  return g;
}

bool Genre::isFullySelected() const {
  // With sub-genres present the genre's own flag is ignored, so the two can differ.
  if (subgenres.empty()) return isGenreSelected;
  return std::all_of(subgenres.begin(), subgenres.end(), [](const SubGenre& s) { return s.isGenreSelected; });
}

bool Genre::isPartiallySelected() const {
  if (subgenres.empty()) return false;
  bool any = std::any_of(subgenres.begin(), subgenres.end(), [](const SubGenre& s) { return s.isGenreSelected; });
  // Of three sub-genres, one selected gives true; none or all three give false.
  return any && !isFullySelected();
}
