#include "app/config/constants.h"

#include <regex>

#include "app/config/settings_file.h"

std::shared_ptr<const AppConfig> Constants::config;
std::optional<std::string> Constants::version;
std::optional<std::string> Constants::buildNumber;

PackageInfo PackageInfo::fromPlatform() {
  return PackageInfo{"Vorla", "gg.vorla.brenvik", "1.0.0", "1"};
}

void Constants::setEnvironment() {
  if (config) return;
  config = std::make_shared<const AppConfig>(_configProd());
}

AppConfig Constants::_configProd() {
  const auto s = SettingsFile::load();
  auto text = [&s](const char* key) { return SettingsFile::text(s, key); };
  AppConfig c;
  c.env = "prod";
  c.apiBaseUrl = text("apiBaseUrl");
  c.graphqlUrl = c.apiBaseUrl + "playtest/api/graphql";
  c.studioBaseUrl = text("studioBaseUrl");
  c.webBaseUrl = text("webBaseUrl");
  c.googleClientId = text("googleClientId");
  c.storageBucket = text("storageBucket");
  c.analyticsWriteKey = text("analyticsWriteKey");
  c.storageAccessKeyId = text("storageAccessKeyId");
  c.storageSecretAccessKey = text("storageSecretAccessKey");
  c.supportChatAppId = text("supportChatAppId");
  c.supportChatAppKey = text("supportChatAppKey");
  c.supportChatDomain = text("supportChatDomain");
  c.updateManifestUrl = text("updateManifestUrl");
  c.cloudRegion = text("cloudRegion");
  c.cloudIdentityPoolId = text("cloudIdentityPoolId");
  c.cloudUserPoolId = text("cloudUserPoolId");
  c.cloudUserPoolClientId = text("cloudUserPoolClientId");
  c.chunkBucket = text("chunkBucket");
  c.chunkStorageEndpoint = text("chunkStorageEndpoint");
  c.cloudIdentityEndpoint = text("cloudIdentityEndpoint");
  return c;
}

std::string Constants::stripEnvironmentSuffix(const std::string& v) {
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

std::string Constants::appVersion() { return version.value_or("") + "(" + buildNumber.value_or("") + ")"; }
