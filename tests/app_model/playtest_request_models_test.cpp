/*
 * Checks how the playtest request models turn JSON into typed fields and back, and where a misfit
 * is converted, dropped or refused. A request detail converts leniently and often answers a misfit
 * with null, a response reads plain fields only when they have the expected type, and the
 * envelopes around them throw ModelParseError. An error inside a nested object passes up through
 * its parents, with the game and the request each logging it on the way. Other tests write models
 * back, compare them, and send megabytes of text through to see what is shared, cut or dropped.
 */
#include <gtest/gtest.h>

#include "app/model/get_all_playtest_for_user_response.h"
#include "app/utils/logger.h"

namespace {

using json_read::ModelParseError;

// `value` is parsed as JSON, so inner quotes decide the type: R"("42")" sends a text and "42" a
// number. The field under test is the only one sent.
PlaytestRequestDetail request(const char* key, const char* value) {
  return PlaytestRequestDetail::fromJson(Json{{key, Json::parse(value)}});
}

TEST(PlaytestRequestDetail, TolerantConversions) {
  // One table per conversion; nullopt is written as "null" in the expectations.
  struct IntCase {
    const char* value;
    std::optional<int64_t> expected;
  };
  // Spaces around the digits and a leading sign are accepted, but the whole text must be a decimal
  // integer, so 42abc and 0x1F give null. So does 5.0, whole as it is, because JSON holds it as a
  // floating number, and 99999999999999999999, which is past the int64_t limit of
  // 9223372036854775807.
  for (const IntCase& c : std::initializer_list<IntCase>{{R"("42")", 42},
                                                         {R"(" 42 ")", 42},
                                                         {R"("-7")", -7},
                                                         {R"("+7")", 7},
                                                         {"42", 42},
                                                         {R"("42abc")", {}},
                                                         {"42.5", {}},
                                                         {"5.0", {}},
                                                         {"true", {}},
                                                         {R"("")", {}},
                                                         {R"("0x1F")", {}},
                                                         {R"("99999999999999999999")", {}},
                                                         {"null", {}}})
    EXPECT_EQ(request("id", c.value).id, c.expected) << c.value;

  struct BoolCase {
    const char* value;
    std::optional<bool> expected;
  };
  // A text is true when it spells "true", whatever the case, and false otherwise, so "yes" and "1"
  // are false rather than null. Null is left for values that are neither text nor boolean, such as
  // the number 1 or a list.
  for (const BoolCase& c : std::initializer_list<BoolCase>{{R"("True")", true},
                                                           {R"("TRUE")", true},
                                                           {R"("yes")", false},
                                                           {R"("1")", false},
                                                           {"1", {}},
                                                           {"false", false},
                                                           {"true", true},
                                                           {"[]", {}}})
    EXPECT_EQ(request("can_play", c.value).canPlay, c.expected) << c.value;

  struct DoubleCase {
    const char* value;
    std::optional<double> expected;
  };
  // Integers widen here, 5 to 5.0, and a text may carry outer spaces and an exponent: " 1e3 " is
  // 1000. "inf" is refused, though strtod would accept it, so a plain strtod call would not keep
  // this rule.
  for (const DoubleCase& c : std::initializer_list<DoubleCase>{{"5", 5.0},
                                                               {R"("2.5")", 2.5},
                                                               {R"(" 1e3 ")", 1000.0},
                                                               {R"("abc")", {}},
                                                               {R"("1.5x")", {}},
                                                               {R"("inf")", {}},
                                                               {"false", {}}})
    EXPECT_EQ(request("incentive_per_tester", c.value).incentivePerTester, c.expected) << c.value;

  // Entries that are not texts are skipped and the rest keep their order; 3 is not turned into
  // "3".
  EXPECT_EQ(request("genres", R"(["Action", 3, null, "RPG"])").genres, (std::vector<std::string>{"Action", "RPG"}));
  EXPECT_FALSE(request("genres", R"("Action")").genres.has_value());
  EXPECT_FALSE(request("project_name", "5").projectName.has_value());
  EXPECT_FALSE(request("form_id", R"("abc")").formId.has_value());
  // A request keeps form_id as the JSON object it was sent, whatever its keys, where a response
  // reads its form_id into named days.
  EXPECT_EQ(request("form_id", R"({"a": 1})").formId, Json({{"a", 1}}));
  // The key in the body is is_longitudnal, spelled so, while the field is isLongitudinal;
  // correcting the key alone would stop this from being read.
  EXPECT_EQ(request("is_longitudnal", "true").isLongitudinal, true);
  // A game that is no object is dropped, but an object with a wrong type inside it throws, as
  // NestedFailuresPropagateAfterLogging shows.
  EXPECT_FALSE(request("game", "[]").game.has_value());
  // A null object gives a request whose fields are all null.
  EXPECT_EQ(PlaytestRequestDetail::fromJson(Json()), PlaytestRequestDetail{});
}

TEST(PlaytestEnums, ParsingTable) {
  // Case is ignored and nothing else: a space in place of the underscore, or one in front, gives
  // unknown. A number gives unknown as well, while null or an absent key leaves the field unset,
  // so "not understood" and "not sent" stay apart.
  EXPECT_EQ(request("status", R"("in_progress")").status, PlaytestRequestStatus::inProgress);
  EXPECT_EQ(request("status", R"("IN PROGRESS")").status, PlaytestRequestStatus::unknown);
  EXPECT_EQ(request("status", R"(" NEW")").status, PlaytestRequestStatus::unknown);
  EXPECT_EQ(request("status", "3").status, PlaytestRequestStatus::unknown);
  EXPECT_FALSE(request("status", "null").status.has_value());
  EXPECT_FALSE(PlaytestRequestDetail::fromJson(Json::object()).status.has_value());
  EXPECT_EQ(request("request_type", R"("screener")").requestType, RequestType::screener);
  EXPECT_EQ(request("session_type", R"("Multi_Session")").sessionType, SessionType::multiSession);
  EXPECT_EQ(request("orientation", R"("portrait")").orientation, PlaytestRequestOrientation::portrait);

  // Looser than PlaytestRequestStatus: outer spaces are trimmed, and the two words may be joined
  // by a space, an underscore or nothing.
  for (const char* text : {" In Progress ", "InProgress", "in_progress", "IN_PROGRESS"})
    EXPECT_EQ(PlaytestAvailabilityStatus::fromString(std::string(text)), PlaytestAvailabilityStatus::inProgress)
        << text;
  EXPECT_EQ(PlaytestAvailabilityStatus::fromString(std::string("soon")), PlaytestAvailabilityStatus::unknown);
  // There is no unset result from this parser; a missing text is unknown, just like an
  // unrecognised one.
  EXPECT_EQ(PlaytestAvailabilityStatus::fromString(std::nullopt), PlaytestAvailabilityStatus::unknown);

  // The text written is not the enumerator's name: newRequest goes out as NEW, and the two status
  // enums write unknown in different case.
  EXPECT_EQ(PlaytestRequestStatus(PlaytestRequestStatus::newRequest).toJson(), "NEW");
  EXPECT_EQ(PlaytestRequestStatus(PlaytestRequestStatus::unknown).toJson(), "UNKNOWN");
  EXPECT_EQ(PlaytestAvailabilityStatus(PlaytestAvailabilityStatus::unknown).toJson(), "unknown");
  // name() gives the bare enumerator and toString() puts the type in front, so one cannot replace
  // the other where the text is compared.
  EXPECT_EQ(RequestType(RequestType::playtest).name(), "playtest");
  EXPECT_EQ(RequestType(RequestType::playtest).toString(), "RequestType.playtest");
  EXPECT_EQ(PlaytestResponseStatus::fromJson(std::string("accepted")), PlaytestResponseStatus::accepted);
}

TEST(PlaytestResponse, FieldsReadOnlyWhenTyped) {
  PlaytestResponse r = PlaytestResponse::fromJson(Json::parse(
      R"({"id": "12", "can_play_on_device": "true", "session_number": 2, "status": "REJECTED",
          "form_id": [], "user_timezone": "Asia/Kolkata"})"));
  // Unlike in a request, texts are not converted: "12" is not read as 12, nor "true" as true. Both
  // fields stay null and nothing is thrown.
  EXPECT_FALSE(r.id.has_value());
  EXPECT_FALSE(r.canPlayOnDevice.has_value());
  EXPECT_EQ(r.sessionNumber, 2);
  EXPECT_EQ(r.status, PlaytestResponseStatus::rejected);
  EXPECT_FALSE(r.formId.has_value());

  r = PlaytestResponse::fromJson(Json::parse(R"({"form_id": {"day1": "f1", "day3": null}})"));
  ASSERT_TRUE(r.formId.has_value());
  EXPECT_EQ(r.formId->day1, "f1");
  // form_id is lenient about its own kind and strict about its contents: the list above was
  // dropped and a null day accepted, but a number for a day throws.
  EXPECT_THROW(PlaytestResponse::fromJson(Json::parse(R"({"form_id": {"day1": 5}})")), ModelParseError);
}

TEST(PlaytestRequestResponse, NestedFailuresPropagateAfterLogging) {
  std::vector<std::string> lines;
  auto& log = common_utils::logger();
  // What the log carries of the body is checked here, so bodies are logged.
  const bool bodies = log.logsBodies();
  log.setLogBodies(true);
  auto old = log.setSink([&](common_utils::LogLevel, const std::string& m) { lines.push_back(m); });
  // The game's id refuses the text "7", although the request's own id would have converted it, and
  // this is what starts the failure.
  Json body =
      Json::parse(R"({"message": "ok", "data": {"playtestRequests": [{"request": {"id": 1, "game": {"id": "7"}}}]}})");
  EXPECT_THROW(PlaytestRequestResponse::fromJson(body), ModelParseError);
  // Sink and flag go back before the ASSERT below, which leaves the test when it fails. The sink
  // holds `lines` by reference, so one left in place would write to a destroyed vector at the next
  // log call.
  log.setSink(old);
  log.setLogBodies(bodies);
  // The game logs its error and object, then the request does the same.
  ASSERT_EQ(lines.size(), 4u);
  // Two levels with an error line and a JSON line each make four; the item, list and data levels
  // above them pass the error on without logging.
  EXPECT_EQ(lines[1], R"(JSON: {"id":"7"})");
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], R"(JSON: {"id":1,"game":{"id":"7"}})");
}

