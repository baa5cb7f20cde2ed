#pragma once

// The country list of the profile form (loaded by common_utils::loadJsonData).

#include <string>
#include <vector>

#include "app/utils/json_read.h"

struct State {
  std::string name;  // missing or null give ""
  std::string stateCode;

  static State fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const State&) const = default;
};

struct Country {
  std::string name;  // missing or null give ""; another non-text value throws
  std::string iso3;
  std::string iso2;
  std::vector<State> states;  // a value that is not a list gives []

  static Country fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const Country&) const = default;
};

namespace common_utils {
// Reads the packaged "assets/country_state.json" (from `path`, by default the installed asset)
// and returns its "data" list as countries. Throws when the file cannot be read or parsed.
std::vector<Country> loadJsonData(const std::string& path = {});
}  // namespace common_utils
