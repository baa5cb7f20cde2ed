/*
 * Sends the repositories' REST calls through one HttpClient with two stages: the first adds the
 * stored bearer token and logs, the second renews an expired session and sends again. GET returns
 * whatever body came, while the verbs that carry a body share one path that insists on a JSON
 * object. A second client without stages carries the renewal and the sign-out notice, so neither
 * can set off a renewal itself. When the session cannot be renewed, the static sign-out announces
 * its end around the store wipe.
 */
#include "app/data/remote/api_service.h"

#include "app/data/graphql/graphql_service.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/auth_interceptor.h"
#include "app/data/remote/auth_session.h"
#include "app/data/remote/log_masking.h"
#include "app/data/remote/server_exception.h"
#include "app/utils/logger.h"

using Json = nlohmann::ordered_json;
using common_utils::logger;
using common_utils::LogLevel;

namespace {

// Sets the bearer header from the stored access token and logs every exchange with its
// credentials masked.
class LoggingBearerStage : public Interceptor {
 public:
  explicit LoggingBearerStage(SharedPrefsHelper& prefs) : prefs_(prefs) {}

  QCoro::Task<> onRequest(RequestOptions& options) override {
    if (auto forUser = options.extra.find(ApiService::kForUser);
        forUser != options.extra.end() && forUser->is_string()) {
      const auto signedIn = co_await prefs_.getUserId();
      // An absent user id differs from any named one, so a request also stops here after a
      // sign-out. Thrown before HttpClient::fetch enters its try, the error reaches no onError
      // stage.
      if (signedIn != forUser->get<std::string>())
        throw SessionChangedError("not sent: the tester it was for is no longer signed in (" + options.method + " " +
                                  log_masking::maskUrl(options.url()) + ")");
    }
    auto token = co_await prefs_.getAuthToken();
    // Read anew for each request, re-sends included, so a renewed token takes over at once;
    // without one the headers stay as they are.
    if (token && !token->empty()) options.headers.set("Authorization", "Bearer " + *token);
    if (logger().isEnabled(LogLevel::debug)) {
      logger().d("➡️ " + options.method + " " + log_masking::maskUrl(options.url()));
      Json headers = Json::object();
      for (const auto& [name, value] : options.headers.all()) {
        const bool secret =
            log_masking::isSecretKey(name) || name == "Authorization" || name == "authorization" || name == "Cookie";
        headers[name] = secret ? std::string(log_masking::kMask) : value;
      }
      logger().d("Headers: " + headers.dump() +
                 " Body: " + (options.body ? log_masking::maskBody(*options.body) : std::string("null")));
    }
  }

  void onResponse(const HttpResponse& response) override {
    if (!logger().isEnabled(LogLevel::debug)) return;
    logger().d("✅ " + log_masking::maskUrl(response.request.url()) + "---Response--->" +
               log_masking::maskBody(response.body));
  }

  QCoro::Task<std::optional<HttpResponse>> onError(const HttpTransportError& error) override {
    if (logger().isEnabled(LogLevel::error)) {
      logger().e("❌ " + log_masking::maskUrl(error.request.url()) + " → " + error.message);
      const std::string status = error.response ? std::to_string(error.response->statusCode) : "null";
      const std::string body = error.response ? log_masking::maskBody(error.response->body) : "null";
      logger().e("❌ Status: " + status + " | Body: " + body);
    }
    // Leaves the failure unresolved, so HttpClient::fetch hands it to the auth stage next.
    co_return std::nullopt;
  }

 private:
  SharedPrefsHelper& prefs_;
};

}  // namespace

ApiService::ApiService(SharedPrefsHelper& prefs, AuthSession& session, Settings settings, const GraphQLService* graphQL)
    : prefs_(prefs), session_(session), graphQL_(graphQL), settings_(std::move(settings)) {
  HttpClient::Options main;
  main.baseUrl = settings_.baseUrl;
  main.connectTimeout = main.receiveTimeout = settings_.mainTimeout;
  main.maxResponseBytes = settings_.maxResponseBytes;
  main.headers.set("Content-Type", "application/json");
  main.headers.set("Accept", "application/json");
  main.clock = settings_.clock;
  client_ = HttpClient::create(std::move(main));

  HttpClient::Options refresh;
  refresh.baseUrl = settings_.baseUrl;
  refresh.connectTimeout = refresh.receiveTimeout = settings_.refreshTimeout;
  refresh.maxResponseBytes = settings_.maxResponseBytes;
  refresh.clock = settings_.clock;
  refreshClient_ = HttpClient::create(std::move(refresh));

  SharedPrefsHelper* store = &prefs_;
  AuthSession* state = &session_;
  // client_ owns auth_, which takes client_ only weakly: owning each other, neither would ever be
  // freed. The callback captures the store and the session, not this, since a request in flight
  // may outlive the ApiService.
  auth_ = std::make_shared<AuthInterceptor>(prefs_, session_, client_, refreshClient_,
                                            [store, state] { return _handleLogout(*store, *state); });
  // Stages run in the order added: logging comes first so that a 401 is recorded even when auth_
  // resolves it, which ends the error pass.
  client_->addInterceptor(std::make_shared<LoggingBearerStage>(prefs_));
  client_->addInterceptor(auth_);
}

ApiService::~ApiService() = default;

QCoro::Task<Json> ApiService::get(std::string path, std::optional<QueryParams> queryParams) {
  // Keeps the client through the wait; no member is touched afterwards, so the ApiService may go
  // meanwhile.
  auto client = client_;
  RequestOptions request = client->newRequest("GET", std::move(path));
  if (!settings_.forUser.empty()) request.extra[kForUser] = settings_.forUser;
  if (queryParams) request.query = std::move(*queryParams);
  HttpResponse response = co_await client->fetch(std::move(request));
  co_return std::move(response.body);  // a long answer is not copied on the GUI thread
}

QCoro::Task<Json> ApiService::post(std::string path, Json body) {
  return sendForMap("POST", std::move(path), std::move(body));
}

QCoro::Task<Json> ApiService::put(std::string path, Json body) {
  return sendForMap("PUT", std::move(path), std::move(body));
}

QCoro::Task<Json> ApiService::patch(std::string path, Json body) {
  return sendForMap("PATCH", std::move(path), std::move(body));
}

QCoro::Task<Json> ApiService::sendForMap(std::string method, std::string path, Json body) {
  auto client = client_;
  // Composed before method and path are moved away, because the error below still names them.
  const std::string what = method + " " + path;
  RequestOptions request = client->newRequest(std::move(method), std::move(path));
  if (!settings_.forUser.empty()) request.extra[kForUser] = settings_.forUser;
  request.body = std::move(body);
  HttpResponse response = co_await client->fetch(std::move(request));
  // A failed status has already thrown in fetch, so this rejects a successful answer of the wrong
  // shape: a body of [] ends in "got array".
  if (!response.body.is_object())
    throw ResponseTypeError("expected a JSON object in the response of " + what + ", got " +
                            std::string(response.body.type_name()));
  co_return std::move(response.body);  // a long answer is not copied on the GUI thread
}

// The order matters: leaving lets listeners stop while the session is still stored, the login type
// is read before the wipe, and signedOut follows only a wipe that did not throw.
QCoro::Task<> ApiService::_handleLogout(SharedPrefsHelper& prefs, AuthSession& session) {
  emit session.leaving();
  auto loginType = co_await prefs.getLoginType();
  emit session.signingOut(loginType.value_or(""));
  co_await prefs.clearSharedPreferences();
  emit session.signedOut();
}
