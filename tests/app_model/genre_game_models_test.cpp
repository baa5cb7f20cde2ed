/*
 * Checks the genre and popular-games readers and the selection logic of a genre. Reading comes
 * first, with its defaults, number conversion and refusals; then the selected state worked out
 * from a genre's sub-genres, and copying with changes. All inputs are built in place, so the tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "app/model/game.h"
#include "app/model/genre.h"

namespace {

using json_read::ModelParseError;

TEST(Genre, ParsesWithDefaultsAndTruncation) {
  Genre g = Genre::fromJson(Json::parse(R"({"id": 3})"));
  EXPECT_EQ(g.id, 3);
  EXPECT_EQ(g.name, "");
  EXPECT_FALSE(g.displayOrder.has_value());
  EXPECT_TRUE(g.subgenres.empty());
  EXPECT_FALSE(g.isGenreSelected);

  // Fractions are cut towards zero, so 3.9 gives 3 and -2.7 gives -2, not -3. A number too large
  // for 64 bits, such as 1e300, is held at INT64_MAX.
  g = Genre::fromJson(Json::parse(R"({"id": 3.9, "displayOrder": -2.7, "subgenres": [{"id": 1e300, "parentId": 3}]})"));
  EXPECT_EQ(g.id, 3);
  EXPECT_EQ(g.displayOrder, -2);
  EXPECT_EQ(g.subgenres.at(0).id, INT64_MAX);

  // An absent key may have a default, but a present one of the wrong type is refused. A sub-genre
  // also needs its parentId, and an empty object does not pass for an empty list.
  const char* bad[] = {R"({"id": "3"})",
                       R"({})",
                       R"({"id": 1, "name": 5})",
                       R"({"id": 1, "isGenreSelected": "true"})",
                       R"({"id": 1, "subgenres": [1]})",
                       R"({"id": 1, "subgenres": [{"id": 2}]})",
                       R"({"id": 1, "subgenres": {}})"};
  for (const char* b : bad) EXPECT_THROW(Genre::fromJson(Json::parse(b)), ModelParseError) << b;
}

TEST(Genre, SelectionIsDerivedFromSubGenres) {
  SubGenre on{1, "a", 9, true}, off{2, "b", 9, false};
  struct Case {
    bool flag;
    std::vector<SubGenre> subs;
    bool fully;
    bool partially;
  };
  // The genre's own flag counts when it has no sub-genres. Otherwise the sub-genres decide: with
  // the flag set and both off, the genre is neither fully nor partially selected. Partial means
  // some are on, but not all.
  const Case cases[] = {
      {false, {on, on}, true, false}, {false, {on, off}, false, true}, {true, {off, off}, false, false},
      {true, {}, true, false},        {false, {}, false, false},
  };
  for (const Case& c : cases) {
    Genre g{9, "g", std::nullopt, c.subs, c.flag};
    EXPECT_EQ(g.isFullySelected(), c.fully);
    EXPECT_EQ(g.isPartiallySelected(), c.partially);
  }
}

TEST(Genre, CopyWithKeepsOrReplacesSubGenres) {
  Genre g{9, "g", 4, {SubGenre{1, "a", 9, false}}, false};
  Genre kept = g.copyWith(true);
  EXPECT_TRUE(kept.isGenreSelected);
  EXPECT_EQ(kept.subgenres, g.subgenres);
  EXPECT_EQ(kept.displayOrder, 4);
  // Leaving out the second argument keeps the sub-genres, as above; passing a list replaces them.
  // The source genre must stay unchanged, which the last check confirms.
  Genre replaced = g.copyWith(false, std::vector<SubGenre>{g.subgenres[0].copyWith(true)});
  EXPECT_TRUE(replaced.subgenres[0].isGenreSelected);
  EXPECT_FALSE(g.subgenres[0].isGenreSelected);
}

TEST(PopularGamesResponse, ItemsAreRequiredWithTextIds) {
  auto r = PopularGamesResponse::fromJson(
      Json::parse(R"({"items": [{"id": "g1", "name": "Chess"}], "page": 1, "total": 1})"));
  EXPECT_EQ(r.items, (std::vector<Game>{{"g1", "Chess"}}));
  for (const char* b :
       {R"({})", R"({"items": null})", R"({"items": [{"id": 1, "name": "x"}]})", R"({"items": [{"id": "1"}]})"})
    EXPECT_THROW(PopularGamesResponse::fromJson(Json::parse(b)), ModelParseError) << b;
}

}  // namespace
