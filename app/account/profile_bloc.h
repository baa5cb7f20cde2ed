#pragma once

// The profile tab's state holder: the tester's record (from the service, else the stored one)
// and the logout.

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/account/account_services.h"
#include "app/common/bloc.h"
#include "app/data/remote/server_exception.h"
#include "app/data/repository/auth_repository.h"
#include "app/model/login_response.h"

namespace account {

struct ProfileState {
  // loading while a load or the logout runs; none after init; error after every profile load
  // (whether it succeeded or not) and after a failed logout; success once logged out.
  Result result = Result::loading;
  std::optional<User> user;
  std::optional<std::vector<int64_t>> genreSubGenreIds;  // core genres, then sub-genres
};

struct ProfileInitEvent {};
struct ProfileDataEvent {};
struct LogoutEvent {};

class ProfileBloc : public Bloc<ProfileState> {
 public:
  struct Deps {
    std::shared_ptr<AuthRepository> repository;  // AuthRepositoryImpl over a fresh REST client when null
    // The whole sign-out; LogoutService::logout when empty. It runs to its end even when the
    // page closes meanwhile.
    std::function<QCoro::Task<>()> logout;
  };
  explicit ProfileBloc(AccountServices services, Deps deps = {}, QObject* parent = nullptr);

 private:
  AccountServices services_;
  Deps deps_;
};

}  // namespace account
