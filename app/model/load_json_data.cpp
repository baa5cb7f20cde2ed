#include <fstream>
#include <sstream>

#include "app/model/country_state_model.h"
#include "app/utils/common_utils.h"

using namespace json_read;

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