TEST(PlaytestRequestResponse, ListAndEnvelopeRules) {
  auto r = PlaytestRequestResponse::fromJson(
      Json::parse(R"({"data": {"playtestRequests": [{"request": {"id": 1}}, 5, "x"], "mockRequest": null}})"));
  ASSERT_TRUE(r.data && r.data->playtestRequests);
  // 5 and "x" are no objects and are skipped, so a stray entry does not cost the rest of the list.
  EXPECT_EQ(r.data->playtestRequests->size(), 1u);
  EXPECT_FALSE(r.data->mockRequest.has_value());
  EXPECT_FALSE(r.data->screeners.has_value());
  EXPECT_FALSE(r.message.has_value());

  // A wrong type in the envelope throws. The last body differs from the skipped 5 above: its entry
  // is an object, so it is read, and the 3 under "response" then fails.
  const char* bad[] = {
      R"({"data": {"playtestRequests": {}}})",
      R"({"data": {"screeners": "x"}})",
      R"({"data": {"mockRequest": []}})",
      R"({"message": 5})",
      R"({"data": []})",
      R"({"data": {"playtestRequests": [{"response": 3}]}})",
  };
  for (const char* b : bad) EXPECT_THROW(PlaytestRequestResponse::fromJson(Json::parse(b)), ModelParseError) << b;

  // Here data is itself one response and request pair, with no playtestRequests list around it.
  auto one = PlaytestDetailRequestResponse::fromJson(
      Json::parse(R"({"message": "m", "data": {"response": {"id": 3}, "request": {"id": 4}}})"));
  EXPECT_EQ(one.data->response->id, 3);
  EXPECT_EQ(one.data->request->id, 4);
  for (const char* b : {R"({"message": false})", R"({"data": "x"})", R"({"data": {"request": 1}})"})
    EXPECT_THROW(PlaytestDetailRequestResponse::fromJson(Json::parse(b)), ModelParseError) << b;
}

