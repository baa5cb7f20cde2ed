#pragma once

// What the repositories share: the pause between retries (replaceable so tests never wait),
// the check that the GraphQL client exists, and the failure texts.

#include <QCoroTask>
#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "app/data/remote/server_exception.h"

namespace repository {

// Waits `delay` on the application's event loop.
using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds delay)>;
Sleeper realSleeper();

// Throws std::logic_error naming `repository` when the GraphQL client has not been created.
void requireGraphQLClient(const char* repository);

// A text made safe to stand as one segment of a request path (percent-encoded).
std::string pathSegment(const std::string& text);

// An AppException whose message is `prefix` + the text of `error`.
[[noreturn]] void rethrowPrefixed(const std::string& prefix, std::exception_ptr error);

}  // namespace repository
