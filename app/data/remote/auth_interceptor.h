#pragma once

// Answers a 401 of the main client by renewing the session once and re-sending the request.
// The failures of one client are taken one at a time, in the order they failed; one refresh
// is in flight for the whole process, shared by every client that meets a 401 meanwhile; a
// request refused a token that a renewal has since replaced is sent again without renewing
// once more; and an expiry that several requests discover together signs the tester out once.
// A re-send the service refused fails the request with the 401 it first met; one whose outcome
// is unknown (a timeout, a gateway's 502) with its own failure, so that nobody takes it for a
// request the service never took.

#include <functional>
#include <memory>

#include "app/data/remote/http_client.h"
#include "app/data/remote/shared_outcome.h"

class AuthSession;
class SharedPrefsHelper;

class AuthInterceptor : public Interceptor {
 public:
  using SignOutCallback = std::function<QCoro::Task<>()>;

  // `refresh` loses its own interceptors: the refresh and the sign-out notice go out bare.
  // `prefs` holds the tokens; `session` is shared by every client of the process.
  AuthInterceptor(SharedPrefsHelper& prefs, AuthSession& session, std::weak_ptr<HttpClient> main,
                  std::shared_ptr<HttpClient> refresh, SignOutCallback signOut);

  QCoro::Task<std::optional<HttpResponse>> onError(const HttpTransportError& error) override;

  // The longest token a renewal may bring: every request carries the access token in a header,
  // and no server takes a header longer (Node's own limit is 16 KiB for all of a request's
  // headers). A longer one is no token the service can take back; sealing it, storing it and
  // reading it again for each request would hold the GUI thread for a megabyte one.
  static constexpr size_t kMaxTokenBytes = 16 << 10;

 private:
  static QCoro::Task<> refreshToken(SharedPrefsHelper& prefs, std::shared_ptr<HttpClient> refresh);
  static QCoro::Task<> runRefresh(SharedPrefsHelper& prefs, std::shared_ptr<HttpClient> refresh,
                                  std::shared_ptr<SharedOutcome> outcome);
  QCoro::Task<> signOutOnce();
  QCoro::Task<> logout();

  SharedPrefsHelper& prefs_;
  AuthSession& session_;
  std::weak_ptr<HttpClient> main_;
  std::shared_ptr<HttpClient> refresh_;
  SignOutCallback signOut_;
  TurnQueue turns_;
};
