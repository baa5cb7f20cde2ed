#pragma once

// Small awaitables for the logic thread: an outcome that many coroutines can wait for (the one
// pending token refresh of the process), and a first-come first-served turn (failures of one
// client handled one at a time).

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <deque>
#include <exception>
#include <vector>

// Completes once, with success or an exception; every waiter, early or late, sees the same.
class SharedOutcome {
 public:
  bool done() const { return done_; }
  void finish(std::exception_ptr error = nullptr) {
    if (done_) return;
    done_ = true;
    error_ = error;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto h : waiters) h.resume();
  }

  struct Awaiter {
    SharedOutcome* outcome;
    bool await_ready() const noexcept { return outcome->done_; }
    void await_suspend(std::coroutine_handle<> h) { outcome->waiters_.push_back(h); }
    void await_resume() const {
      if (outcome->error_) std::rethrow_exception(outcome->error_);
    }
  };
  Awaiter operator co_await() { return Awaiter{this}; }

 private:
  bool done_ = false;
  std::exception_ptr error_;
  std::vector<std::coroutine_handle<>> waiters_;
};

// One holder at a time, the others in arrival order. The next holder is resumed from the event
// loop, never from inside the releasing coroutine.
class TurnQueue {
 public:
  struct Awaiter {
    TurnQueue* queue;
    bool await_ready() noexcept {
      if (queue->busy_) return false;
      queue->busy_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) { queue->waiting_.push_back(h); }
    void await_resume() const noexcept {}
  };
  // co_await acquire(); ... release();
  Awaiter acquire() { return Awaiter{this}; }
  void release() {
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    auto next = waiting_.front();  // the turn passes on directly, busy_ stays set
    waiting_.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
  }

  // Releases the turn when it leaves scope.
  class Hold {
   public:
    explicit Hold(TurnQueue& q) : q_(&q) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { q_->release(); }

   private:
    TurnQueue* q_;
  };

 private:
  bool busy_ = false;
  std::deque<std::coroutine_handle<>> waiting_;
};
