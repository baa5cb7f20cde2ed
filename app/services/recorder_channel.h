#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

// The app's end of the recorder channel "gg.vorla.brenvik.recorder" over the messenger the host
// handed the app. The composition root builds it once and hands its channel to those that use it.
class RecorderChannel {
 public:
  static constexpr const char* kName = "gg.vorla.brenvik.recorder";

  // No channel when `messenger` is null (a run without a host).
  explicit RecorderChannel(engine::BinaryMessenger* messenger)
      : channel_(messenger ? std::make_shared<engine::MethodChannel>(messenger, kName) : nullptr) {}

  const std::shared_ptr<engine::MethodChannel>& methodChannel() const { return channel_; }

  // Serves the calls the recorder sends on `channel` with `handler`: each is answered with
  // nothing once its handler's task has finished (a failure is logged, the answer is the same).
  using EventHandler = std::function<QCoro::Task<>(std::string method, engine::EncodableValue arguments)>;
  static void listen(engine::MethodChannel& channel, EventHandler handler);

 private:
  std::shared_ptr<engine::MethodChannel> channel_;
};
