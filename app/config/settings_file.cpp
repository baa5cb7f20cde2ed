#include "app/config/settings_file.h"

#include <QStandardPaths>
#include <cstdlib>

#include "app/utils/json_read.h"
#include "platform/files/regular_file.h"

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

}  // namespace

const std::vector<std::string>& SettingsFile::keys() {
  static const std::vector<std::string> known = {
      "apiBaseUrl",       "studioBaseUrl",      "webBaseUrl",       "googleClientId",
      "storageBucket",    "analyticsWriteKey",  "analyticsHost",    "storageAccessKeyId",
      "storageSecretAccessKey", "supportChatAppId", "supportChatAppKey", "supportChatDomain",
      "updateManifestUrl"};
  return known;
}

std::string SettingsFile::path() {
  if (const char* explicitPath = std::getenv("VORLA_CONFIG"); explicitPath && *explicitPath) return explicitPath;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() + "/vorla/vorla.json";
}

Json SettingsFile::load() {
  const std::string file = path();
  const bool explicitFile = std::getenv("VORLA_CONFIG") && *std::getenv("VORLA_CONFIG");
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
  for (const std::string& key : keys()) {
    auto it = parsed.find(key);
    if (it != parsed.end() && !it->is_string())
      throw Error("Settings file " + file + ": \"" + key + "\" must be text, not " + kindOf(*it));
  }
  return parsed;
}

std::string SettingsFile::text(const Json& settings, const std::string& key, const std::string& fallback) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}
