#pragma once

// A connection to the PulseAudio server on a threaded main loop, with bounded waits. Only
// platform/audio includes this.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

#include "platform/audio/audio_result.h"

namespace platform::audio {

class PulseClient {
 public:
  PulseClient();
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  // Starts the loop and connects; kErrorNoServer when no server answers in time.
  Result connect(const char* clientName);
  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }

  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  // Wakes waiters; callbacks of this client call it.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // With the lock held: waits until `done` holds or the timeout passes; true when done.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // With the lock held: waits for an operation to finish (and unrefs it); false on time-out.
  bool waitOperation(pa_operation* operation);

  // Context callback that only wakes waiters (userdata is the PulseClient).
  static void signalCallback(pa_context*, void* userdata);

 private:
  static void tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* ticker_ = nullptr;
};

}  // namespace platform::audio
