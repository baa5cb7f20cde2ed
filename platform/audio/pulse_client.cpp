/*
 * Runs a PulseAudio context on a loop thread and turns its callbacks into blocking waits. A caller
 * holding the lock sleeps in waitFor until a callback or the ticker signals, then tests its
 * condition again. connect must come first, as it starts the loop and the ticker those waits rely
 * on.
 */
#include "platform/audio/pulse_client.h"

#include <sys/time.h>

namespace platform::audio {

PulseClient::PulseClient() : loop_(pa_threaded_mainloop_new()) {}

PulseClient::~PulseClient() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (ticker_) pa_threaded_mainloop_get_api(loop_)->time_free(ticker_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  // Released before the stop, which joins the loop thread and would deadlock if that thread still
  // needed the lock.
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseClient::signalCallback(pa_context*, void* userdata) { static_cast<PulseClient*>(userdata)->signal(); }

// A wake-up every 50 ms lets waits notice their deadline even when the server stays silent.
void PulseClient::tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
  auto* self = static_cast<PulseClient*>(userdata);
  self->signal();
  struct timeval next;
  pa_timeval_add(pa_gettimeofday(&next), 50 * 1000);
  // A time event fires once, so each tick arms the next.
  api->time_restart(event, &next);
}

Result PulseClient::connect(const char* clientName) {
  if (!loop_) return kErrorFail;
  if (pa_threaded_mainloop_start(loop_) < 0) return kErrorFail;
  lock();
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  struct timeval first;
  pa_timeval_add(pa_gettimeofday(&first), 50 * 1000);
  ticker_ = api->time_new(api, &first, &PulseClient::tick, this);
  context_ = pa_context_new(api, clientName);
  if (!context_) {
    unlock();
    return kErrorFail;
  }
  pa_context_set_state_callback(context_, &PulseClient::signalCallback, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    unlock();
    return kErrorNoServer;
  }
  const bool settled = waitFor([this] {
    const pa_context_state_t s = pa_context_get_state(context_);
    // A failed or terminated context also ends the wait, so a refused connection returns without
    // using up the timeout.
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  const bool ready = settled && pa_context_get_state(context_) == PA_CONTEXT_READY;
  unlock();
  return ready ? kOk : kErrorNoServer;
}

bool PulseClient::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Gives up the lock while asleep so callbacks can run. The deadline is checked only after a
    // wake-up, so a wait can overrun by about one tick.
    pa_threaded_mainloop_wait(loop_);
  }
  return true;
}

bool PulseClient::waitOperation(pa_operation* operation) {
  if (!operation) return false;
  // A cancelled operation also counts as done; whether the request succeeded is known only to its
  // own callback.
  const bool done = waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  // Keeps the callback from running later with userdata that may be gone.
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done;
}

}  // namespace platform::audio
