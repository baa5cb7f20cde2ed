#pragma once

// A page of the searchable game catalogue.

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

  static PopularGamesResponse fromJson(const Json& json);
  bool operator==(const PopularGamesResponse&) const = default;
};
