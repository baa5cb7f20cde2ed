#pragma once

// Pieces the account tests share: a private store bound as the run's store, and a scripted
// authentication repository.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/shared_outcome.h"
#include "app/data/repository/auth_repository.h"
#include "app/model/update_user_response.h"
#include "app_graph.h"
#include "app_local/support/scratch_store.h"
#include "qcoro_wait.h"

namespace testing_support {

// A fresh store under a scratch home, bound for the test's lifetime, with the configuration of
// the test's own.
class StoreTest : public ScratchStore {
 protected:
  AppGraph& graph() { return *graph_; }
  // The account pages' services over the test's store and navigator.
  account::AccountServices accountServices() { return graph().services().accountServices(); }

  void storeUser(const std::string& username) {
    OnResponseCurrentUser record;
    record.user.id = 4217;
    record.user.username = username;
    testing_support::waitFor(prefs().saveUser(record));
  }

 private:
  ConstantsScope constants_;
};

// Answers from the test; what the real repository writes on a login (the user) it writes too.
class ScriptedAuthRepository : public AuthRepository {
 public:
  std::function<LoginResponse()> login;  // throws for a failure
  std::function<QCoro::Task<nlohmann::ordered_json>(std::string)> checkName;
  std::function<UserResponseModel()> currentUser;
  std::function<User(const nlohmann::ordered_json&)> signupAnswer;
  std::shared_ptr<SharedOutcome> holdSignup;       // when set, a save answers once it finishes
  std::shared_ptr<SharedOutcome> holdCurrentUser;  // when set, the profile load answers once it finishes
  std::vector<std::string> loginCodes;
  std::vector<nlohmann::ordered_json> signups;
  SharedPrefsHelper* prefs = nullptr;  // where a login writes the user

  QCoro::Task<LoginResponse> loginUsingGoogle(std::string, std::string code, std::optional<std::string>,
                                              std::optional<std::string>) override {
    loginCodes.push_back(code);
    LoginResponse r = login();
    if (!prefs) throw std::logic_error("the scripted repository has no store to write the user to");
    co_await prefs->setInviteCode("");
    OnResponseCurrentUser record{r.user};
    co_await prefs->saveUser(std::move(record));
    co_return r;
  }
  QCoro::Task<nlohmann::ordered_json> checkUserName(std::string username) override {
    co_return co_await checkName(std::move(username));
  }
  QCoro::Task<UserResponseModel> getCurrentUser() override {
    if (auto hold = holdCurrentUser) co_await *hold;
    if (!currentUser) throw std::runtime_error("no current user");
    co_return currentUser();
  }
  QCoro::Task<User> signup(nlohmann::ordered_json profile) override {
    signups.push_back(profile);
    if (auto hold = holdSignup) co_await *hold;
    if (!signupAnswer) throw std::runtime_error("update refused");
    co_return signupAnswer(profile);
  }
};

inline LoginResponse loginAs(const std::string& username, bool manuallyAdded = false) {
  LoginResponse r;
  r.user.id = 4217;
  r.user.username = username;
  r.user.manuallyAdded = manuallyAdded;
  r.user.onboardingStep = "COMPLETED";
  r.token = "access-1";
  r.refreshToken = "refresh-1";
  return r;
}

}  // namespace testing_support
