#pragma once

#include <QCoroTask>
#include <memory>

namespace engine {
class MethodChannel;
}

// Requests to the native side about stored settings.
class NativeHelper {
 public:
  // Asks the recorder `channel` for "clearSharedPrefs". Never fails: an error (no channel, or
  // the host has no such method) is printed as "Error clearing native prefs: ..." and dropped.
  static QCoro::Task<> clearNativeSharedPrefs(std::shared_ptr<engine::MethodChannel> channel);
};
