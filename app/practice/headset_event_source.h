#pragma once

// The headset-event source: the current headset state on request, and one listener for the
// whole application that hears each later state (a new listener replaces the old one).

#include <QCoroTask>
#include <functional>
#include <memory>
#include <stdexcept>

enum class HeadsetState { connected, disconnected, next, previous };

// The source could not tell the current state.
class HeadsetQueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HeadsetEventSource {
 public:
  virtual ~HeadsetEventSource() = default;
  // Throws HeadsetQueryError when the source cannot answer.
  virtual QCoro::Task<HeadsetState> getCurrentState() = 0;
  virtual void setListener(std::function<void(HeadsetState)> listener) = 0;
};

// The sound server's headset source.
std::unique_ptr<HeadsetEventSource> createPlatformHeadsetEventSource();
