#pragma once

// What the sign-in, onboarding and profile pages use, handed to them by whoever registers the
// pages (the application's root builds it once the store is open).

#include <functional>
#include <memory>
#include <string>

#include "app/config/app_config.h"
#include "app/utils/clock.h"

namespace engine {
class MethodChannel;
}
class AnalyticsHelper;
class ApiService;
class AuthSession;
class DeviceInfoService;
class GraphQLService;
class NetworkImageCache;
class Navigator;
class SharedPrefsHelper;
class SocketService;

namespace account {

struct AccountServices {
  SharedPrefsHelper& prefs;
  Navigator& navigator;
  // This PC's profile, sent with a sign-in.
  DeviceInfoService& deviceInfo;
  // Nothing is tracked without one.
  AnalyticsHelper* analytics = nullptr;
  // The notification socket; none before a session can have one.
  SocketService* socket = nullptr;
  // The selected environment's settings; empty texts without one.
  std::shared_ptr<const AppConfig> config;
  // A REST client for each repository a page or its state holder makes.
  std::function<std::shared_ptr<ApiService>()> api;
  // The run's GraphQL holder, rebuilt after a sign-in; none before the store is open.
  GraphQLService* graphQL = nullptr;
  // The recorder channel (the host's stored settings are cleared on sign-out); none without a host.
  std::shared_ptr<engine::MethodChannel> recorder = nullptr;
  // The pictures the pages fetch (the tester's avatar).
  NetworkImageCache* images = nullptr;
  // The session every REST client shares; a sign-in is announced there. None: nobody hears of it.
  AuthSession* session = nullptr;
  // The pages' timers (the splash's second before it moves on).
  Clock& clock = Clock::system();

  // A setting of the configuration, or "" when none is loaded.
  std::string setting(std::string AppConfig::*field) const { return config ? (*config).*field : std::string(); }
};

}  // namespace account
