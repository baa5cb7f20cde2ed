#pragma once

// Signing out from the profile tab. The whole sequence runs here, apart from any page, so a
// tester who leaves the page while it runs still ends signed out: the service's session, the
// socket, the stored session and the navigation to the login page.

#include <QCoroTask>
#include <functional>
#include <memory>

#include "app/account/account_services.h"

namespace account {

class LogoutService {
 public:
  struct Deps {
    std::shared_ptr<ApiService> api;         // a fresh REST client of the services when null
    std::function<void()> disconnectSocket;  // the services' notification socket's disconnect
    std::function<void()> showLogin;         // the services' whole stack replaced by "LoginPage"
  };

  // Announces that the tester is leaving (AuthSession::leaving), tells the service (any failure
  // ignored), disconnects the socket, tracks "Signed out", wipes the stored session (keeping the
  // invite code and upload records), asks the host to clear its own stored settings and shows
  // the login page. Never throws.
  static QCoro::Task<> logout(AccountServices services, Deps deps = {});
  // Starts logout() on its own; it runs to its end whatever happens to the caller.
  static void start(AccountServices services, Deps deps = {});
};

}  // namespace account
