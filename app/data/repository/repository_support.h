#pragma once

// What the repositories share: the pause between retries (replaceable so tests never wait),
// the check that the GraphQL client exists, and how a failure leaves a repository.

#include <QCoroTask>
#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "app/data/remote/server_exception.h"

class ApiService;

namespace repository {

// Waits `delay` on the application's event loop.
using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds delay)>;
Sleeper realSleeper();

// Throws std::logic_error naming `repository` when the GraphQL client of `api`'s run has not been
// created (or there is no client).
void requireGraphQLClient(const char* repository, const ApiService* api);

// A text made safe to stand as one segment of a request path (percent-encoded).
std::string pathSegment(const std::string& text);

// An AppException whose message is `prefix` + the text of `error`.
[[noreturn]] void rethrowPrefixed(const std::string& prefix, std::exception_ptr error);

// Runs the coroutine `work()` and lets a failure of it leave as what `rethrow` throws for it.
// `work` is a lambda that captures by reference only: the caller's frame outlives the await.
template <class Work, class Rethrow>
auto failingThrough(Rethrow rethrow, Work work) -> decltype(work()) {
  std::exception_ptr failure;
  try {
    co_return co_await work();
  } catch (...) {
    failure = std::current_exception();
  }
  rethrow(failure);
  std::rethrow_exception(failure);
}

// A failure of `work()` leaves as an AppException whose message is `prefix` + its text.
template <class Work>
auto failingWith(const char* prefix, Work work) -> decltype(work()) {
  return failingThrough([prefix](std::exception_ptr error) { rethrowPrefixed(prefix, error); }, std::move(work));
}

// A failure of `work()` leaves as the ServerException it maps to.
template <class Work>
auto failingAsServerError(Work work) -> decltype(work()) {
  return failingThrough([](std::exception_ptr error) { throw ServerException::fromError(error); }, std::move(work));
}

}  // namespace repository
