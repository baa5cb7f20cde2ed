#include "windows/vorla_recorder/window_callback_queue.h"

#include <exception>

#include "windows/vorla_recorder/recorder/recorder_log.h"

WindowCallbackQueue::WindowCallbackQueue()
    : state_(std::make_shared<State>()), thread_([state = state_] { run(state); }) {}

WindowCallbackQueue::~WindowCallbackQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

void WindowCallbackQueue::post(std::function<void()> callback) {
  if (!callback) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->items.push_back(std::move(callback));
  }
  state_->wake.notify_one();
}

CallbackRunner WindowCallbackQueue::runner() {
  // Holds the state, not the queue: a runner copied into a window may outlive this object.
  return [weak = std::weak_ptr<State>(state_)](std::function<void()> callback) {
    auto state = weak.lock();
    if (!state || !callback) return;
    {
      std::lock_guard lock(state->mutex);
      if (state->stopping) return;
      state->items.push_back(std::move(callback));
    }
    state->wake.notify_one();
  };
}

WindowCallbackQueue& WindowCallbackQueue::shared() {
  // Never destroyed: windows may post to it while static objects are torn down at exit.
  static auto* queue = new WindowCallbackQueue();
  return *queue;
}

void WindowCallbackQueue::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->items.empty(); });
    if (state->items.empty()) return;
    auto callback = std::move(state->items.front());
    state->items.pop_front();
    lock.unlock();
    try {
      callback();
    } catch (const std::exception& e) {
      RecorderLog("Windows", std::string("window callback threw: ") + e.what());
    } catch (...) {
      RecorderLog("Windows", "window callback threw a non-standard exception");
    }
    // Destroy the callback and what it captured before taking the lock again.
    callback = nullptr;
    lock.lock();
  }
}
