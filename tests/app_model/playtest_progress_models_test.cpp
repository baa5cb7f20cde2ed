/*
 * Feeds small JSON bodies to the status, task, survey and NDA models and checks what each reader
 * keeps, fills in or refuses. The models share one failure channel, ModelParseError, but differ in
 * strictness: a task needs each of its keys, while a status or NDA body may be empty. Models are
 * also written back and then counted, compared as text or read again, so nulls and defaults are
 * part of the written shape. Very long status texts are the exception to reading values as sent,
 * since they come back cut.
 */
#include <gtest/gtest.h>

#include "app/model/graph_response.h"
#include "app/model/nda_response.h"
#include "app/model/task_response.h"
#include "app/model/upload_response.h"

namespace {

using json_read::ModelParseError;

TEST(PlaytestStatusResponse, DayWiseIsReadTwice) {
  struct Case {
    const char* body;
    bool present;
    size_t days;
  };
  // An absent or null day_wise leaves both forms unset, while {} sets both with no days in them,
  // so the two cases stay distinguishable.
  const Case cases[] = {{R"({})", false, 0},
                        {R"({"day_wise": null})", false, 0},
                        {R"({"day_wise": {}})", true, 0},
                        {R"({"day_wise": {"2": {"status": 3}, "1": {"total_length": "120"}}})", true, 2}};
  for (const Case& c : cases) {
    auto r = PlaytestStatusResponse::fromJson(Json::parse(c.body));
    EXPECT_EQ(r.dayWise.has_value(), c.present) << c.body;
    EXPECT_EQ(r.dayWiseList.has_value(), c.present) << c.body;
    if (c.present) {
      EXPECT_EQ(r.dayWise->size(), c.days);
      EXPECT_EQ(r.dayWiseList->size(), c.days);
    }
  }
  auto r = PlaytestStatusResponse::fromJson(Json::parse(cases[3].body));
  // Body order is kept; list days carry their key, map days do not.
  EXPECT_EQ(r.dayWiseList->at(0).key, "2");
  EXPECT_EQ(r.dayWise->at(0).first, "2");
  EXPECT_FALSE(r.dayWise->at(0).second.key.has_value());
  EXPECT_EQ(r.dayWiseList->at(0).status, 3);
  EXPECT_EQ(r.dayWiseList->at(1).totalLength, "120");
  // The screen's flags on the list's days leave the map's days alone.
  r.dayWiseList->at(1).isFullyDiscarded = true;
  EXPECT_FALSE(r.dayWise->at(1).second.isFullyDiscarded.has_value());

  Json out = r.toJson();
  // Keys without a value are written too: the body held only day_wise, yet five keys come out, and
  // day "1", sent with total_length alone, has ten.
  EXPECT_EQ(out.size(), 5u);
  EXPECT_EQ(out["day_wise"]["1"].size(), 10u);
  EXPECT_TRUE(PlaytestStatusResponse::fromJson(Json::object()).toJson()["day_wise"].is_null());

  // Wrong types throw here instead of turning into null: a list for the days, a number for a day,
  // a number for a text, a text for ongoing_day.
  for (const char* b : {R"({"day_wise": []})", R"({"day_wise": {"1": 5}})",
                        R"({"day_wise": {"1": {"total_length": 120}}})", R"({"ongoing_day": "1"})"})
    EXPECT_THROW(PlaytestStatusResponse::fromJson(Json::parse(b)), ModelParseError) << b;
}

// A graph whose every text is 4 MB long keeps each cut for the screen: the details page copies
// its days at every state, and laid out or converted whole they held the window.
TEST(PlaytestStatusResponse, LongTextsAreCutForTheScreen) {
  const std::string longText(4 << 20, 'w');
  // The expected text comes from cutShown itself, so this test proves that the cut is applied, not
  // how long it is.
  const std::string cut = json_read::cutShown(longText);
  const char* dayTexts[] = {"total_length",           "total_accepted_length", "total_discarded_length",
                            "playtest_submission_id", "request_type",          "status"};
  Json day = Json::object();
  for (const char* key : dayTexts) day[key] = longText;
  const auto r =
      PlaytestStatusResponse::fromJson({{"status", longText}, {"day_wise", {{"1", day}, {"2", {{"status", 3}}}}}});
  EXPECT_TRUE(r.status == cut);
  for (const auto& days : {r.dayWise->at(0).second.toJson(), r.dayWiseList->at(0).toJson()})
    for (const char* key : dayTexts) EXPECT_TRUE(days[key] == cut) << key;  // never printed whole
  EXPECT_EQ(r.dayWiseList->at(1).status, 3);                                // any other value as it came
}

TEST(Task, AllKeysRequiredAndDateParsed) {
  Json ok = Json::parse(R"({"id": 1, "is_completed": false, "updated_at": "2024-03-01T10:00:00.5Z",
                            "task_title": "Find the key", "task_order": 2})");
  TaskResponse r = TaskResponse::fromJson(Json{{"data", Json::array({ok})}});
  ASSERT_EQ(r.data.size(), 1u);
  // 10:00 UTC on 1 March 2024 is 1709287200 seconds after the epoch, and .5 is half a second,
  // hence the final 500. Reading it as 5 ms would end in 005.
  EXPECT_EQ(r.data[0].updatedAt.toMSecsSinceEpoch(), 1709287200500);
  EXPECT_EQ(r.toJson()["data"][0]["updated_at"], "2024-03-01T10:00:00.500Z");
  EXPECT_EQ(TaskResponse::fromJson(r.toJson()), r);

