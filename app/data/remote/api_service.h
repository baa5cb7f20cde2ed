#pragma once

// The application's client of the Vorla REST API. Every repository holds one; what all of them
// share is the store with the session's tokens and the session state (the one pending token
// refresh, the sign-out), both handed in by whoever builds the client.

#include <QCoroTask>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/data/remote/http_client.h"

class AuthInterceptor;
class AuthSession;
class GraphQLService;
class SharedPrefsHelper;

class ApiService {
 public:
  struct Settings {
    std::string baseUrl;
    std::chrono::milliseconds mainTimeout{30000};     // connect and receive, each
    std::chrono::milliseconds refreshTimeout{10000};  // connect and receive, each
    // A request may take its connect and its receive time in all, however steadily the server
    // sends; an answer body longer than this fails it.
    size_t maxResponseBytes = HttpClient::kDefaultMaxResponseBytes;
    Clock* clock = nullptr;  // the system clock when null
    // When set, the client works for this tester alone (their user id in decimal): a request
    // goes out only while they are the one signed in, and a 401 met once they have left renews
    // and ends nobody's session. Empty: the client works for whoever is signed in.
    std::string forUser;
  };

  // `graphQL` is the run's GraphQL holder: the repositories that need its client check it here.
  ApiService(SharedPrefsHelper& prefs, AuthSession& session, Settings settings,
             const GraphQLService* graphQL = nullptr);
  ~ApiService();

  // The decoded body as it comes: a map, a list, a text or null.
  QCoro::Task<nlohmann::ordered_json> get(std::string path, std::optional<QueryParams> queryParams = std::nullopt);
  // A new map copied from the body; a body that is not a JSON object is a ResponseTypeError.
  QCoro::Task<nlohmann::ordered_json> post(std::string path, nlohmann::ordered_json body);
  QCoro::Task<nlohmann::ordered_json> put(std::string path, nlohmann::ordered_json body);
  QCoro::Task<nlohmann::ordered_json> patch(std::string path, nlohmann::ordered_json body);

  // The address requests are resolved against.
  const std::string& baseUrl() const { return settings_.baseUrl; }
  // The store the session's tokens are read from; the repositories keep what they learn there.
  SharedPrefsHelper& prefs() const { return prefs_; }
  AuthSession& session() const { return session_; }
  const GraphQLService* graphQL() const { return graphQL_; }

  // The request extra naming the tester a request is sent for (see Settings::forUser).
  static constexpr const char* kForUser = "forUser";

  // The sign-out after an expired session: AuthSession's leaving and signingOut, the store wipe (which
  // keeps the invite code), then signedOut; the layers above track it, close the socket and
  // show the login page.
  static QCoro::Task<> _handleLogout(SharedPrefsHelper& prefs, AuthSession& session);

 private:
  QCoro::Task<nlohmann::ordered_json> sendForMap(std::string method, std::string path, nlohmann::ordered_json body);

  SharedPrefsHelper& prefs_;
  AuthSession& session_;
  const GraphQLService* graphQL_;
  Settings settings_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<HttpClient> refreshClient_;
  std::shared_ptr<AuthInterceptor> auth_;
};
