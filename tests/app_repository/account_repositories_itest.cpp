/*
 * Runs the sign-in, profile, genre, game, studio and push notification repositories against the
 * fake service. The usual path is to script an answer where the normal one will not do, call the
 * repository, then check the request the service recorded, the value or failure returned and,
 * where it matters, what was left in the preferences. Scripted rules are set just before the call
 * that should meet them, and a path without a rule left gets the service's ordinary answer. The
 * fixture supplies the API client and the helpers for reading bodies and failures.
 */
#include <gtest/gtest.h>

#include "app/data/repository/auth_repository.h"
#include "app/data/repository/game_played_repository.h"
#include "app/data/repository/genre_repository.h"
#include "app/data/repository/notification_repository.h"
#include "app/data/repository/studio_repository.h"
#include "app_repository/support/repository_fixture.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Paths are relative to the test's own base URL, and the same string serves to script a rule and
// to look up the recorded requests.
const std::string kLogin = "playtest/api/auth/v1/playtester-login";
const std::string kRegister = "api/push-notification/token/register";

class AccountRepositoriesTest : public RepositoryTest {};

}  // namespace

// Signs in twice, without and with a stored invite code, to show which parts of the body and of
// the result depend on it.
TEST_F(AccountRepositoriesTest, SignInSendsTheBodyInOrderAndStoresTheUserButNoToken) {
  for (bool withInvite : {false, true}) {
    SCOPED_TRACE(withInvite ? "with a stored invite code" : "without an invite code");
    // Clears what the previous pass stored, so the user and the emptied invite code found below
    // come from this pass.
    testing_support::waitFor(prefs().clearSharedPreferences());
    if (withInvite) testing_support::waitFor(prefs().setInviteCode("NORTH42"));
    AuthRepositoryImpl repo(api, services().deviceInfo());
    LoginResponse login = testing_support::waitFor(
        repo.loginUsingGoogle("", "google-code-ok", std::nullopt,
                              withInvite ? std::optional<std::string>("voduzuru://auth/callback") : std::nullopt));

    Json body = lastBody(kLogin);
    // Comparing vectors makes the order count as well as the names. The redirect address is
    // optional and, when given, comes before is_pc_app, which is why that key is pushed last.
    std::vector<std::string> expected = {"google_authorization_code",
                                         "apple_authorization_code",
                                         "dev_login_email",
                                         "invite_code",
                                         "platform",
                                         "device_details"};
    if (withInvite) expected.push_back("redirect_uri");
    expected.push_back("is_pc_app");
    EXPECT_EQ(keysOf(body), expected);
    EXPECT_EQ(body["google_authorization_code"], "google-code-ok");
    EXPECT_EQ(body["apple_authorization_code"], "");
    // Without a code the key is still sent, with null as its value; Json() is null.
    EXPECT_EQ(body["invite_code"], withInvite ? Json("NORTH42") : Json());
    EXPECT_EQ(body["platform"], "PC");
    EXPECT_TRUE(body["device_details"].is_object());
    EXPECT_EQ(body["is_pc_app"], true);

    EXPECT_EQ(login.user.id, 4217);
    EXPECT_EQ(login.joinCompanyResponse.has_value(), withInvite);
    // Sign-in uses up the invite code: NORTH42 was sent above, and afterwards the stored code
    // reads as an empty string.
    EXPECT_EQ(testing_support::waitFor(prefs().getInviteCode()), "");
    EXPECT_EQ(testing_support::waitFor(prefs().getUserId()), "4217");
    EXPECT_EQ(testing_support::waitFor(prefs().getUser())->username, "ada_plays");
    // The repository stores the user but leaves the tokens to its caller, so both must still be
    // absent here.
    EXPECT_FALSE(testing_support::waitFor(prefs().getAuthToken()).has_value());
    EXPECT_FALSE(testing_support::waitFor(prefs().getRefreshToken()).has_value());
  }
}

