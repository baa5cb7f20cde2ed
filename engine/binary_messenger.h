#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/task_runner.h"

namespace engine {

// A reply to one message. An empty reply means that no handler serves the channel.
using BinaryReply = std::function<void(std::vector<uint8_t> reply)>;
using BinaryMessageHandler = std::function<void(std::vector<uint8_t> message, BinaryReply reply)>;

// Named channels of raw messages between the application logic and the host.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;
  // Delivers `message` to the other side's handler of `channel`; `reply` runs later on this
  // side's thread, exactly once, in the order replies were given.
  virtual void send(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply = nullptr) = 0;
  // Handlers run on this side's thread. A null handler removes the channel's handler.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

// One end of a connected pair of messengers. Each end runs its handlers and receives its replies
// on its own task runner, so traffic between two threads keeps its order in each direction.
class MessengerEndpoint : public BinaryMessenger, public std::enable_shared_from_this<MessengerEndpoint> {
 public:
  // Two connected ends: messages sent on one are handled on the other.
  static std::pair<std::shared_ptr<MessengerEndpoint>, std::shared_ptr<MessengerEndpoint>> createPair(
      TaskRunner* first, TaskRunner* second);

  explicit MessengerEndpoint(TaskRunner* runner) : runner_(runner) {}

  void send(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply = nullptr) override;
  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

  TaskRunner* taskRunner() const { return runner_; }

  // Stops delivery in both directions (at shutdown, before the runners go away).
  void disconnect();

 private:
  void deliver(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply);
  BinaryMessageHandler handlerFor(const std::string& channel);

  TaskRunner* runner_;
  std::mutex mutex_;
  std::map<std::string, BinaryMessageHandler> handlers_;
  std::weak_ptr<MessengerEndpoint> peer_;
  bool connected_ = true;
};

}  // namespace engine
