#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <mutex>
#include <optional>

// The show and close requests of a host window whose public operations may come from any thread
// while the window itself lives on the GUI thread. Every request bumps the generation, and the
// GUI thread brings the window in line with the newest request only: a close that arrives before
// the window exists cancels it instead of waiting for it. `Request` has a `generation` field.
// State of the window's own that changes with its requests shares `mutex`.
template <typename Request>
struct PostedWindowRequests {
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::optional<Request> request;

  // GUI thread only.
  QPointer<QWidget> widget;
  std::uint64_t widgetGeneration = 0;

  // Any thread: makes `next` the newest request (none: a close). `underLock` runs with the mutex
  // held. The request it replaces is destroyed after the lock is released, because destroying
  // callbacks runs their captures' destructors.
  // g++ 12 reports the moved-from optional's destruction as a possibly uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  template <typename UnderLock>
  void place(std::optional<Request> next, UnderLock&& underLock) {
    std::optional<Request> previous;
    {
      std::lock_guard lock(mutex);
      ++generation;
      underLock();
      previous = std::move(request);
      request = std::move(next);
      if (request) request->generation = generation;
    }
    previous.reset();
  }
#pragma GCC diagnostic pop
  void place(std::optional<Request> next) {
    place(std::move(next), [] {});
  }

  // GUI thread: dismisses a window of an older generation and, when the newest request is a
  // show, makes its window with `make(Request&&)` (returning a `Widget*`) and shows it.
  template <typename Widget, typename Make>
  void syncOnGuiThread(Make&& make) {
    std::optional<Request> newest;
    std::uint64_t current;
    {
      std::lock_guard lock(mutex);
      current = generation;
      if (request && request->generation == current) {
        newest = std::move(request);
        request.reset();
      }
    }
    if (widget && widgetGeneration != current) {
      static_cast<Widget*>(widget.data())->dismiss();
      widget = nullptr;
    }
    if (!newest) return;
    Widget* made = make(std::move(*newest));
    widget = made;
    widgetGeneration = current;
    made->show();
  }
};
