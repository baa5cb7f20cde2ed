/*
 * Turns profile events into states: an init clears the last result and queues a load, a load asks
 * the service and falls back to the stored record, and a logout runs the sign-out. Handlers copy
 * the current state, change some fields and put the copy back, so the previous user stays
 * available during a reload.
 */
#include "app/account/profile_bloc.h"

#include "app/account/logout_service.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/api_service.h"
#include "app/utils/logger.h"

namespace account {

ProfileBloc::ProfileBloc(AccountServices services, Deps deps, QObject* parent)
    : Bloc(ProfileState{}, parent), services_(std::move(services)), deps_(std::move(deps)) {
  if (!deps_.repository) deps_.repository = std::make_shared<AuthRepositoryImpl>(services_.api(), services_.deviceInfo);
  // Captures a copy of the services rather than `this`, so the sign-out does not depend on the
  // bloc's lifetime.
  if (!deps_.logout) deps_.logout = [services = services_] { return LogoutService::logout(services); };

  on<ProfileInitEvent>([this](const ProfileInitEvent&, Emitter put) -> QCoro::Task<> {
    ProfileState s = put.state();
    s.result = Result::none;
    put(std::move(s));
    add(ProfileDataEvent{});
    co_return;
  });

  on<ProfileDataEvent>([this](const ProfileDataEvent&, Emitter put) -> QCoro::Task<> {
    ProfileState loading = put.state();
    loading.result = Result::loading;
    put(std::move(loading));
    auto repo = deps_.repository;
    auto& prefs = services_.prefs;
    bool loaded = false;
    try {
      UserResponseModel model = co_await put.guard(repo->getCurrentUser());
      OnResponseCurrentUser record{model.currentUser.user};
      // Stored before it is shown, so that a later load that fails has a record to fall back on.
      co_await put.guard(prefs.saveUser(std::move(record)));
      const User& user = model.currentUser.user;
      std::vector<int64_t> ids = user.coreGenres;
      ids.insert(ids.end(), user.subGenres.begin(), user.subGenres.end());
      ProfileState s = put.state();
      s.result = Result::error;  // the page reads a finished load as "not logged out"
      s.user = user;
      s.genreSubGenreIds = std::move(ids);
      put(std::move(s));
      loaded = true;
    } catch (const BlocClosed&) {
      // Ends the handler when the bloc is closed, instead of going on to the stored record.
      throw;
    } catch (const std::exception& e) {
      common_utils::logger().w(std::string("The profile could not be loaded: ") + e.what());
    }
    // co_await is not allowed inside a catch block, so the fallback runs here, behind a flag.
    if (loaded) co_return;
    const std::optional<User> stored = co_await put.guard(prefs.getUser());
    ProfileState s = put.state();
    s.result = Result::error;
    // With nothing stored, the user already in the state stays.
    if (stored) s.user = stored;
    put(std::move(s));
  });

  on<LogoutEvent>([this](const LogoutEvent&, Emitter put) -> QCoro::Task<> {
    ProfileState loading = put.state();
    loading.result = Result::loading;
    put(std::move(loading));
    // Not guarded: the sign-out finishes even when the page goes away while it runs (it does
    // go away: the login page replaces the shell).
    auto logout = deps_.logout;
    co_await logout();
    ProfileState s = put.state();
    s.result = Result::success;
    put(std::move(s));
  });
}

}  // namespace account
