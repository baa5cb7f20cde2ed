#pragma once

// Debounce with switch-map for a state holder's events (the played-games search): an event is
// passed on only after a quiet period without a newer event, and passing one on starts the
// handler and cancels the run started by the previous passed event. Coroutines cannot be
// stopped from outside, so cancelling marks the run's CancelToken; a handler (and the state
// holder's emit) checks it after each await and stops touching state once it is set.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QCoroTask>

#include "app/utils/clock.h"

class CancelToken {
 public:
  CancelToken() : cancelled_(std::make_shared<bool>(false)) {}
  bool isCancelled() const { return *cancelled_; }
  void cancel() const { *cancelled_ = true; }

 private:
  std::shared_ptr<bool> cancelled_;
};

namespace common_utils {

inline constexpr std::chrono::milliseconds kDebounceQuietPeriod{400};

template <class Event>
class Debounce {
 public:
  using Handler = std::function<QCoro::Task<>(Event, CancelToken)>;

  explicit Debounce(Handler handler, Clock& clock = Clock::system(),
                    std::chrono::milliseconds quietPeriod = kDebounceQuietPeriod)
      : handler_(std::move(handler)), clock_(clock), quiet_(quietPeriod) {}
  ~Debounce() { running_.cancel(); }

  Debounce(const Debounce&) = delete;
  Debounce& operator=(const Debounce&) = delete;

  // Restarts the quiet period with `event` as the one to pass on.
  void add(Event event) {
    pending_ = std::move(event);
    timer_ = clock_.singleShot(quiet_, [this] { passOn(); });
  }

 private:
  void passOn() {
    timer_.reset();
    if (!pending_) return;
    Event event = std::move(*pending_);
    pending_.reset();
    running_.cancel();
    running_ = CancelToken();
    // The task runs to its end on its own; keeping the latest one is enough to own it.
    task_.emplace(handler_(std::move(event), running_));
  }

  Handler handler_;
  Clock& clock_;
  std::chrono::milliseconds quiet_;
  std::optional<Event> pending_;
  std::unique_ptr<Clock::Timer> timer_;
  CancelToken running_;
  std::optional<QCoro::Task<>> task_;
};

// A debounce of `handler` with the 400 ms quiet period.
template <class Event>
std::unique_ptr<Debounce<Event>> debounce(typename Debounce<Event>::Handler handler, Clock& clock = Clock::system()) {
  return std::make_unique<Debounce<Event>>(std::move(handler), clock);
}

}  // namespace common_utils
