#pragma once

// Registers the playtest feature's pages with the navigator.

#include <functional>
#include <memory>

#include "app/config/app_config.h"
#include "app/utils/clock.h"

class AnalyticsHelper;
class ApiService;
class ConnectivitySource;
class Navigator;
class NetworkImageCache;
class PlaytestDetailsBloc;
class SharedPrefsHelper;
class SocketService;
class UploadService;

namespace engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace engine

// What the playtest pages use, handed to them by whoever registers them (the application's root
// builds it once the store is open).
struct PlaytestServices {
  SharedPrefsHelper& prefs;
  Navigator& navigator;
  // The host's messenger; null in a run without a host.
  engine::BinaryMessenger* messenger = nullptr;
  // The recorder channel; null without a host.
  std::shared_ptr<engine::MethodChannel> recorder;
  Clock& clock = Clock::system();
  // Nothing is tracked without one.
  AnalyticsHelper* analytics = nullptr;
  // The notification socket; none before a session can have one.
  SocketService* socket = nullptr;
  // Whether and how this PC is online (the details page warns on mobile data or none).
  ConnectivitySource& connectivity;
  // The selected environment's settings; empty texts without one.
  std::shared_ptr<const AppConfig> config;
  // A REST client for each repository a page makes.
  std::function<std::shared_ptr<ApiService>()> api;
  // The upload queue of the run (built at its first use); null when the run has none.
  std::function<UploadService*()> uploads;
  // The app-wide session controller, built at its first use (the first details page).
  std::function<PlaytestDetailsBloc&()> controller;
  // The pictures the pages fetch.
  NetworkImageCache* images = nullptr;
};

// `services` is asked each time a page is built: the pages come after the store is open, the
// registration before.
void registerPlaytestPages(Navigator& navigator, std::function<PlaytestServices()> services);
