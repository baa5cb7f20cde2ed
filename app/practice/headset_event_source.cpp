/*
 * Adapts the platform layer's callback answers and events to the application's awaitable headset
 * source, translating each state on the way and reporting an empty answer as HeadsetQueryError.
 */
#include "app/practice/headset_event_source.h"

#include "app/practice/completion.h"
#include "platform/audio/headset_events.h"

namespace {

using platform::audio::HeadsetEvents;

HeadsetState stateOf(platform::audio::HeadsetState s) {
  return s == platform::audio::HeadsetState::connected ? HeadsetState::connected : HeadsetState::disconnected;
}

class PlatformHeadsetEventSource final : public HeadsetEventSource {
 public:
  QCoro::Task<HeadsetState> getCurrentState() override {
    Completion<std::optional<platform::audio::HeadsetState>> answer;
    events_->currentState(answer.resolver());
    // An answer that came during the call above is already stored, so this does not suspend; a
    // later one resumes here through the resolver's shared state.
    const auto state = co_await answer;
    if (!state) throw HeadsetQueryError("the sound server cannot be asked for the headset state");
    co_return stateOf(*state);
  }

  void setListener(std::function<void(HeadsetState)> listener) override {
    events_->setListener([listener = std::move(listener)](platform::audio::HeadsetState s) {
      if (listener) listener(stateOf(s));
    });
  }

 private:
  std::unique_ptr<HeadsetEvents> events_ = platform::audio::createPulseHeadsetEvents();
};

}  // namespace

std::unique_ptr<HeadsetEventSource> createPlatformHeadsetEventSource() {
  return std::make_unique<PlatformHeadsetEventSource>();
}
