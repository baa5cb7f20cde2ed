#pragma once

// A page of the searchable game catalogue.

#include <cstdint>
#include <string>
#include <vector>

#include "app/utils/json_read.h"

struct Game {
  std::string id;  // text, unlike the integer id of a played game inside User
  std::string name;

  static Game fromJson(const Json& json);
  bool operator==(const Game&) const = default;
};

struct PopularGamesResponse {
  std::vector<Game> items;  // "items" must be a list of objects

  // Reads the first `maxItems` games of the page: a page asked for with a limit holds no more,
  // whatever the answer brings.
  static PopularGamesResponse fromJson(const Json& json, size_t maxItems = SIZE_MAX);
  bool operator==(const PopularGamesResponse&) const = default;
};
