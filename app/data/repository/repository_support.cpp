/*
 * Implements the helpers the repositories share: a pause on a Qt timer, the GraphQL client check,
 * path encoding and the prefixed rethrow.
 */
#include "app/data/repository/repository_support.h"

#include <QTimer>
#include <QUrl>
#include <stdexcept>

#include "app/data/graphql/graphql_service.h"
#include "app/data/remote/api_service.h"
#include "app/data/remote/shared_outcome.h"

namespace repository {

Sleeper realSleeper() {
  return [](std::chrono::milliseconds delay) -> QCoro::Task<> {
    // Shared by the timer's callback and the waiting coroutine, so it lives until both are done.
    auto done = std::make_shared<SharedOutcome>();
    QTimer::singleShot(delay, [done] { done->finish(); });
    co_await *done;
  };
}

void requireGraphQLClient(const char* repository, const ApiService* api) {
  if (!api || !api->graphQL() || !api->graphQL()->client())
    throw std::logic_error(std::string(repository) + " needs the GraphQL client; build it at start-up first");
}

std::string pathSegment(const std::string& text) {
  // "a/b" becomes "a%2Fb" and adds no path level.
  return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

void rethrowPrefixed(const std::string& prefix, std::exception_ptr error) {
  throw AppException(prefix + errorText(error));
}

}  // namespace repository
