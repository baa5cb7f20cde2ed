#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The installation's settings: a JSON object in "vorla.json" of the per-user config folder
// ($XDG_CONFIG_HOME/vorla, else ~/.config/vorla), or in the file named by VORLA_CONFIG.
// Addresses and keys live here, never in the program text.
class SettingsFile {
 public:
  static std::string path();
  // The settings object; an absent file gives {}. A file that is not a JSON object is logged
  // (by path only: its content may hold keys) and gives {}.
  static nlohmann::ordered_json load();
  // The text under `key`, or `fallback` when it is absent or not text.
  static std::string text(const nlohmann::ordered_json& settings, const std::string& key,
                          const std::string& fallback = "");

  // Built-in defaults for settings that are not secret.
  static constexpr const char* kDefaultAnalyticsHost = "https://api.segment.io";
  static constexpr const char* kDefaultYoutubeThumbnailHost = "https://img.youtube.com";
  static constexpr const char* kDefaultYoutubeWatchHost = "https://www.youtube.com";
  static constexpr const char* kDefaultGoogleAuthHost = "https://accounts.google.com";
  static constexpr const char* kDefaultStorageEndpoint = "https://{bucket}.s3.{region}.amazonaws.com";
  static constexpr const char* kDefaultConnectivityProbeUrl = "https://connectivitycheck.gstatic.com/generate_204";
};
