#include <gtest/gtest.h>

#include "app/account/logout_service.h"
#include "app_remote/support/fake_service.h"

using namespace account;
using namespace testing_support;

namespace {

class LogoutTest : public ServiceTest {};

TEST_F(LogoutTest, EndsSignedOutWhateverTheServiceAnswers) {
  for (Json rule : {Json{{"status", 200}, {"body", {{"success", true}}}}, Json{{"status", 500}, {"body", {{"message", "down"}}}},
                    Json{{"reset", true}}}) {
    SCOPED_TRACE(rule.dump());
    rule["path"] = "playtest/api/user/logout";
    service().rules(Json::array({rule}));
    signIn();
    testing_support::waitFor(prefs().setInviteCode("NORTH42"));
    testing_support::waitFor(prefs().setOnboardingStep("games_played"));
    int disconnects = 0, loginShown = 0;
    LogoutService::Deps deps;
    deps.api = std::make_shared<ApiService>(settings());
    deps.disconnectSocket = [&] { ++disconnects; };
    deps.showLogin = [&] { ++loginShown; };
    testing_support::waitFor(LogoutService::logout(deps));
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(loginShown, 1);
    EXPECT_FALSE(testing_support::waitFor(prefs().getUser()).has_value());
    EXPECT_FALSE(testing_support::waitFor(prefs().getAuthToken()).has_value());
    EXPECT_FALSE(testing_support::waitFor(prefs().getOnboardingStep()).has_value());
    EXPECT_EQ(testing_support::waitFor(prefs().getInviteCode()), "NORTH42");
    EXPECT_EQ(service().requests("playtest/api/user/logout").back()["body"]["userId"], 4217);
  }
}

}  // namespace
