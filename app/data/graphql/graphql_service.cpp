/*
 * Sends GraphQL requests as HTTP posts through a chain of links. send enters the chain at its
 * first link; each link receives the request and a next to pass it on with, and behind the last
 * one post makes the exchange and decodes the answer. GraphQLService::rebuild assembles a client
 * with logging ahead of authorization and puts it in _client. A failed exchange or an answer that
 * is no JSON object reaches the caller as a std::runtime_error.
 */
#include "app/data/graphql/graphql_service.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <stdexcept>

#include "app/data/local/shared_prefs_helper.h"
#include "app/utils/bounded_download.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"

using json = nlohmann::ordered_json;

namespace {

// Diagnostics only: names the operation, never its variables or headers.
QCoro::Task<json> logLink(GraphQLRequest request, GraphQLClient::Next next) {
  common_utils::logger().d("GraphQL operation: " +
                           (request.operationName.empty() ? std::string("(unnamed)") : request.operationName));
  co_return co_await next(std::move(request));
}

// Reads the token for every request, so a sign-in or refresh applies to the next one.
QCoro::Task<json> authLink(SharedPrefsHelper& prefs, GraphQLRequest request, GraphQLClient::Next next) {
  auto token = co_await prefs.getAuthToken();
  // Without a stored token the request still goes out, just without this header.
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  co_return co_await next(std::move(request));
}

}  // namespace

GraphQLClient::GraphQLClient(std::string endpoint, std::vector<Link> links)
    : endpoint_(std::move(endpoint)), links_(std::move(links)), network_(std::make_unique<QNetworkAccessManager>()) {
  // The authorization link's bearer token must not follow a redirect to another host.
  network_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

QCoro::Task<json> GraphQLClient::send(GraphQLRequest request) { co_return co_await runFrom(0, std::move(request)); }

QCoro::Task<json> GraphQLClient::runFrom(size_t index, GraphQLRequest request) {
  // Past the last link the request is posted. With the two links of rebuild, index 0 logs, 1 adds
  // the token and 2 posts.
  if (index >= links_.size()) co_return co_await post(std::move(request));
  // Holds a bare `this`, so the client must outlive each request it has under way.
  Next next = [this, index](GraphQLRequest r) { return runFrom(index + 1, std::move(r)); };
  co_return co_await links_[index](std::move(request), std::move(next));
}

QCoro::Task<json> GraphQLClient::post(GraphQLRequest request) {
  QNetworkRequest http{QUrl(QString::fromStdString(endpoint_))};
  http.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  // setRawHeader replaces a header of the same name, so the later entry wins, also over the
  // content type set above.
  for (const auto& [name, value] : request.headers)
    http.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  json body = {{"query", request.query}, {"variables", request.variables}};
  if (!request.operationName.empty()) body["operationName"] = request.operationName;
  // Answers are read whole into memory: bounded like the REST answers.
  StreamedDownload exchange;
  exchange.network = network_.get();
  exchange.request = http;
  exchange.postBody = QByteArray::fromStdString(body.dump());
  exchange.limits.maxBytes = kMaxAnswerBytes;
  exchange.limits.stallTimeout = std::chrono::seconds(30);
  exchange.limits.totalTimeout = std::chrono::seconds(60);
  exchange.target = "the GraphQL answer";
  BoundedAnswer answer;
  try {
    answer = co_await fetchBounded(std::move(exchange));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("GraphQL request failed: ") + e.what());
  }
  // Text that does not parse gives a value that is not an object instead of an exception, and so
  // falls through to the two errors below.
  json decoded = json_read::parse(answer.body.toStdString(), /*allowExceptions=*/false);
  // Returned whatever the HTTP status: a 400 carrying {"errors": [...]} comes back as data, and
  // the caller must look for "errors" itself.
  if (decoded.is_object()) co_return decoded;  // error policy all: GraphQL errors come back as data
  // Tested before the complaint about the format, so a 502 with an HTML page is reported by its
  // status, while a 200 holding a JSON list gets the last message.
  if (answer.status < 200 || answer.status >= 300)
    throw std::runtime_error("GraphQL request failed with status " + std::to_string(answer.status));
  throw std::runtime_error("GraphQL response is not a JSON object");
}

GraphQLService::GraphQLService(SharedPrefsHelper& prefs, std::function<std::string()> endpoint)
    : prefs_(prefs), endpoint_(std::move(endpoint)) {}

QCoro::Task<> GraphQLService::rebuild() {
  // The address is asked for at each rebuild, so a changed endpoint takes effect only with the
  // next one.
  std::string endpoint = endpoint_();
  // The link keeps this pointer, so the prefs must outlive the clients built here.
  SharedPrefsHelper* prefs = &prefs_;
  std::vector<GraphQLClient::Link> links = {logLink, [prefs](GraphQLRequest request, GraphQLClient::Next next) {
                                              return authLink(*prefs, std::move(request), std::move(next));
                                            }};
  // Whoever still holds the previous client's shared_ptr keeps that client, with its old endpoint.
  _client = std::make_shared<GraphQLClient>(std::move(endpoint), std::move(links));
  co_return;
}
