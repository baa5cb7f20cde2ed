// A new tester signs in through the browser, fills the profile and reaches the shell; a restart
// opens the shell, and after logout a restart stays on the login screen. Screenshots of every
// step go to <build>/e2e/onboarding/ for a person to look at.

#include "app_account/support/onboarding_road.h"

using namespace testing_support;

namespace {

TEST_F(OnboardingRoad, NewTesterSignsInInTheBrowserFillsTheProfileAndReachesTheShell) {
  ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser());
  ASSERT_NO_FATAL_FAILURE(onboard());

  // What the service holds now is what the tester entered.
  const Json user = service_->state()["user"];
  EXPECT_EQ(user.value("username", ""), "ada_road");
  EXPECT_EQ(user.value("avatar", ""), kAvatarKey);
  EXPECT_EQ(user.value("gender", ""), "FEMALE");
  EXPECT_EQ(user.value("country", ""), "INDIA");
  EXPECT_EQ(user.value("state", ""), "Goa");
  EXPECT_EQ(QDateTime::fromSecsSinceEpoch(user.value("dob", int64_t{0})).date(), QDate(1998, 3, 14));
  EXPECT_EQ(user["devices_used"], Json::array({"PC"}));
  EXPECT_EQ(user["core_genres"], Json::array({1}));
  EXPECT_EQ(user["sub_genres"], Json::array({11, 12}));
  EXPECT_EQ(user.value("genres_count", 0), 2);
  EXPECT_EQ(user["games_played_list"], Json::array({Json{{"id", 31}, {"name", "Stellar Drift"}}}));
  EXPECT_EQ(user.value("has_games_played_updated", false), true);
  EXPECT_EQ(service_->count("playtest/api/auth/v1/playtester-login"), 1);
  EXPECT_EQ(service_->count("playtest/api/user/v1/update-user-details"), 1);
  EXPECT_EQ(service_->count("playtest/api/user/genres"), 1);
  EXPECT_EQ(service_->count("playtest/api/user/games-played"), 1);

  ASSERT_NO_FATAL_FAILURE(waitForThisDeviceRegistered());
  ASSERT_NO_FATAL_FAILURE(restartOpensTheShell());
  ASSERT_NO_FATAL_FAILURE(logOutAndRestart());
}

}  // namespace
