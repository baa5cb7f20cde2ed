#pragma once

// For start-up measurements: once the paint under way has reached the display, writes the
// wall-clock time to stderr as "first paint at <ns since 1970>" and quits the application.
// The start-up benchmark's yardstick window uses it too, so both report alike.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace host {

// Called from the event loop once the paint has been flushed.
inline void reportFlushedPaintAndQuit() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::fprintf(stderr, "first paint at %lld%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
  QApplication::quit();
}

// Called from a paint event: the paint reaches the display when the event loop next runs.
inline void reportFirstPaintAndQuit() { QTimer::singleShot(0, reportFlushedPaintAndQuit); }

}  // namespace host
