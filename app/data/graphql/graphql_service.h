#pragma once

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// One GraphQL operation on its way through the link chain.
struct GraphQLRequest {
  std::string operationName;
  std::string query;
  nlohmann::ordered_json variables = nlohmann::ordered_json::object();
  std::vector<std::pair<std::string, std::string>> headers;  // added by the links
};

enum class FetchPolicy { networkOnly };
enum class ErrorPolicy { all };  // data and errors are both handed back, nothing is thrown

// A small GraphQL client over HTTP POST: a chain of links ending in the HTTP link.
class GraphQLClient {
 public:
  using Next = std::function<QCoro::Task<nlohmann::ordered_json>(GraphQLRequest)>;
  using Link = std::function<QCoro::Task<nlohmann::ordered_json>(GraphQLRequest, Next)>;

  GraphQLClient(std::string endpoint, std::vector<Link> links);

  const std::string& endpoint() const { return endpoint_; }
  FetchPolicy fetchPolicy() const { return FetchPolicy::networkOnly; }
  ErrorPolicy errorPolicy() const { return ErrorPolicy::all; }

  // Sends the operation through the links; the decoded response body ({"data", "errors"}).
  // Transport failures throw std::runtime_error.
  QCoro::Task<nlohmann::ordered_json> send(GraphQLRequest request);

 private:
  QCoro::Task<nlohmann::ordered_json> runFrom(size_t index, GraphQLRequest request);
  QCoro::Task<nlohmann::ordered_json> post(GraphQLRequest request);

  std::string endpoint_;
  std::vector<Link> links_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

// Holds the application's GraphQL client. The composition root builds the holder; init()
// fills it during start-up.
class GraphQLService {
 public:
  // Builds a new client for the configured endpoint (log link, then the authorization link,
  // then HTTP) and replaces any earlier one. Throws std::logic_error when no configuration
  // has been selected or no holder has been built.
  static QCoro::Task<> init();
  // The current client, or null before init.
  static std::shared_ptr<GraphQLClient> client();

 private:
  std::shared_ptr<GraphQLClient> _client;
};
