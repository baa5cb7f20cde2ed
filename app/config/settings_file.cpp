#include "app/config/settings_file.h"

#include <QStandardPaths>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/utils/logger.h"

std::string SettingsFile::path() {
  if (const char* explicitPath = std::getenv("VORLA_CONFIG"); explicitPath && *explicitPath) return explicitPath;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() + "/vorla/vorla.json";
}

nlohmann::ordered_json SettingsFile::load() {
  const std::string file = path();
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::ordered_json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = nlohmann::ordered_json::parse(ss.str(), nullptr, false);
  if (!parsed.is_object()) {
    common_utils::logger().e("Settings file " + file + " is not a JSON object; using built-in defaults");
    return nlohmann::ordered_json::object();
  }
  return parsed;
}

std::string SettingsFile::text(const nlohmann::ordered_json& settings, const std::string& key,
                               const std::string& fallback) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}