TEST(PlaytestRequestDetail, WritesOnlyNonNullFieldsAsWireTexts) {
  auto r = PlaytestRequestDetail::fromJson(
      Json::parse(R"({"availability_status": "Past", "status": "new", "id": 1, "x": 2})"));
  // The order is the writer's, not the body's: availability_status was sent first and comes last.
  // The unknown key "x" is gone, and both statuses take the case of their own enum.
  EXPECT_EQ(r.toJson().dump(), R"({"id":1,"status":"NEW","availability_status":"past"})");
  // FormDays is the exception to leaving nulls out: seven days are written whether set or not.
  EXPECT_EQ(FormDays{}.toJson().size(), 7u);
  EXPECT_TRUE(FormDays{}.toJson()["day7"].is_null());

  auto full = PlaytestRequestResponse::fromJson(Json::parse(R"({"message": "m", "data": {
      "playtestRequests": [{"response": {"id": 2, "status": "PENDING", "form_id": {"day1": "a"}},
                            "request": {"id": 1, "incentive_per_tester": 5, "genres": ["A"],
                                        "game": {"id": 9, "name": "G"}}}],
      "screeners": []}})"));
  Json out = full.toJson();
  // The integer 5 is stored as a double and so written with a fraction. The dumped text is
  // compared because 5 and 5.0 are equal as JSON numbers and would hide the difference.
  EXPECT_EQ(out["data"]["playtestRequests"][0]["request"]["incentive_per_tester"].dump(), "5.0");
  EXPECT_EQ(out["data"]["playtestRequests"][0]["response"]["form_id"].size(), 7u);
  // An empty list is a value and is written as [], where an unset list would be left out.
  EXPECT_EQ(out["data"]["screeners"], Json::array());
  EXPECT_EQ(PlaytestRequestResponse::fromJson(out), full);
}

}  // namespace