// A message from the service wins and arrives as a plain exception: a 400 with "Invite expired"
// gives "Exception: Invite expired". A 400 without a JSON object falls back to the status mapping,
// "Bad request.", as a ServerException.
TEST_F(AccountRepositoriesTest, SignInFailuresCarryTheServicesMessageOrTheMapping) {
  struct Case {
    const char* name;
    Json rule;
    std::string text;
    // Tells which of the two catch blocks below must be reached.
    bool serverException;
  } cases[] = {
      {"success false", {{"status", 200}, {"body", {{"success", false}}}}, "Exception: Login failed", false},
      {"success false with a message",
       {{"status", 200}, {"body", {{"success", false}, {"message", "Account blocked"}}}},
       "Exception: Account blocked",
       false},
      {"400 with a message",
       {{"status", 400}, {"body", {{"message", "Invite expired"}}}},
       "Exception: Invite expired",
       false},
      {"400 without an object", {{"status", 400}, {"raw", "bad"}, {"contentType", "text/plain"}}, "Bad request.", true},
      {"success with a user that does not parse",
       {{"status", 200}, {"body", {{"success", true}, {"data", {{"user", 5}}}}}},
       "Unexpected error",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is iterated as const, so the rule is copied before the login path is added to it.
    Json rule = c.rule;
    rule["path"] = kLogin;
    service().rules(Json::array({rule}));
    AuthRepositoryImpl repo(api, services().deviceInfo());
    try {
      testing_support::waitFor(repo.loginUsingGoogle("", "google-code-ok"));
      ADD_FAILURE() << "no failure";
    } catch (const ServerException& e) {
      EXPECT_TRUE(c.serverException);
      EXPECT_EQ(e.message(), c.text);
    } catch (...) {
      EXPECT_FALSE(c.serverException);
      EXPECT_EQ(errorText(std::current_exception()), c.text);
    }
  }
}

// Covers both directions of signup: how the profile map is changed before it is sent, and where
// the user is looked for in the answer.
TEST_F(AccountRepositoriesTest, ProfileUpdateNormalisesThePayloadAndReadsEveryAnswerShape) {
  AuthRepositoryImpl repo(api, services().deviceInfo());
  Json profile = {{"username", "ada_plays"},
                  {"gender", "Enum$ENUMGender.FEMALE"},
                  {"rmg_games_played", "POKER"},
                  {"country", nullptr},
                  {"hours_per_week", 12}};
  testing_support::waitFor(repo.signup(profile));
  Json sent = lastBody("playtest/api/user/v1/update-user-details");
  // The enum text keeps only what follows the dot (FEMALE), the single game becomes a list of one,
  // the null country is left out, and the number passes unchanged.
  EXPECT_EQ(
      sent,
      Json({{"username", "ada_plays"}, {"gender", "FEMALE"}, {"rmg_games_played", {"POKER"}}, {"hours_per_week", 12}}));
  EXPECT_EQ(profile["gender"], "Enum$ENUMGender.FEMALE");  // the caller's map is left alone

  Json user = service().state()["user"];
  // A name the seeded tester does not have, so a match shows that the user was read from the
  // scripted answer.
  user["username"] = "shape_test";
  // The user may sit under data.user, under data, under user, or be the whole answer; each shape
  // must give the same user and store it.
  for (Json answer : {Json{{"data", {{"user", user}}}}, Json{{"data", user}}, Json{{"user", user}}, user}) {
    SCOPED_TRACE(answer.dump().substr(0, 40));
    service().rules(
        Json::array({{{"path", "playtest/api/user/v1/update-user-details"}, {"status", 200}, {"body", answer}}}));
    User got = testing_support::waitFor(repo.signup(Json{{"username", "shape_test"}}));
    EXPECT_EQ(got.username, "shape_test");
    EXPECT_EQ(got.id, 4217);
    EXPECT_EQ(testing_support::waitFor(prefs().getUser())->username, "shape_test");
  }
  // Non-text values become their JSON text, null becomes an empty string, and a string comes out
  // without quotes.
  EXPECT_EQ(AuthRepositoryImpl::wireText(Json({1, 2})), "[1,2]");
  EXPECT_EQ(AuthRepositoryImpl::wireText(Json()), "");
  EXPECT_EQ(AuthRepositoryImpl::wireText(Json("MALE")), "MALE");

  service().rules(Json::array({{{"path", "playtest/api/user/v1/update-user-details"}, {"status", 500}}}));
  // rfind with position 0 finds the text only at the very start, so this is a prefix check that
  // leaves the rest of the message open.
  EXPECT_EQ(failureOf(repo.signup(Json{{"username", "x"}})).rfind("Exception: HttpException [bad response]", 0), 0u);
}

TEST_F(AccountRepositoriesTest, UsernameCheckAndCurrentUser) {
  AuthRepositoryImpl repo(api, services().deviceInfo());
  EXPECT_EQ(testing_support::waitFor(repo.checkUserName("fresh_name")), true);
  EXPECT_EQ(testing_support::waitFor(repo.checkUserName("taken_name")), false);
  service().rules(
      Json::array({{{"path", "playtest/api/user/v1/check-username"}, {"status", 200}, {"body", {{"success", true}}}}}));
  // The result is JSON rather than a bool because an answer without a verdict gives null, which is
  // neither free nor taken.
  EXPECT_TRUE(testing_support::waitFor(repo.checkUserName("x")).is_null());

  UserResponseModel me = testing_support::waitFor(repo.getCurrentUser());
  EXPECT_EQ(me.currentUser.user.id, 4217);
  EXPECT_EQ(me.currentUser.playtesterDetails.hoursPerWeek, 12);
  // An array where an object is expected must surface as a failure, not as an empty user.
  service().rules(
      Json::array({{{"path", "playtest/api/user/v1/current-user"}, {"status", 200}, {"body", Json::array()}}}));
  EXPECT_FALSE(failureOf(repo.getCurrentUser()).empty());
}

TEST_F(AccountRepositoriesTest, GenresAndTheGameSearch) {
  GenreRepositoryImpl genres(api);
  auto list = testing_support::waitFor(genres.fetchGenres());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].subgenres.size(), 2u);
  testing_support::waitFor(genres.updateGenre({{"genresList", {1, 4}}, {"isOnboarding", true}}));
  EXPECT_EQ(lastBody("playtest/api/user/genres"), Json({{"genresList", {1, 4}}, {"isOnboarding", true}}));

  GamePlayedRepositoryImpl games(api);
  // An absent filter and an empty one are the same: neither genres nor name is sent. The ids 3 and
  // 7 are joined as "3,7", and page and limit travel as text.
  struct Case {
    std::optional<std::vector<int64_t>> ids;
    std::optional<std::string> name;
    Json query;
    size_t found;
  } cases[] = {
      {std::nullopt, std::nullopt, {{"page", "1"}, {"limit", "10"}}, 4},
      {std::vector<int64_t>{}, "", {{"page", "1"}, {"limit", "10"}}, 4},
      {std::vector<int64_t>{3, 7}, std::nullopt, {{"page", "1"}, {"limit", "10"}, {"genres", "3,7"}}, 1},
      {std::nullopt, "star & co", {{"page", "1"}, {"limit", "10"}, {"name", "star & co"}}, 0},
  };
  for (const auto& c : cases) {
    auto found = testing_support::waitFor(games.fetchPopularGames(c.ids, c.name));
    // The service keeps requests from earlier cases too, so the last one is the one just sent. The
    // ampersand in "star & co" shows that the name is encoded: unescaped, it would split the
    // query.
    EXPECT_EQ(service().requests("playtest/api/game/v1/games").back()["query"], c.query);
    EXPECT_EQ(found.items.size(), c.found);
  }
  testing_support::waitFor(
      games.updateSelectedGames({{"gamesPlayed", {31}}, {"isOnboarding", false}, {"platform", "PC"}}));
  EXPECT_EQ(lastBody("playtest/api/user/games-played")["gamesPlayed"], Json({31}));

  // Failures are ServerException, whatever went wrong.
  service().rules(
      Json::array({{{"path", "playtest/api/taxonomy/genres"}, {"status", 404}},
                   {{"path", "playtest/api/game/v1/games"}, {"status", 200}, {"body", {{"data", Json::array()}}}}}));
  // Two kinds of trouble are tried: a 404 status for the genres, and for the games a 200 whose
  // data has the wrong shape, which maps to unexpectedError.
  EXPECT_THROW(testing_support::waitFor(genres.fetchGenres()), ServerException);
  try {
    testing_support::waitFor(games.fetchPopularGames(std::nullopt));
    ADD_FAILURE();
  } catch (const ServerException& e) {
    EXPECT_EQ(e.type(), ServerExceptionType::unexpectedError);
  }
}