  for (const char* key : {"id", "is_completed", "updated_at", "task_title", "task_order"}) {
    // A fresh copy for each key leaves exactly one key missing per round, so the throw can only
    // come from that key.
    Json missing = ok;
    missing.erase(key);
    EXPECT_THROW(Task::fromJson(missing), ModelParseError) << key;
  }
  Json badDate = ok;
  badDate["updated_at"] = "yesterday";
  EXPECT_THROW(Task::fromJson(badDate), ModelParseError);
  for (const char* b : {R"({})", R"({"data": null})", R"({"data": [1]})"})
    EXPECT_THROW(TaskResponse::fromJson(Json::parse(b)), ModelParseError) << b;
}

TEST(SurveyResponse, EveryTopLevelKeyIsADay) {
  auto r = SurveyResponse::fromJson(Json::parse(
      R"({"2": {"survey_submission_id": "s", "submissions": [{"id": 4, "created_at": "2024-01-01T00:00:00Z"}]},
          "1": {"submissions": null}})"));
  ASSERT_EQ(r.dataByDay.size(), 2u);
  EXPECT_EQ(r.dataByDay[0].first, "2");
  ASSERT_NE(r.day("1"), nullptr);
  // Null submissions read as an empty list, so callers can loop over them without a check; day()
  // itself returns null for a day that was not sent.
  EXPECT_TRUE(r.day("1")->submissions.empty());
  EXPECT_FALSE(r.day("1")->surveySubmissionId.has_value());
  EXPECT_EQ(r.day("2")->submissions.at(0).id, 4);
  EXPECT_EQ(r.day("3"), nullptr);
  // The submission was sent with two keys and is written with eight, so those not sent appear as
  // well.
  EXPECT_EQ(r.toJson()["2"]["submissions"][0].size(), 8u);
  EXPECT_EQ(SurveyResponse::fromJson(r.toJson()), r);

  // There is no envelope, so "message" is taken for a day and fails because its value is a text.
  // The others fail deeper: submissions that are no list, a created_at that is no date, a status
  // sent as text.
  for (const char* b :
       {R"({"message": "ok"})", R"({"1": {"submissions": {}}})", R"({"1": {"submissions": [{"created_at": "x"}]}})",
        R"({"1": {"submissions": [{"status": "3"}]}})"})
    EXPECT_THROW(SurveyResponse::fromJson(Json::parse(b)), ModelParseError) << b;
}

TEST(NdaResponse, Defaults) {
  auto empty = NdaResponse::fromJson(Json::object());
  EXPECT_FALSE(empty.success);
  EXPECT_FALSE(empty.data.has_value());
  auto withData = NdaResponse::fromJson(Json::parse(R"({"success": true, "data": {}})"));
  EXPECT_TRUE(withData.success);
  // An empty data object still counts as data, with id 0 and an empty link, whereas the body
  // without data above leaves the optional unset.
  EXPECT_EQ(withData.data, (NdaData{0, ""}));
  EXPECT_EQ(withData.toJson().dump(), R"({"success":true,"data":{"id":0,"nda_link":""}})");
  // A default fills an absent key but does not excuse a wrong type: "true" as text is no flag and
  // "1" is no id.
  for (const char* b : {R"({"success": "true"})", R"({"data": []})", R"({"data": {"id": "1"}})"})
    EXPECT_THROW(NdaResponse::fromJson(Json::parse(b)), ModelParseError) << b;
}

}  // namespace
