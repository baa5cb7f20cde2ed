// The fake service answers the application's own repositories as the real service does: a
// profile update is stored and read back, saved games and the game catalogue share their ids, a
// studio joined by its invite code comes back with its owner, and pictures come from the
// service's https address, which the application fetches only while the run trusts the test
// bed's throw-away certificate.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <set>

#include "app/common/display_components.h"
#include "app/data/repository/auth_repository.h"
#include "app/data/repository/game_played_repository.h"
#include "app/data/repository/studio_repository.h"
#include "app/model/invite_response.h"
#include "app/model/update_user_response.h"
#include "app_repository/support/repository_fixture.h"
#include "windows/host/extra_authorities.h"

using namespace testing_support;

namespace {

class ServiceContract : public RepositoryTest {};

TEST_F(ServiceContract, AProfileUpdateIsStoredAndReadBack) {
  AuthRepositoryImpl repo(api, services().deviceInfo());
  const Json profile = {{"username", "ada_plays"},
                        {"gender", "FEMALE"},
                        {"country", "UNITED_STATES"},
                        {"state", "CA"},
                        {"dob", 946665000},
                        {"comfortable_with_english", false},
                        {"hours_per_week", 20},
                        {"play_money_games", false},
                        {"rmg_games_played", {"NOTA"}},
                        {"web3_games_played", "NO"},
                        {"platform", "PC"},
                        {"isOnboarding", false}};
  testing_support::waitFor(repo.signup(profile));

  const UserResponseModel current = testing_support::waitFor(repo.getCurrentUser());
  EXPECT_EQ(current.currentUser.user.country, std::optional<std::string>("UNITED_STATES"));
  EXPECT_EQ(current.currentUser.user.state, std::optional<std::string>("CA"));
  const PlayTesterDetails& details = current.currentUser.playtesterDetails;
  EXPECT_EQ(details.comfortableWithEnglish, std::optional<bool>(false));
  EXPECT_EQ(details.hoursPerWeek, 20);
  EXPECT_EQ(details.rmgGamesPlayed, std::vector<std::string>{"NOTA"});
  EXPECT_EQ(details.web3GamesPlayed, "NO");
  // The request's own switches are not part of the tester.
  EXPECT_FALSE(service().state()["user"].contains("isOnboarding"));
}

TEST_F(ServiceContract, SavedGamesAndTheCatalogueShareTheirIds) {
  GamePlayedRepositoryImpl games(api);
  const PopularGamesResponse page = testing_support::waitFor(games.fetchPopularGames(std::nullopt, std::nullopt));
  ASSERT_GE(page.items.size(), 2u);
  testing_support::waitFor(games.updateSelectedGames(
      Json{{"gamesPlayed", {page.items[0].id, page.items[1].id}}, {"isOnboarding", false}, {"platform", "PC"}}));

  AuthRepositoryImpl auth(api, services().deviceInfo());
  const User user = testing_support::waitFor(auth.getCurrentUser()).currentUser.user;
  std::set<std::string> saved;
  for (const auto& g : user.gamesPlayedList) saved.insert(std::to_string(g.id));
  EXPECT_EQ(saved, (std::set<std::string>{page.items[0].id, page.items[1].id}));
  // A game the catalogue does not have is refused, not saved under a made-up id.
  EXPECT_NE(failureOf(games.updateSelectedGames(Json{{"gamesPlayed", {"g31"}}, {"isOnboarding", false}})), "");
}

TEST_F(ServiceContract, AStudioJoinedByItsInviteCodeComesWithItsOwner) {
  StudioRepositoryImpl studios(api);
  const Json joined = testing_support::waitFor(
      studios.registerStudio(Json{{"data", {{"inviteCode", "NORTH42"}, {"userId", 4217}, {"filter_platform", "PC"}}}}));
  const PlaytestAssignResponse result = PlaytestAssignResponse::fromJson(joined);
  ASSERT_TRUE(result.data.has_value());
  ASSERT_EQ(result.data->companyJoined.size(), 1u);
  const Company& company = result.data->companyJoined.front();
  EXPECT_EQ(company.name, std::optional<std::string>("Northwind Studio"));
  for (const auto* field : {&company.website, &company.logo, &company.contactNumber, &company.country, &company.address,
                            &company.billingAddress})
    EXPECT_TRUE(field->has_value() && !(*field)->empty());

  const Json list = testing_support::waitFor(studios.getStudios());
  Json northwind;
  for (const auto& s : list["data"])
    if (s["name"] == "Northwind Studio") northwind = s;
  ASSERT_TRUE(northwind.is_object()) << list.dump();
  EXPECT_EQ(northwind["user_owner_name"], "Jonas Berg");
  EXPECT_EQ(northwind["user_owner_email"], "jonas@northwind.example.org");
  EXPECT_EQ(northwind["avatar"].get<std::string>().rfind("https://", 0), 0u) << northwind.dump();
}

TEST_F(ServiceContract, PicturesComeOverHttpsTrustedOnlyForTheRun) {
  const char* ca = std::getenv("VORLA_SERVICE_CA");
  if (!ca || !std::getenv("VORLA_SERVICE_HTTPS_URL")) GTEST_SKIP() << "needs the test bed's https address";
  const Json list = testing_support::waitFor(StudioRepositoryImpl(api).getStudios());
  const QUrl picture(QString::fromStdString(list["data"][0]["avatar"].get<std::string>()));
  ASSERT_EQ(picture.scheme(), "https");

  // Without the bed's certificate the application trusts only the system's authorities.
  const auto fetched = [&picture] {
    NetworkImageCache images;
    QSignalSpy ready(&images, &NetworkImageCache::ready), failed(&images, &NetworkImageCache::failed);
    EXPECT_TRUE(images.image(picture).isNull());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }, 10000));
    return !ready.isEmpty() && !images.image(picture).isNull();
  };
  EXPECT_FALSE(fetched()) << "an untrusted certificate was accepted";
  // A run that names it in SSL_CERT_FILE (as scripts/run.sh does) trusts it, as corvena's start
  // sets it up, and gets the picture.
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  ::setenv("SSL_CERT_FILE", ca, 1);
  EXPECT_EQ(host::trustCertificateFileOfTheEnvironment(), 1);
  const bool trusted = fetched();
  ::unsetenv("SSL_CERT_FILE");
  QSslConfiguration::setDefaultConfiguration(before);
  EXPECT_TRUE(trusted) << "the picture did not load over the trusted certificate";
}

}  // namespace