// Every state of the details screen holds the request: instructions of megabytes are shared by
// its copies, never copied, and still read, compared and written as the text they are.
TEST(PlaytestRequestDetail, CopiesShareTheInstructions) {
  const std::string words(2 << 20, 'w');
  const PlaytestItem item = PlaytestItem::fromJson({{"request", {{"id", 9}, {"instructions", words}}}});
  const PlaytestItem copy = item;
  ASSERT_TRUE(copy.request && copy.request->instructions);
  // Equal addresses prove that both items use one buffer; equal texts alone would also hold for a
  // deep copy.
  EXPECT_EQ(copy.request->instructions->str().data(), item.request->instructions->str().data());
  EXPECT_EQ(copy, item);
  EXPECT_EQ(*copy.request->instructions, words);
  EXPECT_EQ(item.request->toJson()["instructions"], words);

  PlaytestItem other = PlaytestItem::fromJson({{"request", {{"id", 9}, {"instructions", words}}}});
  EXPECT_EQ(other, item);  // equal texts in buffers of their own
  other.request->instructions = std::string("Play level 1");
  EXPECT_NE(other, item);
}

// A request and response whose every text is 4 MB long: what a screen shows is cut to what a
// screen shows, an address that long is dropped (cut, it would lead somewhere else), and the
// instructions, which a screen bounds as it shows them with the whole text a click away, stay whole.
TEST(PlaytestItem, LongTextsAreCutAndLongAddressesDropped) {
  const std::string longText(4 << 20, 'w');
  const std::string cut = json_read::cutShown(longText);
  // size() counts bytes: one for each 'w' and three for the ellipsis in UTF-8. This also shows
  // that the long text really exceeds the limit, without which the checks below would prove
  // nothing.
  ASSERT_EQ(cut.size(), json_read::kMaxShownChars + std::string("\u2026").size());
  const char* requestTexts[] = {"project_name", "description",        "criteria",
                                "created_at",   "incentive_currency", "reject_reason"};
  const char* requestAddresses[] = {"apk_path",
                                    "apk_ext_link",
                                    "best_practices_video_stub",
                                    "best_practices_video_ext_link",
                                    "unique_criteria_document",
                                    "concept_test_url"};
  const char* responseTexts[] = {"status_to_display", "reject_reason", "reject_reason_to_display", "device_playing_on",
                                 "user_timezone"};
  Json request = {{"id", 812},
                  {"instructions", longText},
                  {"genres", {longText}},
                  {"form_id", {{"day1", longText}}},
                  {"game", {{"name", longText}, {"image", longText}}}};
  for (const char* key : requestTexts) request[key] = longText;
  for (const char* key : requestAddresses) request[key] = longText;
  Json response = {{"id", 5531}, {"video_url", longText}, {"form_id", {{"day1", longText}, {"day2", "survey/2"}}}};
  for (const char* key : responseTexts) response[key] = longText;

  const PlaytestItem item = PlaytestItem::fromJson({{"response", response}, {"request", request}});
  ASSERT_TRUE(item.request && item.response);
  Json r = item.request->toJson(), s = item.response->toJson();
  // Compared whole, never printed: a failure names the key, not four megabytes.
  for (const char* key : requestTexts) EXPECT_TRUE(r[key] == cut) << key;
  // A request writes no null fields, so a missing key is the sign that the address was dropped.
  for (const char* key : requestAddresses) EXPECT_FALSE(r.contains(key)) << key;
  for (const char* key : responseTexts) EXPECT_TRUE(s[key] == cut) << key;
  EXPECT_FALSE(s.contains("video_url"));
  EXPECT_TRUE(r["genres"] == Json::array({cut}));
  // Only the name is left: the image counts as an address and is dropped, and no id was sent.
  EXPECT_TRUE(r["game"] == Json({{"name", cut}}));
  // The request loses its form_id altogether, while the response keeps the object, with day1 null
  // and the short day2 untouched.
  EXPECT_FALSE(r.contains("form_id"));
  EXPECT_TRUE(s["form_id"]["day1"].is_null());
  EXPECT_EQ(s["form_id"]["day2"], "survey/2");
  EXPECT_TRUE(*item.request->instructions == longText);
}
