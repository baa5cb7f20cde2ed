#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/config/app_config.h"

// What the package says about itself.
struct PackageInfo {
  std::string appName;
  std::string packageName;
  std::string version;  // may carry an environment suffix, e.g. "1.4.2-PROD"
  std::string buildNumber;

  // The values this build was made with.
  static PackageInfo fromPlatform();
};

// The configuration in force and the package version, one copy for the process.
class Constants {
 public:
  // Absent until setEnvironment has run.
  static std::shared_ptr<const AppConfig> config;
  static std::optional<std::string> version;
  static std::optional<std::string> buildNumber;

  // The first call selects the production configuration; later calls change nothing (a
  // configuration already set stays).
  static void setEnvironment();
  // The production configuration, read from the settings file.
  static AppConfig _configProd();
  // Reads the platform's package information and applies it.
  static QCoro::Task<> initPackageInfo();
  // Sets version, without a trailing "-DEV", "-STAGING" or "-PROD" in any case, and buildNumber.
  static void applyPackageInfo(const PackageInfo& info);
  // version "(" buildNumber ")", e.g. "1.4.2(57)".
  static std::string appVersion();

  static std::string stripEnvironmentSuffix(const std::string& version);
};
