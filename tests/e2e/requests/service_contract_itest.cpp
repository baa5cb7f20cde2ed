// The fake service answers the application's own repositories as the real service does: a
// profile update is stored and read back, saved games and the game catalogue share their ids, a
// studio joined by its invite code comes back with its owner, and pictures come from the
// service's https address, which the application fetches only while the run trusts the test
// bed's throw-away certificate. The home totals count the recordings submitted; an answered
// screener or survey is done and its notification reads in words; every request's instructions
// say something, and the mock playtest's best-practices film plays.

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <set>

#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTextEdit>

#include "app/common/display_components.h"
#include "app/common/request_card.h"
#include "app/data/repository/auth_repository.h"
#include "app/data/repository/game_played_repository.h"
#include "app/data/repository/homepage_repository.h"
#include "app/data/repository/notification_repository.h"
#include "app/data/repository/studio_repository.h"
#include "app/data/repository/upload_repository.h"
#include "app/model/invite_response.h"
#include "app/model/notification_response.h"
#include "app/model/update_user_response.h"
#include "app/playtest/widgets/playtest_info.h"
#include "app_repository/support/repository_fixture.h"
#include "windows/host/extra_authorities.h"

using namespace testing_support;

namespace {

class ServiceContract : public RepositoryTest {
 protected:
  // A day's survey sent from its web page, as the tester's browser posts the form.
  void answerSurvey(const std::string& page) {
    QNetworkAccessManager network;
    QNetworkRequest form(QUrl(QString::fromStdString(settings().baseUrl + page)));
    form.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    std::unique_ptr<QNetworkReply> sent(network.post(form, QByteArray("rating=4&comment=Fine")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent->isFinished(); }, 10000));
    ASSERT_EQ(sent->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << page;
  }

  // Every request the tester is assigned: the playtests, the screeners and the mock playtest.
  std::vector<PlaytestItem> assigned() {
    const PlaytestRequestResponse all =
        testing_support::waitFor(HomepageRepositoryImpl(api).getAllPlaytestRequestsForUser("PC"));
    EXPECT_TRUE(all.data.has_value());
    if (!all.data) return {};
    std::vector<PlaytestItem> items = all.data->playtestRequests.value_or(std::vector<PlaytestItem>{});
    for (const auto& s : all.data->screeners.value_or(std::vector<PlaytestItem>{})) items.push_back(s);
    if (all.data->mockRequest) items.push_back(*all.data->mockRequest);
    return items;
  }

  static std::optional<PlaytestItem> find(const std::vector<PlaytestItem>& items, int64_t id) {
    for (const auto& item : items)
      if (item.request && item.request->id == id) return item;
    return std::nullopt;
  }
};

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
    EXPECT_TRUE(images.image(picture, QSize(4096, 4096)).isNull());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }, 10000));
    return !ready.isEmpty() && !images.image(picture, QSize(4096, 4096)).isNull();
  };
  EXPECT_FALSE(fetched()) << "an untrusted certificate was accepted";
  // Without SSL_CERT_FILE nothing is read and nothing changes.
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(host::EnvironmentAuthorities().wait(), 0);
  EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before.caCertificates());
  // Many machines name the system's own bundle, perhaps with an authority of their own added:
  // what the system holds is not added again (it stays looked up in its folder when needed).
  const auto readAll = [](const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
  };
  const QByteArray bundle = readAll(QString::fromLocal8Bit(X509_get_default_cert_file()));
  ASSERT_TRUE(bundle.contains("BEGIN CERTIFICATE")) << "no system bundle at " << X509_get_default_cert_file();
  QTemporaryDir dir;
  const QString bundleWithTheBeds = dir.filePath("bundle-and-bed.pem");
  QFile combined(bundleWithTheBeds);
  ASSERT_TRUE(combined.open(QIODevice::WriteOnly));
  // Line ends of another kind do not hide a certificate the system holds.
  combined.write(QByteArray(bundle).replace("\n", "\r\n") + readAll(QString::fromLocal8Bit(ca)));
  combined.close();
  ::setenv("SSL_CERT_FILE", X509_get_default_cert_file(), 1);
  EXPECT_EQ(host::EnvironmentAuthorities().wait(), 0);
  EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before.caCertificates());
  // A run that names the bed's certificate in SSL_CERT_FILE (as scripts/run.sh does), alone or
  // after the system's bundle, trusts it, as corvena's start sets it up from a thread of its
  // own, and gets the picture. Only that one certificate joins the list.
  for (const QByteArray& file : {QByteArray(ca), QFile::encodeName(bundleWithTheBeds)}) {
    SCOPED_TRACE(file.toStdString());
    ::setenv("SSL_CERT_FILE", file.constData(), 1);
    EXPECT_EQ(host::EnvironmentAuthorities().wait(), 1);
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().size(), before.caCertificates().size() + 1);
    const bool trusted = fetched();
    ::unsetenv("SSL_CERT_FILE");
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_TRUE(trusted) << "the picture did not load over the trusted certificate";
  }
}

