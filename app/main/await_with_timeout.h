#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/utils/clock.h"

namespace main {

namespace detail {

template <typename T>
struct TimedWait {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  std::coroutine_handle<> waiter;
  std::unique_ptr<Clock::Timer> timer;

  // Resumes the waiter on a later turn of the event loop, never from inside the timer's or the
  // task's own callback, so neither is torn down while it is still on the stack.
  void finish() {
    if (done) return;
    done = true;
    if (auto handle = std::exchange(waiter, {})) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
  }
};

// Holds a plain pointer: g++ 12 may destroy a temporary awaiter inside co_await twice, which
// must not touch a reference count.
template <typename T>
struct TimedWaitAwaiter {
  TimedWait<T>* state;
  bool await_ready() const noexcept { return state->done; }
  void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
  void await_resume() const noexcept {}
};

}  // namespace detail

// Waits for `task` at most `timeout` on `clock`. Gives the task's value, or nullopt when the
// time ran out first (the task then goes on in the background and its result is dropped).
// The task's exception is rethrown when it fails in time.
template <typename T>
QCoro::Task<std::optional<T>> awaitWithTimeout(QCoro::Task<T> task, Clock& clock, std::chrono::milliseconds timeout) {
  auto state = std::make_shared<detail::TimedWait<T>>();
  auto runner = [](QCoro::Task<T> inner, std::shared_ptr<detail::TimedWait<T>> s) -> QCoro::Task<> {
    try {
      T v = co_await std::move(inner);
      if (!s->done) s->value.emplace(std::move(v));
    } catch (...) {
      if (!s->done) s->error = std::current_exception();
    }
    s->finish();
  }(std::move(task), state);
  if (!state->done) {
    state->timer = clock.singleShot(timeout, [weak = std::weak_ptr(state)] {
      if (auto s = weak.lock()) s->finish();
    });
    co_await detail::TimedWaitAwaiter<T>{state.get()};
  }
  state->timer.reset();
  if (state->error) std::rethrow_exception(state->error);
  co_return std::move(state->value);
}

}  // namespace main
