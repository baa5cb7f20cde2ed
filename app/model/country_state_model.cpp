#include "app/model/country_state_model.h"

#include <fstream>
#include <sstream>

#include "app/utils/common_utils.h"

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

std::vector<Country> common_utils::loadJsonData(const std::string& path) {
  const std::string file = path.empty() ? assetPath("assets/country_state.json") : path;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to load asset: " + file);
  std::stringstream text;
  text << in.rdbuf();
  Json json = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) throw JsonFormatError("Invalid JSON in asset: " + file);
  requireObject(json, "country_state.json");
  return objectList<Country>(json, "data", &Country::fromJson, /*required=*/true);
}
