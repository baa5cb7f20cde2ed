#pragma once

// For start-up measurements: once the paint under way has reached the display, writes the
// wall-clock time to stderr as "first paint at <ns since 1970>" and quits the application.
// The start-up benchmark's yardstick window uses it too, so both report alike.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <cstdio>
#include <ctime>

namespace host {

namespace detail {
class FlushedPaintReport : public QObject {
 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::fprintf(stderr, "first paint at %lld%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
    QApplication::quit();
    return true;
  }
};
}  // namespace detail

// Called from a paint event: the paint reaches the display when the event loop next runs. The
// report is posted ahead of any other work queued meanwhile, so it tells when the paint was
// flushed, not when that work is done.
inline void reportFirstPaintAndQuit() {
  static auto* reporter = new detail::FlushedPaintReport;
  QCoreApplication::postEvent(reporter, new QEvent(QEvent::User), Qt::HighEventPriority);
}

}  // namespace host
