#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs a callback of a host window somewhere off the GUI thread. The windows hand every
// user-facing callback (overlay actions, task ticks, analytics, warning and web-window
// callbacks) to one of these instead of calling it themselves, because a callback may block
// for a long time (a stop finalizes the last chunk) and may destroy the window that raised it.
using CallbackRunner = std::function<void(std::function<void()>)>;

// A serial queue with one thread of its own: callbacks run one at a time, in the order they
// were posted, so "Viewed Popup" always precedes the "CTA clicked" of the same pop-up and a
// tick's report precedes the next one.
class WindowCallbackQueue {
 public:
  WindowCallbackQueue();
  // Runs what is queued, then ends the thread. Called on the queue's own thread (a callback
  // destroying its queue), the thread is detached and ends after the running callback.
  ~WindowCallbackQueue();

  WindowCallbackQueue(const WindowCallbackQueue&) = delete;
  WindowCallbackQueue& operator=(const WindowCallbackQueue&) = delete;

  void post(std::function<void()> callback);
  CallbackRunner runner();

  // The queue shared by the host's windows; it lives until the process ends.
  static WindowCallbackQueue& shared();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> items;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};
