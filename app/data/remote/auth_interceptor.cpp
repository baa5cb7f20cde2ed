#include "app/data/remote/auth_interceptor.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/api_service.h"
#include "app/data/remote/auth_session.h"
#include "app/data/remote/server_exception.h"
#include "app/utils/logger.h"

using Json = nlohmann::ordered_json;
using common_utils::logger;

namespace {

bool isRetry(const RequestOptions& request) {
  auto it = request.extra.find("retry");
  return it != request.extra.end() && it->is_boolean() && it->get<bool>();
}

// Whether the store holds another access token than the one `request` was sent with: a renewal
// has completed since, and the request was refused only the token that renewal replaced.
QCoro::Task<bool> renewedSince(SharedPrefsHelper& prefs, const RequestOptions& request) {
  const std::string sent = request.headers.get("Authorization").value_or("");
  auto token = co_await prefs.getAuthToken();
  co_return token && !token->empty() && sent != "Bearer " + *token;
}

// Whether the tester `request` was sent for (when it names one) is still the one signed in. Once
// they have left, a 401 of theirs is nobody's business: renewing or ending the session would
// touch whoever is signed in now, or a sign-in in progress.
QCoro::Task<bool> stillSignedInFor(SharedPrefsHelper& prefs, const RequestOptions& request) {
  auto forUser = request.extra.find(ApiService::kForUser);
  if (forUser == request.extra.end() || !forUser->is_string()) co_return true;
  const auto signedIn = co_await prefs.getUserId();
  co_return signedIn == forUser->get<std::string>();
}

QCoro::Task<> sendAndForget(std::shared_ptr<HttpClient> client, RequestOptions request) {
  try {
    co_await client->fetch(std::move(request));
  } catch (...) {
    // The notice is a courtesy to the service; the local sign-out never depends on it.
  }
}

}  // namespace

AuthInterceptor::AuthInterceptor(SharedPrefsHelper& prefs, AuthSession& session, std::weak_ptr<HttpClient> main,
                                 std::shared_ptr<HttpClient> refresh, SignOutCallback signOut)
    : prefs_(prefs),
      session_(session),
      main_(std::move(main)),
      refresh_(std::move(refresh)),
      signOut_(std::move(signOut)) {
  refresh_->clearInterceptors();
}

QCoro::Task<std::optional<HttpResponse>> AuthInterceptor::onError(const HttpTransportError& error) {
  // A re-sent request passes straight through: its handler is waiting for exactly this
  // failure, so queueing it behind that handler would wait for ever.
  if (error.status() != 401 || isRetry(error.request)) co_return std::nullopt;

  const HttpTransportError original = error;
  if (!co_await stillSignedInFor(prefs_, original.request)) {
    logger().d("🔐 401 on " + original.request.method + " " + original.request.path +
               " for a tester who has signed out: passed on as it is");
    co_return std::nullopt;
  }
  co_await turns_.acquire();
  TurnQueue::Hold hold(turns_);
  logger().d("🔐 401 on " + original.request.method + " " + original.request.path + ": renewing the session");

  SharedPrefsHelper& prefs = prefs_;
  AuthSession& session = session_;
  std::shared_ptr<SharedOutcome> pending = session.pendingRefresh;
  std::exception_ptr failure;
  std::optional<HttpResponse> answer;
  bool resent = false;  // the failure, if any, is the re-send's
  try {
    // Requests that failed together wait here in turn: once the first has renewed the session,
    // the others were refused the token it replaced and only need sending again.
    bool renewedSinceSent = false;
    if (!pending) renewedSinceSent = co_await renewedSince(prefs, original.request);
    if (renewedSinceSent) {
      logger().d("🔐 The session was renewed after this request was sent: sending it again");
    } else {
      if (!pending) {
        pending = std::make_shared<SharedOutcome>();
        session.pendingRefresh = pending;
        runRefresh(prefs, refresh_, pending);
      }
      co_await *pending;
      if (session.pendingRefresh == pending) session.pendingRefresh.reset();
    }

    auto token = co_await prefs.getAuthToken();
    if (!token || token->empty()) throw RefreshTokenExpiredException();

    RequestOptions again = original.request;
    again.headers.set("Authorization", "Bearer " + *token);
    again.extra["retry"] = true;
    auto main = main_.lock();
    if (!main) throw std::runtime_error("the client that sent the request is gone");
    resent = true;
    answer = co_await main->fetch(std::move(again));
  } catch (...) {
    failure = std::current_exception();
  }
  if (answer) co_return answer;

  if (session.pendingRefresh == pending) session.pendingRefresh.reset();
  bool expired = false;
  try {
    std::rethrow_exception(failure);
  } catch (const RefreshTokenExpiredException&) {
    expired = true;
  } catch (const HttpTransportError& e) {
    // The re-send may have been taken (its answer timed out, a gateway gave up on it): the
    // first 401 would tell the caller that nothing was, and a caller that trusts it would send
    // the request once more. Its own failure leaves the outcome unknown.
    if (resent && !refusedWithoutTaking(e)) {
      logger().w("🔐 No answer tells whether " + original.request.method + " " + original.request.path +
                 " was taken when sent again: " + e.describe());
      throw;
    }
  } catch (...) {
  }
  // The tester the request was for may have left while it waited for the renewal.
  if (expired && co_await stillSignedInFor(prefs, original.request)) {
    logger().e("🔐 The session has expired; signing out");
    co_await signOutOnce();
  }
  throw original;
}

