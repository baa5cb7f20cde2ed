#pragma once

// Measures how long the GUI thread is held: a 1 ms timer on it whose longest gap between ticks
// is the stall the window would feel, and the thread's own CPU time, which a loaded machine
// does not inflate.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <functional>

namespace gui_stall {

// CPU time of the calling thread, in milliseconds.
inline double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs the event loop until `done` holds or `limitMs` have passed.
inline bool spinUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  return done();
}

// Runs the event loop until no turn of it has taken more than 2 ms of this thread's CPU for
// `quietMs`, at most `limitMs`: the page or chain has settled.
inline void spinQuiet(int quietMs, int limitMs) {
  QElapsedTimer clock, quiet;
  clock.start();
  quiet.start();
  while (clock.elapsed() < limitMs && quiet.elapsed() < quietMs) {
    const double before = threadCpuMs();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (threadCpuMs() - before > 2) quiet.restart();
  }
}

// The longest gap between the ticks of a 1 ms timer on the calling thread while it runs.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      worst_ = std::max(worst_, now - last_);
      last_ = now;
    });
  }
  void start() {
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  // The worst gap so far, in milliseconds, up to now.
  double stop() {
    timer_.stop();
    worst_ = std::max(worst_, clock_.nsecsElapsed() - last_);
    return worst_ / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
};

}  // namespace gui_stall
