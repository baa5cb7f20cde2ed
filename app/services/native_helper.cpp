/*
 * Asks the recorder's side to clear its stored settings; a missing channel is thrown as an error
 * so that it is reported like a failed call.
 */
#include "app/services/native_helper.h"

#include <iostream>
#include <stdexcept>

#include "engine/method_channel.h"

QCoro::Task<> NativeHelper::clearNativeSharedPrefs(std::shared_ptr<engine::MethodChannel> channel) {
  try {
    if (!channel) throw std::runtime_error("the recorder channel is not connected");
    co_await channel->invokeMethod("clearSharedPrefs", engine::EncodableValue());
  } catch (const std::exception& e) {
    std::cerr << "Error clearing native prefs: " << e.what() << std::endl;
  }
}
