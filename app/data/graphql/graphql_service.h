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
  // The longest answer taken, as for the REST calls.
  static constexpr int64_t kMaxAnswerBytes = 4 << 20;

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

class SharedPrefsHelper;

// Holds the application's GraphQL client; its authorization link reads the access token from
// `prefs` for every request. The composition root builds it with the store, before the
// configuration is selected: `endpoint` gives the configured address at each rebuild() and
// throws while there is none. rebuild() runs during start-up and again after a sign-in.
class GraphQLService {
 public:
  GraphQLService(SharedPrefsHelper& prefs, std::function<std::string()> endpoint);

  // Builds a new client for the endpoint (log link, then the authorization link, then HTTP) and
  // replaces any earlier one.
  QCoro::Task<> rebuild();
  // The current client, or null before the first rebuild.
  std::shared_ptr<GraphQLClient> client() const { return _client; }

 private:
  SharedPrefsHelper& prefs_;
  std::function<std::string()> endpoint_;
  std::shared_ptr<GraphQLClient> _client;
};
