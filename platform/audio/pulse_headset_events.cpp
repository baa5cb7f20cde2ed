// The headset source's worker follows the sound server's sink, card and server events and
// re-reads the default output after each; the GUI side keeps the pending queries, the listener
// and the last state.

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/audio/headset_events.h"
#include "platform/audio/pulse_client.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

class PulseHeadsetEvents final : public HeadsetEvents {
 public:
  PulseHeadsetEvents() : context_(new QObject) {}

  ~PulseHeadsetEvents() override {
    quit_ = true;
    if (worker_.joinable()) worker_.join();
    delete context_;
  }

  void currentState(std::function<void(std::optional<HeadsetState>)> done) override {
    pending_.push_back(std::move(done));
    recheck_ = true;
    ensureRunning();
  }

  void setListener(std::function<void(HeadsetState)> listener) override {
    listener_ = std::move(listener);
    ensureRunning();
  }

 private:
  // A worker that lost the server has ended; the next query or listener starts a new one.
  void ensureRunning() {
    if (worker_.joinable() && finished_) worker_.join();
    if (worker_.joinable()) return;
    finished_ = false;
    worker_ = std::thread([this] {
      run();
      finished_ = true;
    });
  }

  // GUI thread: the worker read the state (nothing: the server could not be asked).
  void evaluated(std::optional<HeadsetState> state) {
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& done : pending) done(state);
    if (!state) return;
    const bool changed = last_ && *last_ != *state;
    last_ = state;
    if (changed && listener_) listener_(*state);
  }

  void post(std::optional<HeadsetState> state) {
    QMetaObject::invokeMethod(
        context_, [this, state] { evaluated(state); }, Qt::QueuedConnection);
  }

  static std::optional<HeadsetState> read() {
    const auto sink = defaultSink();
    return sink && isHeadsetOutput(*sink) ? HeadsetState::connected : HeadsetState::disconnected;
  }

  void run() {
    PulseClient client;
    if (client.connect("Vorla headset") != kOk) {
      post(std::nullopt);
      return;
    }
    client.lock();
    pa_context_set_subscribe_callback(
        client.context(),
        [](pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
          static_cast<PulseHeadsetEvents*>(userdata)->recheck_ = true;
        },
        this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_CARD |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    const bool subscribed = client.waitOperation(pa_context_subscribe(client.context(), mask, nullptr, nullptr));
    client.unlock();
    if (!subscribed) {
      post(std::nullopt);
      return;
    }
    while (!quit_) {
      recheck_ = false;
      post(read());
      client.lock();
      // The client wakes every 50 ms, so a quit or a query from the GUI thread is seen soon.
      client.waitFor([&] { return quit_ || recheck_ || pa_context_get_state(client.context()) != PA_CONTEXT_READY; },
                     std::chrono::hours(24));
      const bool lost = pa_context_get_state(client.context()) != PA_CONTEXT_READY;
      if (lost) pa_context_set_subscribe_callback(client.context(), nullptr, nullptr);
      client.unlock();
      if (lost) {
        post(std::nullopt);
        return;
      }
    }
    client.lock();
    pa_context_set_subscribe_callback(client.context(), nullptr, nullptr);
    client.unlock();
  }

  QObject* context_;  // lives on the creating thread; posted callbacks die with it
  std::vector<std::function<void(std::optional<HeadsetState>)>> pending_;
  std::function<void(HeadsetState)> listener_;
  std::optional<HeadsetState> last_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> recheck_{false};
  std::atomic<bool> finished_{false};
  std::thread worker_;
};

}  // namespace

std::unique_ptr<HeadsetEvents> createPulseHeadsetEvents() { return std::make_unique<PulseHeadsetEvents>(); }

}  // namespace platform::audio
