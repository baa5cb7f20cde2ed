#pragma once

// Delays between reconnection attempts: exponential from `min`, spread at random by
// ±randomization, never above `max`.

#include <chrono>
#include <functional>

namespace socketio {

class ReconnectBackoff {
 public:
  struct Settings {
    std::chrono::milliseconds min{1000};
    std::chrono::milliseconds max{5000};
    double randomization = 0.5;  // 0..1
  };

  // `random` gives numbers in [0, 1).
  ReconnectBackoff(Settings settings, std::function<double()> random);

  // The delay before the next attempt; each call counts one attempt.
  std::chrono::milliseconds next();
  void reset() { attempts_ = 0; }
  int attempts() const { return attempts_; }

 private:
  Settings settings_;
  std::function<double()> random_;
  int attempts_ = 0;
};

}  // namespace socketio