TEST_F(AccountRepositoriesTest, StudiosAndJoiningTheCommunity) {
  StudioRepositoryImpl studios(api);
  EXPECT_EQ(testing_support::waitFor(studios.getStudios())["data"].size(), 2u);
  Json joined = testing_support::waitFor(
      studios.registerStudio({{"data", {{"inviteCode", "NORTH42"}, {"userId", 4217}, {"filter_platform", "PC"}}}}));
  EXPECT_EQ(joined["data"]["companyId"], 3);
  // The service answers 404 to an unknown code, and the repository puts its own prefix before the
  // transport error's text.
  EXPECT_EQ(failureOf(studios.registerStudio({{"data", {{"inviteCode", "NOPE"}}}})),
            "Exception: Error fetching data: HttpException [bad response]: The server answered with status 404");

  EXPECT_EQ(testing_support::waitFor(studios.joinVorla())["data"]["success"], true);
  EXPECT_EQ(lastBody("playtest/api/user/v1/join-vorla"), Json({{"platform", "PC"}}));
  struct Case {
    Json answer;
    std::string text;
  } cases[] = {
      {{{"data", {{"success", false}}}}, "Exception: Error submitting playtest requests: Exception: Join Vorla failed"},
      {{{"data", {{"success", false}}}, {"message", "Already a member"}},
       "Exception: Error submitting playtest requests: Exception: Already a member"},
      {{{"data", "yes"}}, "Exception: Error submitting playtest requests: Exception: Invalid join-vorla response"},
      {{{"success", true}}, "Exception: Error submitting playtest requests: Exception: Invalid join-vorla response"},
  };
  // The doubled "Exception: " is expected: the inner failure is turned to text first and then
  // wrapped. A refusal carries the service's message or, without one, "Join Vorla failed"; data
  // that is missing or not an object counts as an invalid response.
  for (const auto& c : cases) {
    service().rules(Json::array({{{"path", "playtest/api/user/v1/join-vorla"}, {"status", 200}, {"body", c.answer}}}));
    EXPECT_EQ(failureOf(studios.joinVorla()), c.text);
  }
}

