/*
 * Reads a page of catalogue games, throwing on a wrongly shaped list or element instead of
 * skipping it.
 */
#include "app/model/game.h"

#include <algorithm>

using namespace json_read;

Game Game::fromJson(const Json& json) {
  requireObject(json, "Game");
  Game g;
  g.id = requireString(json, "id");
  g.name = cutShown(requireString(json, "name"));
  return g;
}

PopularGamesResponse PopularGamesResponse::fromJson(const Json& json, size_t maxItems) {
  requireObject(json, "PopularGamesResponse");
  const Json* items = field(json, "items");
  if (isAbsent(items)) throw JsonTypeError("\"items\": expected List, got Null");
  if (!items->is_array()) throw JsonTypeError("\"items\": expected List, got " + typeName(*items));
  PopularGamesResponse r;
  // Takes the smaller count, as the default SIZE_MAX could not be reserved.
  r.items.reserve(std::min(items->size(), maxItems));
  for (const Json& e : *items) {
    // Stops before checking the element, so entries past the limit cannot throw.
    if (r.items.size() >= maxItems) break;
    if (!e.is_object()) throw JsonTypeError("\"items\" element: expected Map, got " + typeName(e));
    r.items.push_back(Game::fromJson(e));
  }
  return r;
}
