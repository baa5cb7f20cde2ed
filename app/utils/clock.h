#pragma once

// Time and timers behind one small interface so that code with quiet periods, timeouts and
// retries can be driven by a manual clock in tests instead of real waiting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class Clock {
 public:
  // A scheduled callback; destroying it cancels the callback if it has not run.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~Clock() = default;
  // Monotonic time.
  virtual std::chrono::milliseconds now() const = 0;
  // Runs `callback` once, on the GUI thread's event loop for the real clock, after `delay`.
  virtual std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> callback) = 0;

  // The real clock (QTimer and a steady clock).
  static Clock& system();
};

// A clock that moves only when told: advance() runs every due callback in time order.
class ManualClock : public Clock {
 public:
  std::chrono::milliseconds now() const override { return now_; }
  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  void advance(std::chrono::milliseconds by);
  size_t pendingTimers() const { return pending_->size(); }

 private:
  using Pending = std::multimap<std::pair<std::chrono::milliseconds, uint64_t>, std::function<void()>>;
  std::chrono::milliseconds now_{0};
  uint64_t nextId_ = 0;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};
