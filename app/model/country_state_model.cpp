/*
 * Reads countries with their nested states from JSON and writes them back under the same keys.
 * Country::fromJson passes State::fromJson to the list reader, so both levels go through
 * requireObject.
 */
#include "app/model/country_state_model.h"

using namespace json_read;

State State::fromJson(const Json& json) {
  requireObject(json, "State");
  State s;
  s.name = stringOrEmpty(json, "name");
  s.stateCode = stringOrEmpty(json, "state_code");
  return s;
}

Json State::toJson() const { return Json{{"name", name}, {"state_code", stateCode}}; }

Country Country::fromJson(const Json& json) {
  requireObject(json, "Country");
  Country c;
  c.name = stringOrEmpty(json, "name");
  c.iso3 = stringOrEmpty(json, "iso3");
  c.iso2 = stringOrEmpty(json, "iso2");
  const Json* states = field(json, "states");
  // Checked first, so objectList only runs on an array; otherwise states stays empty.
  if (states && states->is_array()) c.states = objectList<State>(json, "states", &State::fromJson);
  return c;
}

Json Country::toJson() const {
  Json j = Json::object();
  j["name"] = name;
  j["iso3"] = iso3;
  j["iso2"] = iso2;
  Json list = Json::array();
  for (const auto& s : states) list.push_back(s.toJson());
  j["states"] = std::move(list);
  return j;
}
