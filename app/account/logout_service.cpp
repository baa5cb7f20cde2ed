#include "app/account/logout_service.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/api_service.h"
#include "app/data/repository/upload_repository.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/services/native_helper.h"
#include "app/services/socket/socket_service.h"
#include "app/utils/logger.h"
#include "app/utils/process_wide.h"

namespace account {

using common_utils::logger;

QCoro::Task<> LogoutService::logout(Deps deps) {
  if (!deps.api) deps.api = std::make_shared<ApiService>();
  if (!deps.disconnectSocket)
    deps.disconnectSocket = [] {
      if (auto* socket = ProcessWide<SocketService>::find()) socket->disconnect();
    };
  if (!deps.showLogin) deps.showLogin = [] { main::navigatorKey().pushNamedAndRemoveAll("LoginPage"); };
  auto& prefs = SharedPrefsHelper::instance();
  try {
    UploadRepositoryImpl repository(deps.api);
    co_await repository.logout();
  } catch (const std::exception& e) {
    logger().w(std::string("Error logging out: ") + e.what());
  }
  try {
    deps.disconnectSocket();
    if (auto* a = ProcessWide<AnalyticsHelper>::find()) a->trackSignedOut("");
    co_await prefs.clearSharedPreferences();
    co_await NativeHelper::clearNativeSharedPrefs();
  } catch (const std::exception& e) {
    logger().e(std::string("Error logging out: ") + e.what());
  }
  try {
    deps.showLogin();
  } catch (const std::exception& e) {
    logger().e(std::string("The login page could not be shown: ") + e.what());
  }
}

void LogoutService::start(Deps deps) {
  // A QCoro task runs on its own once started; dropping the handle does not stop it.
  [](Deps d) -> QCoro::Task<> { co_await logout(std::move(d)); }(std::move(deps));
}

}  // namespace account
