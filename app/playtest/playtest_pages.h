#pragma once

// Registers the playtest feature's pages with the navigator.

#include <functional>
#include <memory>

#include "app/utils/clock.h"

class Navigator;
class PlaytestDetailsBloc;
class WebViewChannel;

namespace engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace engine

struct PlaytestPageServices {
  // The host's messenger; null in a run without a host.
  engine::BinaryMessenger* messenger = nullptr;
  // The recorder channel; null without a host.
  std::shared_ptr<engine::MethodChannel> recorder;
  Clock& clock = Clock::system();
  // The app-wide session controller, built by the root at its first use (the first details page).
  std::function<PlaytestDetailsBloc&()> controller;
};

void registerPlaytestPages(Navigator& navigator, PlaytestPageServices services);
