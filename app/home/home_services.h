#pragma once

// What the signed-in shell and its tabs use, handed to them by whoever registers the shell (the
// application's root builds it once the store is open).

#include <functional>
#include <memory>
#include <string>

#include "app/config/app_config.h"

class AnalyticsHelper;
class ApiService;
class AuthSession;
class ConnectivitySource;
class DeviceInfoService;
class Navigator;
class NetworkImageCache;
class SharedPrefsHelper;
class SocketService;

namespace home {

struct HomeServices {
  SharedPrefsHelper& prefs;
  Navigator& navigator;
  // This PC's identity (the push registration sends its device id).
  DeviceInfoService& deviceInfo;
  // Whether this PC is online (the banner over the shell).
  ConnectivitySource& connectivity;
  // Nothing is tracked without one.
  AnalyticsHelper* analytics = nullptr;
  // The notification socket; no live notifications without one.
  SocketService* socket = nullptr;
  // The selected environment's settings; empty texts without one.
  std::shared_ptr<const AppConfig> config;
  // A REST client for each repository a tab or the shell's controller makes.
  std::function<std::shared_ptr<ApiService>()> api;
  // The pictures the shell's pages and dialogs fetch.
  NetworkImageCache* images = nullptr;
  // The signed-in session, whose end the shell's controller follows.
  AuthSession* session = nullptr;

  std::string studioBaseUrl() const { return config ? config->studioBaseUrl : std::string(); }
};

}  // namespace home
