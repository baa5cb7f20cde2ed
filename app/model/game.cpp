#include "app/model/game.h"

using namespace json_read;

Game Game::fromJson(const Json& json) {
  requireObject(json, "Game");
  Game g;
  g.id = requireString(json, "id");
  g.name = cutShown(requireString(json, "name"));
  return g;
}

PopularGamesResponse PopularGamesResponse::fromJson(const Json& json) {
  requireObject(json, "PopularGamesResponse");
  PopularGamesResponse r;
  r.items = objectList<Game>(json, "items", &Game::fromJson, /*required=*/true);
  return r;
}
