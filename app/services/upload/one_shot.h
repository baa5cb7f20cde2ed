#pragma once

// A one-shot completion that coroutines can wait on: completed or failed at most once, every
// waiter resumed then. Used for the network wait, the abort of an upload attempt and the
// shared cloud set-up, and, with a clock timer, for pauses that tests drive with a manual clock.

#include <QCoroTask>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

#include "app/utils/clock.h"

namespace upload {

class OneShot {
  struct State {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };

 public:
  OneShot() : state_(std::make_shared<State>()) {}

  bool isCompleted() const { return state_->done; }
  // Each returns false when the completion was already done.
  bool complete() const { return finish(nullptr); }
  bool fail(std::exception_ptr error) const { return finish(std::move(error)); }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    void await_resume() const {
      if (state->error) std::rethrow_exception(state->error);
    }
  };
  // Resumes once done; throws the failure.
  Awaiter operator co_await() const { return Awaiter{state_}; }

  bool operator==(const OneShot& other) const { return state_ == other.state_; }

 private:
  bool finish(std::exception_ptr error) const {
    auto state = state_;  // a waiter may drop this object while resumed
    if (state->done) return false;
    state->done = true;
    state->error = std::move(error);
    auto waiters = std::move(state->waiters);
    for (auto h : waiters) h.resume();
    return true;
  }
  std::shared_ptr<State> state_;
};

// Waits `delay` on `clock`.
inline QCoro::Task<> delay(Clock& clock, std::chrono::milliseconds delay) {
  OneShot done;
  auto timer = clock.singleShot(delay, [done] { done.complete(); });
  co_await done;
}

}  // namespace upload
