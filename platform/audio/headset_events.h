#pragma once

// Whether the tester listens through a headset: the default output's active port is a
// headphone or headset port, or it is a headset-like device (a Bluetooth headset profile, an
// output marked as headphones). The state is read from the sound server and followed through
// its change events.

#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/endpoints.h"

namespace platform::audio {

enum class HeadsetState { connected, disconnected };

// Whether `sink` (the default output) is a headset.
bool isHeadsetOutput(const EndpointRecord& sink);

// Callbacks run on the thread that created the source, never inside the call that set them,
// and not once the source is destroyed.
class HeadsetEvents {
 public:
  virtual ~HeadsetEvents() = default;
  // The current state, or nothing when the sound server cannot be asked.
  virtual void currentState(std::function<void(std::optional<HeadsetState>)> done) = 0;
  // The one listener: it hears each change of the state from now on (a new one replaces it).
  virtual void setListener(std::function<void(HeadsetState)> listener) = 0;
};

std::unique_ptr<HeadsetEvents> createPulseHeadsetEvents();

}  // namespace platform::audio