// Attempt one meets the 500, attempt two a 200 without a device token, which counts as a failure
// too, and attempt three finds no rule left and gets the ordinary answer.
TEST_F(AccountRepositoriesTest, PushRegistrationRetriesTwiceThenStoresTheDeviceToken) {
  LogRecorder log;
  NotificationRepositoryImpl repo(api, services().deviceInfo(), recordingSleeper());
  service().rules(Json::array({{{"path", kRegister}, {"status", 500}, {"body", {{"device_token", "leak-1"}}}},
                               {{"path", kRegister}, {"status", 200}, {"body", {{"success", true}}}}}));
  Json answer = testing_support::waitFor(repo.registerToken(4217, "fcm-device-xyz"));
  EXPECT_EQ(service().count(kRegister), 3);
  // The waits grow from one second to two and are read from the recorded list.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s, 2s}));
  const std::string stored = answer["data"]["device_token"];
  // What is stored is the token in the service's answer, which is read from there and not assumed
  // to equal the argument.
  EXPECT_EQ(prefs().getFcmToken(), stored);

  Json body = lastBody(kRegister);
  EXPECT_EQ(keysOf(body),
            (std::vector<std::string>{"userId", "deviceToken", "deviceId", "deviceDetails", "platform", "appVersion"}));
  EXPECT_EQ(body["userId"], 4217);
  EXPECT_EQ(body["platform"], "pc");
  EXPECT_EQ(body["appVersion"], 1);  // no build number known
  EXPECT_EQ(keysOf(body["deviceDetails"]).size(), 11u);
  EXPECT_TRUE(log.contains("registerToken attempt 1/3 failed for userId=4217: status=500 body="));
  EXPECT_TRUE(log.contains("registerToken attempt 2/3 failed for userId=4217: Exception: "));
  // The first attempt's log line includes the answer's body, so this shows that the token value in
  // it is withheld; the next check does the same for the device's own token.
  EXPECT_FALSE(log.contains("leak-1"));
  EXPECT_FALSE(log.contains("fcm-device-xyz"));
}

