#pragma once

// Registers the playtest feature's pages with the navigator.

#include <memory>

#include "app/utils/clock.h"

class Navigator;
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
};

void registerPlaytestPages(Navigator& navigator, PlaytestPageServices services);
