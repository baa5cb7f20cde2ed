#pragma once

// Answers a 401 of the main client by renewing the session once and re-sending the request.
// The failures of one client are taken one at a time, in the order they failed; one refresh
// is in flight for the whole process, shared by every client that meets a 401 meanwhile; and
// an expiry that several requests discover together signs the tester out once.

#include <functional>
#include <memory>

#include "app/data/remote/http_client.h"
#include "app/data/remote/shared_outcome.h"

class AuthInterceptor : public Interceptor {
 public:
  using SignOutCallback = std::function<QCoro::Task<>()>;

  // `refresh` loses its own interceptors: the refresh and the sign-out notice go out bare.
  AuthInterceptor(std::weak_ptr<HttpClient> main, std::shared_ptr<HttpClient> refresh, SignOutCallback signOut);

  QCoro::Task<std::optional<HttpResponse>> onError(const HttpTransportError& error) override;

  // Whether a refresh is in flight anywhere in the process (for tests and diagnostics).
  static bool refreshPending();

 private:
  static QCoro::Task<> refreshToken(std::shared_ptr<HttpClient> refresh);
  static QCoro::Task<> runRefresh(std::shared_ptr<HttpClient> refresh, std::shared_ptr<SharedOutcome> outcome);
  QCoro::Task<> signOutOnce();
  QCoro::Task<> logout();

  std::weak_ptr<HttpClient> main_;
  std::shared_ptr<HttpClient> refresh_;
  SignOutCallback signOut_;
  TurnQueue turns_;
};
