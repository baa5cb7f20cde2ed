/*
 * Carries raw byte messages between two linked endpoints that may live on different threads. A
 * send posts the message to the peer's runner, where deliver looks up the channel's handler and
 * calls it; the answer comes back as a task on the sender's runner. The mutex guards the handler
 * map and the connected flag, and is not held while a handler runs.
 */
#include "engine/binary_messenger.h"

#include <QtGlobal>
#include <atomic>

namespace engine {

std::pair<std::shared_ptr<MessengerEndpoint>, std::shared_ptr<MessengerEndpoint>> MessengerEndpoint::createPair(
    TaskRunner* first, TaskRunner* second) {
  auto a = std::make_shared<MessengerEndpoint>(first);
  auto b = std::make_shared<MessengerEndpoint>(second);
  // The ends refer to each other weakly, so they form no ownership cycle and the caller must keep
  // both alive.
  a->peer_ = b;
  b->peer_ = a;
  return {a, b};
}

void MessengerEndpoint::send(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply) {
  std::shared_ptr<MessengerEndpoint> peer;
  {
    std::lock_guard lock(mutex_);
    if (connected_) peer = peer_.lock();
  }
  if (!peer) return;
  std::weak_ptr<MessengerEndpoint> self = weak_from_this();
  // The reply is carried back to this side's thread; a second reply is a handler's bug and is
  // dropped, so the caller never sees two answers to one call.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  BinaryReply toSender = [self, reply, replied, channel](std::vector<uint8_t> bytes) {
    // The atomic exchange lets exactly one answer through even if two threads reply at the same
    // moment.
    if (replied->exchange(true)) {
      qWarning("engine: second reply on channel %s ignored", channel.c_str());
      return;
    }
    auto sender = self.lock();
    if (!sender || !reply) return;
    sender->runner_->post([reply, bytes = std::move(bytes)]() mutable { reply(std::move(bytes)); });
  };
  // The task holds a strong pointer, so the peer outlives the wait in its runner's queue.
  peer->runner_->post([peer, channel, message = std::move(message), toSender]() mutable {
    peer->deliver(channel, std::move(message), std::move(toSender));
  });
}

void MessengerEndpoint::deliver(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply) {
  // This is a copy made under the lock and called outside it, so a handler may replace or remove
  // itself.
  BinaryMessageHandler handler = handlerFor(channel);
  if (!handler) {
    reply({});
    return;
  }
  handler(std::move(message), std::move(reply));
}

BinaryMessageHandler MessengerEndpoint::handlerFor(const std::string& channel) {
  std::lock_guard lock(mutex_);
  // A message still queued when disconnect ran ends here and is answered with an empty reply.
  if (!connected_) return nullptr;
  auto it = handlers_.find(channel);
  return it == handlers_.end() ? nullptr : it->second;
}

void MessengerEndpoint::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  std::lock_guard lock(mutex_);
  if (handler) {
    handlers_[channel] = std::move(handler);
  } else {
    handlers_.erase(channel);
  }
}

void MessengerEndpoint::disconnect() {
  std::shared_ptr<MessengerEndpoint> peer;
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
    handlers_.clear();
    peer = peer_.lock();
  }
  // The two mutexes are taken one after the other, never together, so both ends can disconnect at
  // once without a deadlock.
  if (peer) {
    std::lock_guard lock(peer->mutex_);
    peer->connected_ = false;
    peer->handlers_.clear();
  }
}

}  // namespace engine
