/*
 * Checks how account data is read from JSON, held in typed models and written back: users, login
 * and current-user answers, countries with their states, and the text of two enums. Many tests
 * start from a good body, often the one fullUser() builds, and spoil one thing to see whether
 * fromJson refuses it. User reading is strict, so a wrong type throws, while country reading turns
 * absent texts and lists into empty ones. The last test reads the packaged country list, so it
 * needs that file in the program's folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/model/country_state_model.h"
#include "app/model/login_response.h"
#include "app/model/schema_enums.h"
#include "app/model/update_user_response.h"

namespace {

// The keys stand in the order User::toJson() writes them, because the round trip compares whole
// documents, order included. A key added to the stored form has to be added here at the same
// place, and the count of 25 below changes with it.
Json fullUser() {
  return Json::parse(R"({
    "id": 7, "email": "a@b.online", "is_admin": false, "status": "ACTIVE",
    "avatar": "https://x/y.png", "username": "tester_7", "is_gamer": true, "gender": "FEMALE",
    "country": "INDIA", "state": "KA", "dob": 946684800, "discord_username": "t#1",
    "genres_played": ["Action", "RPG"], "devices_used": ["PC"], "hours_per_week": 12,
    "profile_name": "T", "manually_added": false, "has_genres_updated": true,
    "has_games_played_updated": true, "genres_count": 2, "games_played_count": 1,
    "onboarding_step": "DONE", "games_played_list": [{"id": 3, "name": "Chess"}],
    "core_genres": [1, 2], "sub_genres": [10]
  })");
}

TEST(User, FullUserRoundTripsThroughItsStoredForm) {
  Json in = fullUser();
  User u = User::fromJson(in);
  EXPECT_EQ(u.id, 7);
  // Stops the test when there is no date, since the lines below dereference the optional.
  ASSERT_TRUE(u.dob.has_value());
  EXPECT_EQ(u.dob->toSecsSinceEpoch(), 946684800);
  // Held as a local date: 1 Jan 2000 00:00 UTC is 05:30 in the pinned zone.
  EXPECT_EQ(u.dob->time().hour(), 5);
  EXPECT_EQ(u.gamesPlayedList.at(0).name, "Chess");

  Json out = u.toJson();
  EXPECT_EQ(out, in);  // same keys, same order, same values
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  ASSERT_EQ(keys.size(), 25u);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys.back(), "sub_genres");

  // Stored and read back repeatedly, the date does not drift.
  User again = u;
  // Each pass wraps the user, writes it and reads the "user" part again, so a zone offset applied
  // in one direction but not the other would add up over three passes and show in the comparison.
  for (int i = 0; i < 3; ++i) again = User::fromJson(OnResponseCurrentUser{again}.toJson()["user"]);
  EXPECT_EQ(again, u);
}

TEST(User, MinimalUserGetsEmptyListsAndNullDob) {
  // A dob of 0 stands for no date: it reads as an empty optional and is written back as 0.
  User u = User::fromJson(Json::parse(R"({"id": 1, "is_admin": true, "dob": 0})"));
  EXPECT_FALSE(u.dob.has_value());
  EXPECT_TRUE(u.genresPlayed.empty());
  EXPECT_TRUE(u.coreGenres.empty());
  Json out = u.toJson();
  EXPECT_EQ(out["dob"], 0);
  for (const char* k : {"genres_played", "devices_used", "games_played_list", "core_genres", "sub_genres"})
    EXPECT_EQ(out[k], Json::array()) << k;
  // An absent list is stored as an empty array but an absent text as null, and the reader has to
  // accept both for the round trip to hold.
  EXPECT_TRUE(out["email"].is_null());
  EXPECT_EQ(User::fromJson(out), u);
}

TEST(User, NegativeDobFloorsToWholeSeconds) {
  User u = User::fromJson(Json::parse(R"({"id": 1, "is_admin": true, "dob": -86401})"));
  EXPECT_EQ(u.toJson()["dob"], -86401);
  // -1500 ms is -1.5 s. Rounding down gives -2, while plain integer division by 1000 would cut
  // towards zero and give -1.
  u.dob = QDateTime::fromMSecsSinceEpoch(-1500);
  EXPECT_EQ(u.toJson()["dob"], -2);
}

TEST(User, StrictReadingRefusesBadValues) {
  const char* base = R"({"id": 1, "is_admin": true, "dob": 0})";
  struct Case {
    const char* key;
    // A null pointer here means the key is erased, whereas the text "null" sets it to JSON null.
    // Both are refused for dob.
    const char* value;
  };
  // Each row spoils one key of an otherwise accepted body. 1.0 is refused for the hours although
  // its value is whole, because JSON holds it as a floating-point number. 18446744073709551615 is
  // 2^64 - 1, too large for a signed 64-bit id. The dob of 9223372036854775807 would overflow if
  // it were turned into milliseconds before its range was checked.
  const Case cases[] = {
      {"is_admin", nullptr},
      {"id", R"("7")"},
      {"dob", nullptr},
      {"dob", "null"},
      {"dob", "1.5"},
      {"dob", "8640000000001"},
      {"dob", "-8640000000001"},
      {"dob", "9223372036854775807"},
      {"genres_played", R"(["Action", 3])"},
      {"core_genres", R"([1, "2"])"},
      {"games_played_list", "[5]"},
      {"email", "5"},
      {"hours_per_week", "1.0"},
      {"is_gamer", R"("true")"},
      {"id", "18446744073709551615"},
  };
  for (const Case& c : cases) {
    // Parsed afresh for each row, so that one row's damage does not carry over to the next.
    Json j = Json::parse(base);
    if (c.value)
      j[c.key] = Json::parse(c.value);
    else
      j.erase(c.key);
    EXPECT_THROW(User::fromJson(j), json_read::ModelParseError) << c.key << "=" << (c.value ? c.value : "missing");
  }
  // The extremes of the range itself are fine.
  Json edge = Json::parse(base);
  edge["dob"] = User::kMaxDobSeconds;
  EXPECT_EQ(User::fromJson(edge).toJson()["dob"], User::kMaxDobSeconds);
  EXPECT_THROW(User::fromJson(Json::array()), json_read::ModelParseError);
}

TEST(LoginResponse, ParsesUserTokensAndOptionalJoinResult) {
  Json body = {{"data", {{"user", fullUser()}, {"token", "t"}, {"refreshToken", "r"}}}};
  LoginResponse r = LoginResponse::fromJson(body);
  EXPECT_EQ(r.user.id, 7);
  EXPECT_EQ(r.token, "t");
  EXPECT_FALSE(r.joinCompanyResponse.has_value());

  body["data"]["join_company_response"] = Json::parse(R"({"success": true, "data": {"companyId": 4}})");
  r = LoginResponse::fromJson(body);
  ASSERT_TRUE(r.joinCompanyResponse.has_value());
  EXPECT_EQ(r.joinCompanyResponse->data->companyId, 4);

  // The refresh token is required. The join result may be absent, but when present it must have
  // the right shape. Each bad body starts from its own copy and so holds one fault.
  Json noRefresh = body;
  noRefresh["data"].erase("refreshToken");
  EXPECT_THROW(LoginResponse::fromJson(noRefresh), json_read::ModelParseError);
  Json badJoin = body;
  badJoin["data"]["join_company_response"] = "x";
  EXPECT_THROW(LoginResponse::fromJson(badJoin), json_read::ModelParseError);
  EXPECT_THROW(LoginResponse::fromJson(Json{{"data", "x"}}), json_read::ModelParseError);
}

TEST(UserResponseModel, ChecksShapeThenParsesStrictly) {
  Json details = {{"hours_per_week", 5},
                  {"play_money_games", false},
                  {"rmg_games_played", {"POKER"}},
                  {"web3_games_played", "none"}};
  Json body = {{"data", {{"user", fullUser()}, {"playtester_details", details}}}};
  UserResponseModel m = UserResponseModel::fromJson(body);
  EXPECT_EQ(m.currentUser.playtesterDetails.rmgGamesPlayed, std::vector<std::string>{"POKER"});
  EXPECT_FALSE(m.currentUser.playtesterDetails.comfortableWithEnglish.has_value());
  // The user arrives under "data" but is stored under "current_user".
  EXPECT_TRUE(m.toJson().contains("current_user"));

  for (Json bad :
       {Json{{"data", {{"user", fullUser()}}}}, Json{{"data", {{"user", fullUser()}, {"playtester_details", "x"}}}},
        Json{{"data", Json::array()}}, Json::object(), Json(nullptr)}) {
    // A try block instead of EXPECT_THROW, because the message is checked too: each of these
    // bodies has a wrong outer shape and must give the same fixed text.
    try {
      UserResponseModel::fromJson(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const json_read::ModelParseError& e) {
      EXPECT_STREQ(e.what(), "Invalid current user response");
    }
  }
  // User and details are both present here, so the shape passes and the failure comes from the
  // missing field, as a JsonTypeError.
  Json noWeb3 = body;
  noWeb3["data"]["playtester_details"].erase("web3_games_played");
  EXPECT_THROW(UserResponseModel::fromJson(noWeb3), json_read::JsonTypeError);
}

TEST(Country, TextsAndStatesAreLenient) {
  Country c = Country::fromJson(
      Json::parse(R"({"name": "India", "iso2": null, "states": [{"name": "Goa", "state_code": null}]})"));
  EXPECT_EQ(c.iso2, "");
  EXPECT_EQ(c.iso3, "");
  ASSERT_EQ(c.states.size(), 1u);
  EXPECT_EQ(c.states[0].stateCode, "");
  EXPECT_TRUE(Country::fromJson(Json::parse(R"({"states": "none"})")).states.empty());
  EXPECT_TRUE(Country::fromJson(Json::object()).states.empty());
  // Leniency ends at wrong types inside: a number as name or as a list entry throws, though a text
  // in place of the whole states list gives no states.
  EXPECT_THROW(Country::fromJson(Json::parse(R"({"name": 5})")), json_read::JsonTypeError);
  EXPECT_THROW(Country::fromJson(Json::parse(R"({"states": [1]})")), json_read::JsonTypeError);
}

TEST(SchemaEnums, WireTextAndTextForm) {
  // toJson gives the bare text that travels in JSON, while toString puts the type name and a dot
  // before it.
  EXPECT_EQ(toJson(Enum$ENUMGender::$unknown), "$unknown");
  EXPECT_EQ(toString(Enum$ENUMGender::MALE), "Enum$ENUMGender.MALE");
  EXPECT_EQ(toJson(Enum$EnumRMGGamesPlayed::TEEN_PATTI), "TEEN_PATTI");
  EXPECT_EQ(toString(Enum$EnumRMGGamesPlayed::NOTA), "Enum$EnumRMGGamesPlayed.NOTA");
}

}  // namespace

namespace {

TEST(LoadJsonData, ReadsThePackagedCountryList) {
  // Found the way the program finds it: the build puts it in the program's folder, whichever
  // folder the build is in.
  ::unsetenv("VORLA_ASSET_ROOT");
  auto countries = common_utils::loadJsonData();
  ASSERT_GT(countries.size(), 200u);
  auto india = std::find_if(countries.begin(), countries.end(), [](const Country& c) { return c.iso2 == "IN"; });
  // Has to stop the test on failure, because the end iterator must not be dereferenced below.
  ASSERT_NE(india, countries.end());
  EXPECT_EQ(india->iso3, "IND");
  EXPECT_FALSE(india->states.empty());
  EXPECT_THROW(common_utils::loadJsonData("/nonexistent/country_state.json"), std::runtime_error);
}

}  // namespace