QCoro::Task<> AuthInterceptor::runRefresh(SharedPrefsHelper& prefs, std::shared_ptr<HttpClient> refresh,
                                          std::shared_ptr<SharedOutcome> outcome) {
  std::exception_ptr failure;
  try {
    co_await refreshToken(prefs, refresh);
  } catch (...) {
    failure = std::current_exception();
  }
  outcome->finish(failure);
}

QCoro::Task<> AuthInterceptor::refreshToken(SharedPrefsHelper& prefs, std::shared_ptr<HttpClient> refresh) {
  auto refreshToken = co_await prefs.getRefreshToken();
  auto userId = co_await prefs.getUserId();
  if (!refreshToken || !userId) throw RefreshTokenExpiredException();

  logger().d("🔄 Refreshing the access token");
  RequestOptions request = refresh->newRequest("POST", "playtest/api/user/refresh-token");
  request.body = Json{{"refreshToken", *refreshToken}, {"userId", *userId}};
  HttpResponse response;
  try {
    response = co_await refresh->fetch(std::move(request));
  } catch (const HttpTransportError& e) {
    if (e.status() == 401) throw RefreshTokenExpiredException();
    throw;
  }

  const Json* data = response.body.is_object() && response.body.contains("data") ? &response.body["data"] : nullptr;
  if (!data || data->is_null()) throw AppException("Invalid refresh response");
  const Json* access = data->is_object() && data->contains("accessToken") ? &(*data)["accessToken"] : nullptr;
  const Json* renewed = data->is_object() && data->contains("refreshToken") ? &(*data)["refreshToken"] : nullptr;
  if (!access || access->is_null() || !renewed || renewed->is_null()) throw AppException("Missing tokens");
  if (!access->is_string() || !renewed->is_string()) throw ResponseTypeError("the refreshed tokens are not texts");
  if (access->get_ref<const std::string&>().size() > kMaxTokenBytes ||
      renewed->get_ref<const std::string&>().size() > kMaxTokenBytes)
    throw AppException("The refreshed tokens are too long");

  // A sign-out, or another tester's sign-in, while the renewal was on its way: its tokens belong
  // to a session that is no longer stored, and must not replace the one that is.
  if (co_await prefs.getRefreshToken() != refreshToken) throw AppException("The session changed during its renewal");
  co_await prefs.saveTokens(access->get<std::string>(), renewed->get<std::string>());
  logger().d("🔄 Access token refreshed");
}

QCoro::Task<> AuthInterceptor::signOutOnce() {
  SharedPrefsHelper& prefs = prefs_;
  AuthSession& session = session_;
  if (auto running = session.pendingSignOut) {
    try {
      co_await *running;
    } catch (...) {
    }
    co_return;
  }
  auto current = co_await prefs.getAuthToken();
  if (session.tokenAfterSignOut && *session.tokenAfterSignOut == current) {
    logger().d("🔐 Already signed out");
    co_return;
  }
  auto outcome = std::make_shared<SharedOutcome>();
  session.pendingSignOut = outcome;
  std::exception_ptr failure;
  try {
    co_await logout();
  } catch (...) {
    failure = std::current_exception();
  }
  session.tokenAfterSignOut = co_await prefs.getAuthToken();
  if (session.pendingSignOut == outcome) session.pendingSignOut.reset();
  outcome->finish(failure);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> AuthInterceptor::logout() {
  try {
    SharedPrefsHelper& prefs = prefs_;
    auto userId = co_await prefs.getUserId();
    auto deviceToken = prefs.getFcmToken();
    RequestOptions notice = refresh_->newRequest("POST", "playtest/api/user/logout");
    notice.body =
        Json{{"deviceToken", deviceToken ? Json(*deviceToken) : Json()}, {"userId", userId ? Json(*userId) : Json()}};
    sendAndForget(refresh_, std::move(notice));
  } catch (...) {
  }
  co_await signOut_();
}
