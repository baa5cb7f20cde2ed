/*
 * Checks the models for notifications, join answers, studio lists and the home page, and the
 * limits on the texts they keep. Most tests read a JSON body with fromJson, look at the fields,
 * and for stored models write with toJson and read again to get an equal value. The readers differ
 * in strictness on purpose of the expected results here: notifications and studios throw on wrong
 * types, while the home page falls back to a default. One test replaces the shared logger's sink
 * and body setting and must put both back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/model/app_home_page_data_response.h"
#include "app/model/get_all_playtest_for_user_response.h"
#include "app/model/invite_response.h"
#include "app/model/login_response.h"
#include "app/model/notification_model.h"
#include "app/model/notification_response.h"
#include "app/model/studio_reponse.h"
#include "app/utils/logger.h"

namespace {

using json_read::ModelParseError;

// customData travels as a text that itself holds JSON, not as a nested object, so the custom part
// is dumped before it is put in.
Json notification(const Json& custom) { return Json{{"customData", custom.dump()}, {"body", "b"}, {"title", "t"}}; }

TEST(NotificationData, StoredFormRoundTrips) {
  NotificationData n = NotificationData::fromJson(
      notification({{"type", 3}, {"id", 12}, {"runnung_session", 2}, {"gameName", "Ünïcode"}}));
  EXPECT_EQ(n.customData.type, 3);
  EXPECT_EQ(n.customData.id, 12);
  EXPECT_EQ(n.customData.runningSession, 2);
  EXPECT_FALSE(n.message.has_value());

  Json stored = n.toJson();
  // The stored form must keep the custom part as a text, since the reader refuses an object there.
  ASSERT_TRUE(stored["customData"].is_string());
  Json custom = Json::parse(stored["customData"].get<std::string>());
  // All nine keys are written even though four were given; the absent ones, such as reason, are
  // null.
  EXPECT_EQ(custom.size(), 9u);
  // This spelling is the key the reader looks for, so correcting it on one side alone would lose
  // the session number.
  EXPECT_TRUE(custom.contains("runnung_session"));
  EXPECT_TRUE(custom["reason"].is_null());
  EXPECT_EQ(NotificationData::fromJson(stored), n);
  // Goes through real text as well, so that the non-ASCII game name is encoded and decoded on the
  // way.
  EXPECT_EQ(NotificationData::fromJson(Json::parse(stored.dump())), n);
}

TEST(NotificationData, StrictFailures) {
  Json ok = notification({{"type", 3}, {"id", 12}});
  Json noBody = ok;
  noBody.erase("body");
  Json objectCustom = ok;
  objectCustom["customData"] = Json{{"type", 3}, {"id", 12}};
  // Each row has one fault: a missing body, an object where a text is due, a missing id, a number
  // given as text, or a customData text that is no JSON or is JSON but not an object.
  const Json bad[] = {
      noBody,
      objectCustom,
      notification({{"type", 3}}),
      notification({{"type", "3"}, {"id", 12}}),
      notification({{"type", 3}, {"id", 12}, {"runnung_session", "1"}}),
      Json{{"customData", "not json"}, {"body", "b"}, {"title", "t"}},
      Json{{"customData", "[1]"}, {"body", "b"}, {"title", "t"}},
  };
  for (const Json& j : bad) EXPECT_THROW(NotificationData::fromJson(j), ModelParseError) << j.dump();
}

TEST(CustomData, LogsRunningSessionBeforeReading) {
  std::vector<std::string> lines;
  auto& log = common_utils::logger();
  // What the log carries of the body is checked here, so bodies are logged.
  const bool bodies = log.logsBodies();
  log.setLogBodies(true);
  // setSink hands back the sink it replaces. The temporary one refers to the local vector, so it
  // must be gone before this test returns.
  auto old = log.setSink([&](common_utils::LogLevel, const std::string& m) { lines.push_back(m); });
  CustomData::fromJson(Json{{"type", 1}, {"id", 2}, {"runnung_session", 4}});
  log.setSink(old);
  log.setLogBodies(bodies);
  // Asserted after the logger is restored, because a failing ASSERT leaves the function at once
  // and would skip the restoring. It also guards the access to the first line.
  ASSERT_EQ(lines.size(), 1u);
  // The line holds the session value and then the whole body, with its keys in the order they were
  // given.
  EXPECT_EQ(lines[0], R"(runnung_session : 4 {"type":1,"id":2,"runnung_session":4})");
}

TEST(ExtraData, DefaultsOnlyForAnEmptyObject) {
  NotificationResponse base = NotificationResponse::fromJson(Json::parse(R"({
      "id": 1, "title": "t", "message": "m", "notification_type": 2, "priority": "HIGH",
      "created_at": "2024-01-01T00:00:00Z"})"));
  EXPECT_FALSE(base.extraData.has_value());

  // An empty object gives filled-in defaults, an empty text for type and 0 for id. As soon as one
  // key is present, the others stay absent instead, as the next block shows with id.
  ExtraData empty = ExtraData::fromJson(Json::object());
  EXPECT_EQ(empty.type, "");
  EXPECT_EQ(empty.id, 0);
  EXPECT_EQ(empty.runningSession, 0);
  EXPECT_TRUE(empty.userIds.empty());

  ExtraData some = ExtraData::fromJson(Json::parse(R"({"type": 5, "userIds": [1, 2]})"));
  // type can hold a number as well as a text: it is compared with 5 here and with an empty text
  // above.
  EXPECT_EQ(some.type, 5);
  EXPECT_FALSE(some.id.has_value());
  EXPECT_TRUE(some.startTime.is_null());
  EXPECT_EQ(some.userIds, (std::vector<int64_t>{1, 2}));

  EXPECT_THROW(ExtraData::fromJson(Json::parse(R"({"userIds": [1, "2"]})")), ModelParseError);
  EXPECT_THROW(NotificationResponse::fromJson(Json::parse(R"({"id": 1})")), ModelParseError);
}

// A join answer listing thousands of studios and playtests: the first few of each are read, and
// the count of the playtests is kept for the dialog, in the stored form too.
TEST(PlaytestAssignResponse, LongListsKeepTheFirstEntriesAndTheCount) {
  const Json company = {{"id", 3}, {"name", "Northwind Studio"}, {"logo", "https://cdn.example/n.png"}};
  const Json playtest = {{"game_name", "Stellar Drift"}, {"playtest_name", "First look"}};
  // listed is how many good entries the body carries, and kept is how many of them the model
  // should hold.
  struct Case {
    const char* name;
    size_t listed;
    size_t kept;
  } cases[] = {{"none", 0, 0},
               {"one", 1, 1},
               {"at the bound", PlaytestData::kMaxKept, PlaytestData::kMaxKept},
               {"past it", PlaytestData::kMaxKept + 1, PlaytestData::kMaxKept},
               {"3 000", 3000, PlaytestData::kMaxKept}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json companies = Json::array(), playtests = Json::array();
    for (size_t i = 0; i < c.listed; ++i) {
      Json each = company;
      // Rising ids, from 3 upwards, let the checks below tell that the first entries were kept and
      // in their order: with n kept, the last id is 3 + n - 1.
      each["id"] = 3 + i;
      companies.push_back(each);
      playtests.push_back(playtest);
    }
    // An entry no reader reaches is not checked either.
    if (c.listed > PlaytestData::kMaxKept) companies.push_back(5), playtests.push_back("x");
    const Json body = {{"join_status", "company_joined_assigned_playtest"},
                       {"data", {{"companyJoined", companies}, {"assignment_data", playtests}}}};
    const PlaytestAssignResponse r = PlaytestAssignResponse::fromJson(body);
    ASSERT_TRUE(r.data);
    EXPECT_EQ(r.data->companyJoined.size(), c.kept);
    EXPECT_EQ(r.data->assignmentData.size(), c.kept);
    // Past the bound the malformed extra entry is counted too, although it is never read. With
    // 3000 listed the count is therefore 3001.
    const size_t count = c.listed > PlaytestData::kMaxKept ? c.listed + 1 : c.listed;
    EXPECT_EQ(r.data->assignments(), count);
    if (c.kept > 0) {
      EXPECT_EQ(r.data->companyJoined.front().id, 3);
      EXPECT_EQ(r.data->companyJoined.back().id, static_cast<int64_t>(3 + c.kept - 1));
      EXPECT_EQ(r.data->assignmentData.front(), AssignmentData::fromJson(playtest));
    }
    // The stored form holds what was kept and the count, and reads back the same.
    const Json stored = r.toJson();
    EXPECT_EQ(stored["data"]["companyJoined"].size(), c.kept);
    EXPECT_EQ(stored["data"]["assignment_data"].size(), c.kept);
    // The stored lists hold just the kept entries, so the count has to be stored separately;
    // taking it from the list length on reading would shrink it to the bound.
    const PlaytestAssignResponse back = PlaytestAssignResponse::fromJson(stored);
    EXPECT_EQ(back, r);
    EXPECT_EQ(back.data->assignments(), count);
  }
}

TEST(PlaytestAssignResponse, EnvelopeShapes) {
  struct Case {
    const char* body;
    std::optional<int64_t> companyId;
    std::optional<bool> success;
    std::optional<std::string> joinStatus;
    size_t assignments;
  };
  // The company id may sit in data or one level deeper in data.data, and a null inner data falls
  // back to the outer level. success and join_status are found beside data or inside it.
  // assignment_data may be a list or a single object, which counts as one entry, while a text
  // there gives none.
  const Case cases[] = {
      {R"({"success": true, "data": {"success": true, "data": {"companyId": 4}}})", 4, true, {}, 0},
      {R"({"message": "x", "success": true, "join_status": "J", "data": {"companyId": 4}})", 4, true, "J", 0},
      {R"({"data": {"success": false, "join_status": "ALREADY"}})", {}, false, "ALREADY", 0},
      {R"({"data": {"data": null, "companyId": 5}})", 5, {}, {}, 0},
      {R"({"data": {"assignment_data": {"game_name": "g"}}})", {}, {}, {}, 1},
      {R"({"data": {"assignment_data": [{"game_name": "g"}, {}]}})", {}, {}, {}, 2},
      {R"({"data": {"assignment_data": "g"}})", {}, {}, {}, 0},
      {R"({"success": null, "data": null})", {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    PlaytestAssignResponse r = PlaytestAssignResponse::fromJson(Json::parse(c.body));
    // A null data leaves the optional empty, so the comparison must not dereference it without
    // asking.
    EXPECT_EQ(r.data ? r.data->companyId : std::nullopt, c.companyId) << c.body;
    EXPECT_EQ(r.success, c.success) << c.body;
    EXPECT_EQ(r.joinStatus, c.joinStatus) << c.body;
    EXPECT_EQ(r.data ? r.data->assignmentData.size() : 0u, c.assignments) << c.body;
    // The stored form reads back to the same value.
    EXPECT_EQ(PlaytestAssignResponse::fromJson(r.toJson()), r) << c.body;
  }
  // Wrong types still throw. companyJoined has to be a list, so the single-object form that
  // assignment_data allows is refused here.
  const char* bad[] = {R"({"data": 5})",
                       R"({"data": {"data": "x"}})",
                       R"({"data": {"assignment_data": [5]}})",
                       R"({"data": {"companyJoined": {}}})",
                       R"({"message": 1})",
                       R"({"data": {"success": "yes"}})"};
  for (const char* b : bad) EXPECT_THROW(PlaytestAssignResponse::fromJson(Json::parse(b)), ModelParseError) << b;

  Json full = Json::parse(R"({"message": "Joined", "success": true, "join_status": "JOINED",
      "data": {"companyId": 4, "inviteCode": "ABC", "companyJoined": [{"id": 1, "name": "S",
      "billing_address": "B"}], "assignment_data": [{"game_name": "g", "playtest_name": "p"}]}})");
  PlaytestAssignResponse r = PlaytestAssignResponse::fromJson(full);
  EXPECT_EQ(r.data->companyJoined.at(0).billingAddress, "B");
  // Three fields were given but eight keys are written: a stored company carries its absent fields
  // too.
  EXPECT_EQ(r.toJson()["data"]["companyJoined"][0].size(), 8u);
  EXPECT_EQ(PlaytestAssignResponse::fromJson(r.toJson()), r);
}

TEST(StudioListResponse, RequiresDataList) {
  StudioListResponse r =
      StudioListResponse::fromJson(Json::parse(R"({"data": [{"name": "S", "is_user_blocked": false, "id": 3}]})"));
  EXPECT_FALSE(r.isVorlaMember.has_value());
  EXPECT_EQ(r.data.at(0).name, "S");
  // The list itself is required, though it may be empty, and the membership flag must be a real
  // boolean: 1 is refused.
  for (const char* b : {R"({})", R"({"data": {}})", R"({"data": [1]})", R"({"data": [], "is_vorla_member": 1})"})
    EXPECT_THROW(StudioListResponse::fromJson(Json::parse(b)), ModelParseError) << b;
}

TEST(AppHomePageData, LooseIntegerConversion) {
  struct Case {
    const char* value;
    int64_t expected;
  };
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, unlike the cutting done for
  // genres. Numbers outside the 64-bit range stop at its ends, but a text of digits outside it
  // gives 0, as does a text that is no number. Blanks around the digits are ignored.
  const Case cases[] = {
      {R"("12")", 12},
      {"2.5", 3},
      {"-2.5", -3},
      {R"("abc")", 0},
      {"null", 0},
      {R"(" 7 ")", 7},
      {"true", 0},
      {"[1]", 0},
      {"1e300", INT64_MAX},
      {"-1e300", INT64_MIN},
      {"18446744073709551615", INT64_MAX},
      {R"("99999999999999999999")", 0},
  };
  for (const Case& c : cases) {
    Json body = {{"total_games_playtested", Json::parse(c.value)}};
    EXPECT_EQ(AppHomePageData::fromJson(body).totalGamesPlaytested, c.expected) << c.value;
  }
  EXPECT_EQ(AppHomePageData::fromJson(Json::object()).totalGamesPlaytested, 0);
}

TEST(AppHomePageData, NeverFailsAndReadsLoosely) {
  AppHomePageDataResponse r = AppHomePageDataResponse::fromJson(Json::parse(R"({
      "success": "true", "message": 5,
      "data": {"unique_genres_played": ["RPG", "", null, 7], "most_played_genre": 2.5,
               "games_playtested": [1, 2],
               "in_progress_playtest_requests": [{"request_id": "x", "game_name": null}, 4]}})"));
  // The text "true" does not count as true, whereas the number 5 is turned into a text for
  // message.
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "5");
  ASSERT_TRUE(r.data.has_value());
  // Empty and null entries are dropped and the number 7 becomes a text, so four entries leave two.
  EXPECT_EQ(r.data->uniqueGenresPlayed, (std::vector<std::string>{"RPG", "7"}));
  EXPECT_EQ(r.data->mostPlayedGenre, "2.5");
  EXPECT_TRUE(r.data->gamesPlaytested.pc.empty());
  // The bare 4 in the list is skipped instead of failing the whole answer.
  ASSERT_EQ(r.data->inProgressPlaytestRequests.size(), 1u);
  EXPECT_EQ(r.data->inProgressPlaytestRequests[0].requestId, 0);
  EXPECT_FALSE(r.data->inProgressPlaytestRequests[0].gameName.has_value());

  auto games = PlaytestedGameSummary::listFromJson(Json::parse(R"([{"id": null}, {"id": "x"}, "y"])"));
  // The bare text is dropped, which leaves two games. A null id stays absent, while an unreadable
  // one becomes 0, so the two cases can be told apart.
  ASSERT_EQ(games.size(), 2u);
  EXPECT_FALSE(games[0].id.has_value());
  EXPECT_EQ(games[1].id, 0);

  Json out = r.toJson();
  EXPECT_EQ(out["success"], false);
  // The two negations cancel out: the total must be present in the output although the input had
  // none.
  EXPECT_FALSE(out["data"].contains("total_games_playtested") == false);
  // An absent game name is left out here instead of being written as null, so request_id is the
  // sole key.
  EXPECT_EQ(out["data"]["in_progress_playtest_requests"][0], Json({{"request_id", 0}}));
  EXPECT_EQ(AppHomePageDataResponse::fromJson(Json(nullptr)).toJson(), Json({{"success", false}}));
  EXPECT_FALSE(AppHomePageDataResponse::fromJson(Json::parse(R"({"data": "x"})")).data.has_value());
}

}  // namespace

// Every text a screen shows comes out of its model cut to what a screen can show, whatever the
// service sent: a name, title or message of hundreds of kilobytes is neither kept, stored nor
// laid out whole. Addresses are never cut.
TEST(ShownTexts, AreCutAsTheyAreRead) {
  const std::string huge(300 * 1000, 'w');
  // The expected result for each long text: as many characters as a screen can show, followed by
  // an ellipsis.
  const std::string cut = std::string(json_read::kMaxShownChars, 'w') + "\u2026";
  struct Case {
    const char* name;
    // Reading is put off until the loop calls this, so a failure falls under the trace with the
    // case's name. The lambdas hold references to the locals above, which outlive the loop.
    std::function<std::vector<std::string>()> read;  // the texts as the model keeps them
  };
  const Json user = {{"id", 1},
                     {"is_admin", false},
                     {"dob", 0},
                     {"username", huge},
                     {"email", huge},
                     {"profile_name", huge},
                     {"discord_username", huge},
                     {"genres_played", {huge}}};
  const Case cases[] = {
      {"user",
       [&] {
         const User u = User::fromJson(user);
         return std::vector<std::string>{*u.username, *u.email, *u.profileName, *u.discordUsername,
                                         u.genresPlayed.at(0)};
       }},
      {"stored user",
       [&] {
         // Reads, stores and reads again: a text already cut must not be cut a second time and
         // lose characters before its ellipsis.
         const User u = User::fromJson(User::fromJson(user).toJson());
         return std::vector<std::string>{*u.username};
       }},
      {"studio",
       [&] {
         const auto r = StudioListResponse::fromJson(
             {{"data", {{{"name", huge}, {"user_owner_name", huge}, {"user_owner_email", huge}}}}});
         const StudioData& s = r.data.at(0);
         return std::vector<std::string>{*s.name, *s.userOwnerName, *s.userOwnerEmail};
       }},
      {"history",
       [&] {
         const auto n = NotificationResponse::fromJson({{"id", 1},
                                                        {"title", huge},
                                                        {"message", huge},
                                                        {"notification_type", 1},
                                                        {"priority", "HIGH"},
                                                        {"extra_data", {{"gameName", huge}}},
                                                        {"created_at", "2026-12-02T09:00:00Z"}});
         return std::vector<std::string>{n.title, n.message, *n.extraData->gameName};
       }},
      {"notification",
       [&] {
         // The long texts inside customData are cut after that text has been parsed. Cutting the
         // raw text first would break its JSON.
         const auto n = NotificationData::fromJson(
             {{"customData", Json{{"type", 1}, {"id", 2}, {"gameName", huge}, {"reason", huge}}.dump()},
              {"body", huge},
              {"title", huge},
              {"message", huge}});
         return std::vector<std::string>{n.title, n.body, *n.message, *n.customData.gameName, *n.customData.reason};
       }},
      {"playtest",
       [&] {
         const auto item = PlaytestItem::fromJson(
             {{"request", {{"project_name", huge}, {"reject_reason", huge}, {"game", {{"name", huge}}}}}});
         return std::vector<std::string>{*item.request->projectName, *item.request->rejectReason,
                                         *item.request->game->name};
       }},
      {"invite",
       [&] {
         const auto r = PlaytestAssignResponse::fromJson(
             {{"data",
               {{"companyJoined", {{{"name", huge}}}},
                {"assignment_data", {{{"game_name", huge}, {"playtest_name", huge}}}}}}});
         const PlaytestData& d = *r.data;
         return std::vector<std::string>{*d.companyJoined.at(0).name, *d.assignmentData.at(0).gameName,
                                         *d.assignmentData.at(0).playtestName};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& text : c.read()) EXPECT_EQ(text, cut);
  }
  // Never inside a character, and a text no longer than the bound stays as it is.
  const std::string accented = json_read::cutShown(std::string(2000, 'a').replace(999, 1, "\u00e9"));
  // The bound counts characters, not bytes: 999 letters and the two-byte accented one make 1000
  // characters in 1001 bytes, and the ellipsis follows.
  EXPECT_EQ(accented, std::string(999, 'a') + "\u00e9\u2026");
  // Text that was already cut comes back unchanged, ellipsis included, which keeps stored forms
  // stable.
  EXPECT_EQ(json_read::cutShown(cut), cut);
  EXPECT_EQ(json_read::cutShown(std::string(1000, 'x')), std::string(1000, 'x'));
  // A picture address is never cut (a cut one leads elsewhere): past its bound it is dropped.
  const auto withIcon = NotificationData::fromJson(
      {{"customData", Json{{"type", 1}, {"id", 2}, {"icon", "https://cdn.example/" + huge}}.dump()},
       {"body", "b"},
       {"title", "t"}});
  EXPECT_FALSE(withIcon.customData.icon);
  // The same for every picture address: the tester's avatar (as read and as stored), a studio's,
  // a game's and a notification's in the history. One at the bound is kept whole.
  const std::string far = "https://cdn.example/" + huge;
  // The prefix is 20 bytes long, so the whole address comes to exactly kMaxAddressBytes, the
  // longest that is kept.
  const std::string atBound = "https://cdn.example/" + std::string(json_read::kMaxAddressBytes - 20, 'a');
  for (const std::string& address : {far, atBound}) {
    SCOPED_TRACE(address.size());
    // The expected value follows from the length alone: the whole address up to the bound, nothing
    // past it.
    const std::optional<std::string> kept =
        address.size() <= json_read::kMaxAddressBytes ? std::optional(address) : std::nullopt;
    const User u = User::fromJson({{"id", 1}, {"is_admin", false}, {"dob", 0}, {"avatar", address}});
    EXPECT_EQ(u.avatar, kept);
    // Stored and read again, a kept address stays whole and a dropped one stays absent.
    EXPECT_EQ(User::fromJson(u.toJson()).avatar, kept);
    EXPECT_EQ(StudioListResponse::fromJson({{"data", {{{"avatar", address}}}}}).data.at(0).avatar, kept);
    EXPECT_EQ(
        PlaytestItem::fromJson({{"request", {{"game", {{"name", "g"}, {"image", address}}}}}}).request->game->image,
        kept);
    const auto n = NotificationResponse::fromJson({{"id", 1},
                                                   {"title", "t"},
                                                   {"message", "m"},
                                                   {"notification_type", 1},
                                                   {"priority", "HIGH"},
                                                   {"extra_data", {{"icon", address}}},
                                                   {"created_at", "2026-12-02T09:00:00Z"}});
    EXPECT_EQ(n.extraData->icon, kept);
  }
}
