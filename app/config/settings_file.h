#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

// The installation's settings: a JSON object in "vorla.json" of the per-user config folder
// ($XDG_CONFIG_HOME/vorla, else ~/.config/vorla), or in the file named by VORLA_CONFIG.
// Addresses and keys live here, never in the program text.
class SettingsFile {
 public:
  // A settings file that cannot be used as it is. The message names the file, the problem and,
  // for broken JSON, its line and column; it never quotes values (they may be keys).
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The file in use; "" when the settings folder is refused (`error` then says why).
  static std::string path(std::string* error = nullptr);
  // The settings object. No file at the default place gives {} (every setting at its default).
  // Throws Error for a settings folder that is not the user's own (another user's, a link), an
  // explicit VORLA_CONFIG that does not exist, something that is not a regular file of at most
  // kMaxBytes, text that is not a JSON object, or any key whose value is not text: a wrong
  // setting is never silently replaced by its default.
  static nlohmann::ordered_json load();
  // The text under `key`, or `fallback` when it is absent.
  static std::string text(const nlohmann::ordered_json& settings, const std::string& key,
                          const std::string& fallback = "");

  static constexpr size_t kMaxBytes = 1 << 20;
  // Built-in defaults for settings that are not secret.
  static constexpr const char* kDefaultAnalyticsHost = "https://api.segment.io";
  static constexpr const char* kDefaultYoutubeThumbnailHost = "https://img.youtube.com";
  static constexpr const char* kDefaultYoutubeWatchHost = "https://www.youtube.com";
  static constexpr const char* kDefaultGoogleAuthHost = "https://accounts.google.com";
  static constexpr const char* kDefaultStorageEndpoint = "https://{bucket}.s3.{region}.amazonaws.com";
  static constexpr const char* kDefaultConnectivityProbeUrl = "https://connectivitycheck.gstatic.com/generate_204";
};