TEST_F(ServiceContract, HomeTotalsCountTheRecordingsSubmitted) {
  UploadRepositoryImpl uploads(api, recordingSleeper(), []() -> QCoro::Task<HardwareQueryOutput> {
    co_return HardwareQueryOutput{true, 0, "Ryzen 7|15.86|Radeon 680M|512|Debian 12"};
  });
  const auto totals = [&] {
    const AppHomePageDataResponse home = testing_support::waitFor(HomepageRepositoryImpl(api).appHomePageData());
    EXPECT_TRUE(home.success);
    return home.data.value_or(AppHomePageData{});
  };
  struct Step {
    const char* what;
    int64_t responseId, seconds;
    const char* video;
    int64_t games, total, average;
  };
  // The seeded recordings: Stellar Drift 5 min, Kingdom Forge 30 min, Starfall Arena 40 min.
  const Step steps[] = {
      {"as seeded", 0, 0, "", 3, 4500, 1500},
      {"a recording of a game already played adds its time", 5531, 120, "Stellar Drift/ada_plays/2026-12-01/001.mp4", 3,
       4620, 1540},
      {"the same video sent again counts once", 5531, 120, "Stellar Drift/ada_plays/2026-12-01/001.mp4", 3, 4620, 1540},
      {"a recording of a game not played yet adds the game", 8311, 600, "Lumen Tactics/ada_plays/2026-12-01/000.mp4", 4,
       5220, 1305},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.responseId)
      testing_support::waitFor(
          uploads.submitResponse(step.seconds, 1796119200, step.responseId, 1796119300, step.video));
    const AppHomePageData data = totals();
    EXPECT_EQ(data.totalGamesPlaytested, step.games);
    EXPECT_EQ(data.totalDurationPlayed, step.total);
    EXPECT_EQ(data.averageDurationPlayed, step.average);
    EXPECT_EQ(data.gamesPlaytested.pc.size(), size_t(step.games));
  }
  const AppHomePageData last = totals();
  EXPECT_EQ(last.mostPlayedGenre, std::optional<std::string>("Action"));
  EXPECT_EQ(last.uniqueGenresPlayed, (std::vector<std::string>{"Action", "Strategy", "Tactics"}));
  // The multi-session playtest waits for its second session.
  ASSERT_EQ(last.inProgressPlaytestRequests.size(), 1u);
  EXPECT_EQ(last.inProgressPlaytestRequests[0].requestId, 907);
  EXPECT_EQ(last.inProgressPlaytestRequests[0].message, std::optional<std::string>("Session 2 is waiting for you"));
}

