#pragma once

// Blocking wait on a QCoro task for tests. QCoro's own waitFor never returns when the task
// throws; this one runs a nested event loop and rethrows the task's exception.

#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>

namespace testing_support {

template <typename T>
T waitFor(QCoro::Task<T> task) {
  QEventLoop loop;
  bool finished = false;
  std::exception_ptr error;
  std::optional<T> value;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
    loop.quit();
  };
  auto running = runner();
  if (!finished) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void waitFor(QCoro::Task<> task) {
  QEventLoop loop;
  bool finished = false;
  std::exception_ptr error;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
    loop.quit();
  };
  auto running = runner();
  if (!finished) loop.exec();
  if (error) std::rethrow_exception(error);
}

}  // namespace testing_support
