/*
 * Implements the real clock on QTimer and the manual one on an ordered map of pending callbacks.
 * In both, the returned timer object owns the schedule: destroying it cancels a callback that has
 * not run.
 */
#include "app/utils/clock.h"

#include <QTimer>

namespace {

class QtTimer : public Clock::Timer {
 public:
  QtTimer(std::chrono::milliseconds delay, std::function<void()> callback) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [cb = std::move(callback)] { cb(); });
    timer_.start(delay);
  }

 private:
  // Held by value, so destroying the QtTimer stops the QTimer and drops the callback.
  QTimer timer_;
};

class SystemClock : public Clock {
 public:
  std::chrono::milliseconds now() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override {
    return std::make_unique<QtTimer>(delay, std::move(callback));
  }
};

class ManualTimer : public Clock::Timer {
 public:
  using Key = std::pair<std::chrono::milliseconds, uint64_t>;
  using Pending = std::multimap<Key, std::function<void()>>;
  ManualTimer(std::weak_ptr<Pending> pending, Key key) : pending_(std::move(pending)), key_(key) {}
  ~ManualTimer() override {
    // The weak pointer lets a timer outlive its clock. After the callback has run the key is gone
    // and nothing is erased.
    if (auto p = pending_.lock()) p->erase(key_);
  }

 private:
  std::weak_ptr<Pending> pending_;
  Key key_;
};

}  // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

std::unique_ptr<Clock::Timer> ManualClock::singleShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  // The counter keeps keys unique, so timers due together run in the order they were made and
  // cancelling one leaves the others.
  auto key = std::make_pair(now_ + delay, nextId_++);
  pending_->emplace(key, std::move(callback));
  return std::make_unique<ManualTimer>(pending_, key);
}

void ManualClock::advance(std::chrono::milliseconds by) {
  const auto target = now_ + by;
  while (!pending_->empty() && pending_->begin()->first.first <= target) {
    auto it = pending_->begin();
    // Time steps to each due moment: from 0 with timers at 30 and 50, advance(40) runs the first
    // at 30 and ends at 40. A 5 ms timer set by that callback is due at 35 and still runs.
    now_ = it->first.first;
    auto callback = std::move(it->second);
    // Removed before the call, so the callback may destroy its own timer.
    pending_->erase(it);
    callback();  // may schedule or cancel other timers
  }
  now_ = target;
}
