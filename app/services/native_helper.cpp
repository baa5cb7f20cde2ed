#include "app/services/native_helper.h"

#include <iostream>
#include <stdexcept>

#include "app/services/recorder_channel.h"

QCoro::Task<> NativeHelper::clearNativeSharedPrefs() {
  try {
    auto channel = RecorderChannel::channel();
    if (!channel) throw std::runtime_error("the recorder channel is not connected");
    co_await channel->invokeMethod("clearSharedPrefs", engine::EncodableValue());
  } catch (const std::exception& e) {
    std::cerr << "Error clearing native prefs: " << e.what() << std::endl;
  }
}

