#include "app/config/settings_file.h"

#include <cstdlib>

#include "app/utils/json_read.h"
#include "platform/files/regular_file.h"
#include "platform/paths/paths.h"

namespace {

using Json = nlohmann::ordered_json;

// "line L, column C" of a byte offset (1-based, as editors count).
std::string position(const std::string& text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

const char* kindOf(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "true or false";
  if (value.is_number()) return "a number";
  if (value.is_array()) return "a list";
  if (value.is_object()) return "an object";
  return "text";
}

const char* explicitPath() {
  const char* named = std::getenv("VORLA_CONFIG");
  return named && *named ? named : nullptr;
}

}  // namespace

std::string SettingsFile::path(std::string* error) {
  if (const char* named = explicitPath()) return named;
  const std::string dir = platform::configDir(error);
  return dir.empty() ? std::string() : dir + "vorla.json";
}

Json SettingsFile::load() {
  const bool explicitFile = explicitPath() != nullptr;
  std::string folderError;
  const std::string file = path(&folderError);
  // Whoever can write the folder chooses where the access token goes: another user's folder,
  // or a link to one, is refused like every other folder of the application.
  if (file.empty()) throw Error("Settings file: " + folderError);
  const platform::ReadFile read = platform::readRegularFile(file, kMaxBytes);
  if (!read.ok) {
    if (read.missing && !explicitFile) return Json::object();
    if (read.missing) throw Error("Settings file " + file + " (VORLA_CONFIG) does not exist");
    throw Error("Settings file: " + read.error);
  }
  Json parsed;
  try {
    parsed = json_read::parse(read.bytes);
  } catch (const Json::parse_error& e) {
    // The parser's own text quotes the offending bytes, which may be part of a key: only the
    // position is given.
    throw Error("Settings file " + file + " is not valid JSON at " + position(read.bytes, e.byte > 0 ? e.byte - 1 : 0));
  }
  if (!parsed.is_object()) throw Error("Settings file " + file + " must hold a JSON object, not " + kindOf(parsed));
  // Every setting holds text, and the one list holds texts. Any key of another kind stops the
  // start, also one this version does not read yet: a setting that was meant is never silently
  // replaced by its default.
  for (const auto& [key, value] : parsed.items()) {
    if (key == "profileImageUrls") {
      if (!value.is_array())
        throw Error("Settings file " + file + ": \"" + key + "\" must be a list of texts, not " + kindOf(value));
      for (const auto& item : value)
        if (!item.is_string())
          throw Error("Settings file " + file + ": \"" + key + "\" must be a list of texts, not hold " + kindOf(item));
      continue;
    }
    if (!value.is_string())
      throw Error("Settings file " + file + ": \"" + key + "\" must be text, not " + kindOf(value));
  }
  return parsed;
}

std::string SettingsFile::text(const Json& settings, const std::string& key, const std::string& fallback) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}
