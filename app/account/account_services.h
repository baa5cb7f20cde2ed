#pragma once

// What the sign-in, onboarding and profile pages use, handed to them by whoever registers the
// pages (the application's root builds it once the store is open).

#include <functional>
#include <memory>
#include <string>

#include "app/config/app_config.h"

class AnalyticsHelper;
class ApiService;
class Navigator;
class SharedPrefsHelper;
class SocketService;

namespace account {

struct AccountServices {
  SharedPrefsHelper& prefs;
  Navigator& navigator;
  // Nothing is tracked without one.
  AnalyticsHelper* analytics = nullptr;
  // The notification socket; none before a session can have one.
  SocketService* socket = nullptr;
  // The selected environment's settings; empty texts without one.
  std::shared_ptr<const AppConfig> config;
  // A REST client for each repository a page or its state holder makes.
  std::function<std::shared_ptr<ApiService>()> api;

  // A setting of the configuration, or "" when none is loaded.
  std::string setting(std::string AppConfig::*field) const { return config ? (*config).*field : std::string(); }
};

}  // namespace account