TEST_F(AccountRepositoriesTest, PushRegistrationGivesUpAfterThreeFailuresAndStoresNothing) {
  NotificationRepositoryImpl repo(api, services().deviceInfo(), recordingSleeper());
  service().rules(Json::array({{{"path", kRegister}, {"status", 503}, {"times", 3}}}));
  EXPECT_EQ(
      failureOf(repo.registerToken(4217, "t")),
      "Exception: Error registering push token: HttpException [bad response]: The server answered with status 503");
  EXPECT_EQ(service().count(kRegister), 3);
  // Three attempts have two waits between them; there is none after the last.
  EXPECT_EQ(sleeps.size(), 2u);
  EXPECT_FALSE(prefs().getFcmToken().has_value());

  // A build number that is not a number fails before any attempt.
  Constants::buildNumber = "12a";
  // The count below stays at 3, which shows that the bad build number stopped the call before a
  // request was sent.
  EXPECT_EQ(failureOf(repo.registerToken(4217, "t")).rfind("Exception: Error registering push token: ", 0), 0u);
  // The build number is shared static state, so it is cleared as soon as the check is done.
  Constants::buildNumber.reset();
  EXPECT_EQ(service().count(kRegister), 3);
}

TEST_F(AccountRepositoriesTest, DeactivationAndNotifications) {
  NotificationRepositoryImpl repo(api, services().deviceInfo(), recordingSleeper());
  Json registered = testing_support::waitFor(repo.registerToken(4217, "t"));
  testing_support::waitFor(repo.unRegisterToken(registered["data"]["device_token"]));
  // Deactivating keeps the service's record of the token and only turns its active flag off.
  EXPECT_EQ(service().state()["pushTokens"][registered["data"]["device_token"].get<std::string>()]["active"], false);
  Json list = testing_support::waitFor(repo.getNotifications(4217));
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list[0]["title"], "New playtest");
  service().rules(Json::array({{{"path", "api/push-notification/message/4217"}, {"status", 500}}}));
  EXPECT_EQ(failureOf(repo.getNotifications(4217)).rfind("Exception: Error fetching data: ", 0), 0u);
}

TEST_F(AccountRepositoriesTest, RepositoriesThatNeedTheGraphQLClientRefuseWithoutIt) {
  restart();  // a run whose start-up has not created the client
  // The restart rebuilt the application graph, so the API client is made again from the new
  // services rather than kept from the old ones.
  api = services().makeApi();
  // The check happens in the constructor, so the mistake shows at once and not at the first
  // request. The extra parentheses keep the preprocessor from splitting the macro argument at the
  // comma inside the braces.
  EXPECT_THROW((AuthRepositoryImpl{api, services().deviceInfo()}), std::logic_error);
  EXPECT_THROW(StudioRepositoryImpl{api}, std::logic_error);
  EXPECT_NO_THROW(GenreRepositoryImpl{api});
}
