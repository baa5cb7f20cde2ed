#pragma once

#include "app/data/graphql/graphql_service.h"
#include "app/data/repository/repository_support.h"
#include "app_remote/support/fake_service.h"

namespace testing_support {

// The fake service with the GraphQL client created, as after start-up.
class RepositoryTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    testing_support::waitFor(services().graphQL().rebuild());
    signIn();
    api = services().makeApi();
  }

  // A sleeper that records the pauses instead of waiting them.
  repository::Sleeper recordingSleeper() {
    return [this](std::chrono::milliseconds d) -> QCoro::Task<> {
      sleeps.push_back(d);
      co_return;
    };
  }

  // The text of what `task` throws, or "" when it does not throw.
  template <typename T>
  std::string failureOf(QCoro::Task<T> task) {
    try {
      testing_support::waitFor(std::move(task));
    } catch (...) {
      return errorText(std::current_exception());
    }
    return "";
  }

  Json lastBody(const std::string& path) {
    auto reqs = service().requests(path);
    return reqs.empty() ? Json() : reqs.back()["body"];
  }

  std::shared_ptr<ApiService> api;
  std::vector<std::chrono::milliseconds> sleeps;
};

inline std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace testing_support
