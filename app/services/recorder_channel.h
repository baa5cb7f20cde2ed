#pragma once

#include <memory>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

// The app's end of the recorder channel "gg.vorla.brenvik.recorder", connected once the host
// has handed the app its messenger.
class RecorderChannel {
 public:
  static constexpr const char* kName = "gg.vorla.brenvik.recorder";

  static void connect(engine::BinaryMessenger* messenger) {
    slot() = messenger ? std::make_shared<engine::MethodChannel>(messenger, kName) : nullptr;
  }
  // Null before connect.
  static std::shared_ptr<engine::MethodChannel> channel() { return slot(); }

 private:
  static std::shared_ptr<engine::MethodChannel>& slot() {
    static std::shared_ptr<engine::MethodChannel> channel;
    return channel;
  }
};
