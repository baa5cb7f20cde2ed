#include "app/services/socket/reconnect_backoff.h"

#include <algorithm>
#include <cmath>

namespace socketio {

ReconnectBackoff::ReconnectBackoff(Settings settings, std::function<double()> random)
    : settings_(settings), random_(std::move(random)) {}

std::chrono::milliseconds ReconnectBackoff::next() {
  // The exponent stops growing long before a double would overflow: the cap is reached anyway,
  // and an infinite base would turn the spread into NaN after many hours of retrying.
  const int exponent = std::min(attempts_, 30);
  ++attempts_;
  double ms = static_cast<double>(settings_.min.count()) * std::pow(2.0, exponent);
  if (settings_.randomization > 0) {
    const double r = std::clamp(random_(), 0.0, 1.0);
    const double deviation = std::floor(r * settings_.randomization * ms);
    // The same draw picks the direction, so one number from the source makes one delay.
    ms = (static_cast<int>(std::floor(r * 10)) & 1) == 0 ? ms - deviation : ms + deviation;
  }
  ms = std::min(ms, static_cast<double>(settings_.max.count()));
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

}  // namespace socketio
