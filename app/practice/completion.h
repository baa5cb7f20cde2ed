#pragma once

// Turns a callback-style answer into something a coroutine can co_await: the platform layer
// answers through callbacks on the GUI thread, the application awaits.

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

template <typename T>
class Completion {
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };

 public:
  Completion() : state_(std::make_shared<State>()) {}

  // Delivers the answer (the first one counts) and resumes the awaiting coroutine.
  void resolve(T value) const { resolveState(state_, std::move(value)); }
  // A callback that delivers the answer; it may outlive this object.
  auto resolver() const {
    return [state = state_](T value) { resolveState(state, std::move(value)); };
  }
  bool isResolved() const { return state_->value.has_value(); }

  bool await_ready() const noexcept { return state_->value.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) { state_->waiter = waiter; }
  T await_resume() { return std::move(*state_->value); }

 private:
  static void resolveState(const std::shared_ptr<State>& state, T value) {
    if (state->value) return;
    state->value = std::move(value);
    if (auto waiter = std::exchange(state->waiter, nullptr)) waiter.resume();
  }

  std::shared_ptr<State> state_;
};