TEST_F(ServiceContract, AnAnsweredScreenerOrSurveyIsDoneAndItsNotificationReadsInWords) {
  std::vector<PlaytestItem> before = assigned();
  for (int64_t id : {1102, 1031}) {
    const auto item = find(before, id);
    ASSERT_TRUE(item.has_value()) << id;
    EXPECT_TRUE(deriveRequestCard(*item, 0).showActive) << id;
  }
  ASSERT_NO_FATAL_FAILURE(answerSurvey("survey/8610/1"));  // the screener
  ASSERT_NO_FATAL_FAILURE(answerSurvey("survey/8420/1"));  // the survey without play

  const std::vector<PlaytestItem> after = assigned();
  // The screener no longer waits on the home page as "New" and "Active"; opened by its id it
  // is submitted.
  EXPECT_FALSE(find(after, 1102).has_value());
  const PlaytestDetailRequestResponse screener =
      testing_support::waitFor(HomepageRepositoryImpl(api).getPlaytestDetailById(1102));
  ASSERT_TRUE(screener.data && screener.data->response);
  EXPECT_EQ(screener.data->response->status, PlaytestResponseStatus::submitted);
  // The survey is in the past, submitted, and its card says so instead of "Active".
  const auto survey = find(after, 1031);
  ASSERT_TRUE(survey.has_value());
  EXPECT_EQ(survey->request->availabilityStatus, PlaytestAvailabilityStatus::past);
  const RequestCardModel card = deriveRequestCard(*survey, 0);
  EXPECT_FALSE(card.showActive);
  EXPECT_FALSE(card.showNewChip);
  EXPECT_EQ(card.bottomText, "Playtest Submitted");
  // The other requests stay as they were.
  EXPECT_EQ(after.size(), before.size() - 1);

  // The history lists both in words: the survey's "survey_submitted" is a signal for the
  // application's window, not a text for the tester.
  const Json listed =
      testing_support::waitFor(NotificationRepositoryImpl(api, services().deviceInfo()).getNotifications(4217));
  ASSERT_GE(listed.size(), 2u);
  const NotificationResponse surveyRow = NotificationResponse::fromJson(listed[0]);
  const NotificationResponse screenerRow = NotificationResponse::fromJson(listed[1]);
  EXPECT_EQ(surveyRow.notificationType, 13);
  EXPECT_EQ(surveyRow.title, "Survey submitted");
  EXPECT_EQ(surveyRow.message, "Thanks for your answers to the Harvest Moonlight survey");
  EXPECT_EQ(screenerRow.notificationType, 27);
  EXPECT_EQ(screenerRow.message, "Thanks for your answers to the Racing Habits screener");
}

// Each request's details as the tester reads them: instructions under their heading always
// say something, and the mock playtest's best-practices film plays.
TEST_F(ServiceContract, EveryRequestsInstructionsSaySomethingAndTheMockFilmPlays) {
  const std::vector<PlaytestItem> items = assigned();
  ASSERT_EQ(items.size(), 9u);
  for (const PlaytestItem& item : items) {
    const int64_t id = item.request->id.value_or(0);
    SCOPED_TRACE("request " + std::to_string(id));
    if (item.request->requestType == RequestType::screener) continue;  // a screener's details show no info
    PlaytestDetailsState state;
    state.result = Result::success;
    state.response = item;
    PlaytestInfo info(state, YouTubeHosts{"https://t.test", "https://w.test"});
    bool headed = false;
    for (QLabel* label : info.findChildren<QLabel*>()) headed |= label->text() == "Playtest Instructions:";
    EXPECT_TRUE(headed);
    for (QTextEdit* text : info.findChildren<QTextEdit*>("instructions"))
      EXPECT_FALSE(text->toPlainText().trimmed().isEmpty()) << "a bare heading";

    auto* film = info.findChild<VideoPlayerComponent*>();
    EXPECT_EQ(film != nullptr, item.request->isMock == true);
    if (!film) continue;
    info.resize(480, 600);
    info.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return film->state() == VideoPlayerComponent::State::playing; }, 20000))
        << "state " << int(film->state());
  }
}

}  // namespace
