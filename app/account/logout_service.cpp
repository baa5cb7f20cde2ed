/*
 * Ends the tester's session in a fixed order: announce it, tell the service, clear what is held
 * locally, show the login page. The last three stages each catch their own exceptions, so a
 * failure in one does not keep the next from running. Dependencies the caller left empty are
 * filled from the services first.
 */
#include "app/account/logout_service.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/api_service.h"
#include "app/data/remote/auth_session.h"
#include "app/data/repository/upload_repository.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/services/native_helper.h"
#include "app/services/socket/socket_service.h"
#include "app/utils/logger.h"

namespace account {

using common_utils::logger;

QCoro::Task<> LogoutService::logout(AccountServices services, Deps deps) {
  if (!deps.api) deps.api = services.api();
  if (!deps.disconnectSocket)
    deps.disconnectSocket = [socket = services.socket] {
      if (socket) socket->disconnect();
    };
  Navigator& navigator = services.navigator;
  if (!deps.showLogin) deps.showLogin = [&navigator] { navigator.pushNamedAndRemoveAll("LoginPage"); };
  auto& prefs = services.prefs;
  // What works for the leaving tester stops before anything of their session goes.
  emit deps.api->session().leaving();
  // A failure here is only logged, so a tester without a connection can still sign out locally.
  try {
    UploadRepositoryImpl repository(deps.api);
    co_await repository.logout();
  } catch (const std::exception& e) {
    logger().w(std::string("Error logging out: ") + e.what());
  }
  // The socket is disconnected before the stored session is wiped. An exception skips the rest of
  // this block, but not the login page.
  try {
    deps.disconnectSocket();
    if (auto* a = services.analytics) a->trackSignedOut("");
    co_await prefs.clearSharedPreferences();
    co_await NativeHelper::clearNativeSharedPrefs(services.recorder);
  } catch (const std::exception& e) {
    logger().e(std::string("Error logging out: ") + e.what());
  }
  try {
    deps.showLogin();
  } catch (const std::exception& e) {
    logger().e(std::string("The login page could not be shown: ") + e.what());
  }
}

// The lambda receives both values as parameters, which live in the coroutine's frame; captures
// would die with the temporary lambda.
void LogoutService::start(AccountServices services, Deps deps) {
  // A QCoro task runs on its own once started; dropping the handle does not stop it.
  [](AccountServices s, Deps d) -> QCoro::Task<> { co_await logout(std::move(s), std::move(d)); }(std::move(services),
                                                                                                  std::move(deps));
}

}  // namespace account
