/*
 * Holds the process-wide configuration and the package version. setEnvironment builds the
 * configuration once through _configProd and publishes it as a pointer to const, so its readers
 * share one unchanging copy. If reading the settings throws, config stays null and a later call
 * tries again. The version and build number are set separately by applyPackageInfo and do not
 * depend on the configuration.
 */
#include "app/config/constants.h"

#include <regex>

#include "app/config/settings_file.h"

std::shared_ptr<const AppConfig> Constants::config;
std::optional<std::string> Constants::version;
std::optional<std::string> Constants::buildNumber;

void Constants::setEnvironment() {
  if (config) return;
  config = std::make_shared<const AppConfig>(_configProd());
}

namespace {

// Replaces every "{name}" in the text. The search goes on behind the inserted value, so a value
// that itself contains the mark is not expanded again and cannot loop for ever.
std::string filled(std::string text, const std::string& name, const std::string& value) {
  const std::string mark = "{" + name + "}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

std::vector<std::string> profileImageUrls(const nlohmann::ordered_json& s, const AppConfig& c) {
  std::vector<std::string> urls;
  if (auto it = s.find("profileImageUrls"); it != s.end() && it->is_array()) {
    for (const auto& url : *it)
      if (url.is_string() && !url.get<std::string>().empty()) urls.push_back(url.get<std::string>());
    // A list in the settings is final even when it is empty or holds only empty texts: the result
    // is then no pictures, not the built-in ones.
    return urls;
  }
  if (c.storageBucket.empty()) return urls;
  // Trailing slashes are cut below because the paths appended start with one; a base ending in
  // "//" would otherwise give three in a row.
  std::string base = filled(filled(c.storageEndpoint, "bucket", c.storageBucket), "region", c.storageRegion);
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (int i = 1; i <= 9; ++i) urls.push_back(base + "/images/profile/avatar_" + std::to_string(i) + ".png");
  return urls;
}

}  // namespace

AppConfig Constants::_configProd() {
  const auto s = SettingsFile::load();
  auto text = [&s](const char* key) { return SettingsFile::text(s, key); };
  AppConfig c;
  c.env = "prod";
  c.apiBaseUrl = text("apiBaseUrl");
  // Joined as it stands, so apiBaseUrl has to end in "/".
  c.graphqlUrl = c.apiBaseUrl + "playtest/api/graphql";
  c.socketUrl = text("socketUrl");
  c.studioBaseUrl = text("studioBaseUrl");
  c.webBaseUrl = text("webBaseUrl");
  c.googleClientId = text("googleClientId");
  // The default stands in for an absent key only; a key set to "" stays empty.
  c.googleAuthHost = SettingsFile::text(s, "googleAuthHost", SettingsFile::kDefaultGoogleAuthHost);
  c.productionStudioHost = text("productionStudioHost");
  c.storageBucket = text("storageBucket");
  c.analyticsWriteKey = text("analyticsWriteKey");
  c.storageAccessKeyId = text("storageAccessKeyId");
  c.storageSecretAccessKey = text("storageSecretAccessKey");
  c.storageRegion = text("storageRegion");
  c.storageEndpoint = SettingsFile::text(s, "storageEndpoint", SettingsFile::kDefaultStorageEndpoint);
  c.supportChatAppId = text("supportChatAppId");
  c.supportChatAppKey = text("supportChatAppKey");
  c.supportChatDomain = text("supportChatDomain");
  c.updateManifestUrl = text("updateManifestUrl");
  // Reads the bucket, region and endpoint out of c, so it must come after those three are set.
  c.profileImageUrls = profileImageUrls(s, c);
  c.cloudRegion = text("cloudRegion");
  c.cloudIdentityPoolId = text("cloudIdentityPoolId");
  c.chunkBucket = text("chunkBucket");
  c.chunkStorageEndpoint = text("chunkStorageEndpoint");
  c.cloudIdentityEndpoint = text("cloudIdentityEndpoint");
  c.youtubeThumbnailHost = SettingsFile::text(s, "youtubeThumbnailHost", SettingsFile::kDefaultYoutubeThumbnailHost);
  c.youtubeWatchHost = SettingsFile::text(s, "youtubeWatchHost", SettingsFile::kDefaultYoutubeWatchHost);
  c.connectivityProbeUrl = SettingsFile::text(s, "connectivityProbeUrl", SettingsFile::kDefaultConnectivityProbeUrl);
  return c;
}

std::string Constants::stripEnvironmentSuffix(const std::string& v) {
  // Anchored at the end, so one suffix goes at most: "1.4.2-prod" becomes "1.4.2",
  // "1.4.2-DEV-PROD" becomes "1.4.2-DEV", and "1.4.2-PROD-1" stays.
  static const std::regex suffix("-(DEV|STAGING|PROD)$", std::regex::icase);
  return std::regex_replace(v, suffix, "");
}

QCoro::Task<> Constants::initPackageInfo() {
  applyPackageInfo(PackageInfo::fromPlatform());
  co_return;
}

void Constants::applyPackageInfo(const PackageInfo& info) {
  version = stripEnvironmentSuffix(info.version);
  buildNumber = info.buildNumber;
}

// Gives "()" until applyPackageInfo has run.
std::string Constants::appVersion() { return version.value_or("") + "(" + buildNumber.value_or("") + ")"; }
