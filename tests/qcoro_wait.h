#pragma once

// Waiting helpers for tests that run on a Qt event loop.

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

namespace testing_support {

// Blocking wait on a QCoro task. QCoro's own waitFor never returns when the awaited task throws;
// this one runs a nested event loop and rethrows the task's exception.
template <typename T>
T waitFor(QCoro::Task<T> task) {
  QEventLoop loop;
  bool finished = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        value.emplace();
      } else {
        value.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
    loop.quit();
  };
  auto running = runner();
  if (!finished) loop.exec();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Runs the event loop until `done` holds or `limit` has passed; true once `done` has held.
// What `done` saw is the answer: the loop goes on with the events of its pass after the quit,
// and one of them (a reload that shows loading again) may already have undone it.
// The limit is a deadline the poll reads, not a timer that quits the loop: `done` may run an
// event loop of its own (a synchronous call to a test peer), and a quit that came while the
// first call ran, before this loop had started, would be lost and the loop would never end.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const QDeadlineTimer deadline(limit);
  if (done()) return true;
  bool held = false;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (held) return;
    held = done();
    if (held || deadline.hasExpired()) loop.quit();
  });
  poll.start(1);
  if (!deadline.hasExpired()) loop.exec();
  return held || done();
}

}  // namespace testing_support
