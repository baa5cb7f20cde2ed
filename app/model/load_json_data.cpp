/*
 * Loads the list of countries from a JSON file, the app's own asset when the path is empty, and
 * throws when the file cannot be read or parsed.
 */
#include <fstream>
#include <sstream>

#include "app/model/country_state_model.h"
#include "app/utils/common_utils.h"
#include "app/utils/json_read.h"
#include "platform/files/regular_file.h"

using namespace json_read;

std::vector<Country> common_utils::loadJsonData(const std::string& path) {
  const std::string file = path.empty() ? assetPath("assets/country_state.json") : path;
  // The limit handed to the reader is 16 MiB.
  const platform::ReadFile read = platform::readRegularFile(file, 16 << 20);
  if (!read.ok) throw std::runtime_error("Unable to load asset: " + read.error);
  // A failed parse gives a discarded value, so the error below can name the file.
  Json json = json_read::parse(read.bytes, /*allowExceptions=*/false);
  if (json.is_discarded()) throw JsonFormatError("Invalid JSON in asset: " + file);
  requireObject(json, "country_state.json");
  return objectList<Country>(json, "data", &Country::fromJson, /*required=*/true);
}
