/*
 * Drives the homepage and upload repositories through a fake HTTP service and checks both sides:
 * what the service recorded and what the caller gets back. A test usually makes a call, waits for
 * its task, then reads the latest recorded request for that path. Failures are set up by giving
 * the service rules that match a path and fix its status or body, and the resulting exception text
 * is compared. Preferences supply the signed-in user and the headphone state, while hardware data
 * and retry pauses are replaced so that results don't depend on the machine or the clock.
 */
#include <gtest/gtest.h>

#include "app/data/repository/homepage_repository.h"
#include "app/data/repository/upload_repository.h"
#include "app_repository/support/repository_fixture.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kSubmission = "playtest/api/request-response/submission";

class PlaytestRepositoriesTest : public RepositoryTest {
 protected:
  // The captured line lives in the callable, not in the coroutine's frame, so the callable must
  // stay alive until its task has finished.
  static HardwareQuery fixedHardware(std::string line) {
    return [line]() -> QCoro::Task<HardwareQueryOutput> { co_return HardwareQueryOutput{true, 0, line}; };
  }
  // Retry pauses go into the fixture's sleeps list instead of being waited for, so the repository
  // must not outlive the fixture. The default line has the five parts that parsing needs.
  std::unique_ptr<UploadRepositoryImpl> uploads(std::string hardwareLine = "Ryzen 7|15.86|Radeon 680M|512|Debian 12") {
    return std::make_unique<UploadRepositoryImpl>(api, recordingSleeper(), fixedHardware(hardwareLine));
  }
};

}  // namespace

TEST_F(PlaytestRepositoriesTest, AssignedPlaytestsAndOneByItsId) {
  HomepageRepositoryImpl repo(api);
  auto all = testing_support::waitFor(repo.getAllPlaytestRequestsForUser("PC"));
  EXPECT_TRUE(all.data.has_value());
  EXPECT_EQ(service().requests("playtest/api/request/v1/get-assigned-playtests").back()["query"],
            Json({{"platform", "PC"}}));
  testing_support::waitFor(repo.getAllPlaytestRequestsForUser("PC&admin=1"));  // a value, never more parameters
  EXPECT_EQ(service().requests("playtest/api/request/v1/get-assigned-playtests").back()["query"],
            Json({{"platform", "PC&admin=1"}}));

  // The id goes into the path, while the platform is added to the query although the caller
  // doesn't pass it.
  auto one = testing_support::waitFor(repo.getPlaytestDetailById(812));
  EXPECT_TRUE(one.data.has_value());
  EXPECT_EQ(service().requests("playtest/api/request/v1/get-assigned-playtest-by-id/812").back()["query"],
            Json({{"platform", "PC"}}));

  // An empty body under status 200 still counts as a failure: success needs content, not just a
  // good status.
  service().rules(Json::array(
      {{{"path", "playtest/api/request/v1/get-assigned-playtest-by-id/812"}, {"status", 200}, {"raw", ""}}}));
  EXPECT_EQ(failureOf(repo.getPlaytestDetailById(812)),
            "Exception: Error fetching playtest requests: Exception: No playtest requests found");
  // Calling rfind with position 0 tests for a prefix. The rest of the HTTP error text is left open
  // here.
  EXPECT_EQ(
      failureOf(repo.getPlaytestDetailById(999)).rfind("Exception: Error fetching playtest requests: HttpException", 0),
      0u);
}

TEST_F(PlaytestRepositoriesTest, HomePageOutcomes) {
  HomepageRepositoryImpl repo(api);
  auto home = testing_support::waitFor(repo.appHomePageData());
  EXPECT_TRUE(home.success);
  ASSERT_TRUE(home.data.has_value());
  const std::string prefix = "Exception: Error fetching playtest requests: ";
  // A message in the body replaces the built-in text, even when success is true but data is
  // absent. Without a message, the text tells a missing payload from a reported failure, and a
  // body that isn't an object has its own text.
  struct Case {
    Json rule;
    std::string text;
  } cases[] = {
      {{{"body", Json::array()}}, prefix + "Exception: Invalid home page response"},
      {{{"body", {{"success", true}}}}, prefix + "Exception: Home page data payload missing"},
      {{{"body", {{"success", true}, {"message", "Nothing yet"}}}}, prefix + "Exception: Nothing yet"},
      {{{"body", {{"success", false}}}}, prefix + "Exception: Home page data failed"},
      {{{"body", {{"success", "true"}, {"message", "Maintenance"}}}}, prefix + "Exception: Maintenance"},
  };
  for (const auto& c : cases) {
    Json rule = c.rule;
    rule["path"] = "playtest/api/user/v1/home-page-data";
    rule["status"] = 200;
    service().rules(Json::array({rule}));
    EXPECT_EQ(failureOf(repo.appHomePageData()), c.text);
  }
}

// The date of birth is sent as the epoch second of local midnight, so the time zone is pinned, and
// tzset makes the C library read it again. For 31/12/2000, midnight UTC is 978220800; taking off
// 19800 s for +05:30 gives 978201000.
TEST_F(PlaytestRepositoriesTest, UsernameAndDateOfBirthAreSentOnlyForAStoredUserAndARealDate) {
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  HomepageRepositoryImpl repo(api);
  testing_support::waitFor(repo.submitUserNameAndDOB("31/12/2000", "ada_new"));
  auto put = service().requests("playtest/api/user/update/4217");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["body"], Json({{"username", "ada_new"}, {"dob", 978201000}}));  // 2000-12-31 00:00 +05:30

  // February has no 31st, so the date must be refused rather than rolled over into March. The
  // count at the end of the test shows that nothing was sent for it.
  EXPECT_EQ(
      failureOf(repo.submitUserNameAndDOB("31/02/2000", "x")).rfind("Exception: Error fetching data: Exception: ", 0),
      0u);
  testing_support::waitFor(repo.setTimeZone("5531", "Asia/Kolkata"));
  EXPECT_EQ(lastBody("playtest/api/user/set-timezone"), Json({{"timezone", "Asia/Kolkata"}, {"response_id", "5531"}}));
  // An absent response id is sent as an explicit null; the key stays in the body.
  testing_support::waitFor(repo.setTimeZone(std::nullopt, "Asia/Kolkata"));
  EXPECT_EQ(lastBody("playtest/api/user/set-timezone"), Json({{"timezone", "Asia/Kolkata"}, {"response_id", nullptr}}));

  // The user id in the update path comes from preferences, so clearing them leaves nobody to
  // update.
  testing_support::waitFor(prefs().clearSharedPreferences());
  EXPECT_EQ(failureOf(repo.submitUserNameAndDOB("31/12/2000", "x")),
            "Exception: Error fetching data: Exception: No signed-in user to update");
  // Matching on the path prefix counts updates for any user id. The total of one is the first
  // valid call, which proves that the bad date and the missing user were both stopped before a
  // request went out.
  int updates = 0;
  for (const auto& r : service().requests())
    if (r["path"].get<std::string>().rfind("playtest/api/user/update/", 0) == 0) ++updates;
  EXPECT_EQ(updates, 1);
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(PlaytestRepositoriesTest, SubmissionBodyInOrderWithHardwareAndHeadphones) {
  struct Case {
    std::optional<HeadphoneState> stored;
    bool connected;
  } cases[] = {{HeadphoneState::connected, true},
               {HeadphoneState::disconnected, false},
               {HeadphoneState::none, false},
               {std::nullopt, false}};
  for (const auto& c : cases) {
    // Removing the stored state first keeps one case from leaking into the next. This matters for
    // the nullopt case, which writes nothing itself and must read as not connected.
    testing_support::waitFor(kv().remove(prefs().headphoneState));
    if (c.stored) testing_support::waitFor(prefs().setHeadphoneState(*c.stored));
    // The temporary repository lives until the end of this full statement, so it is still there
    // while waitFor runs the task.
    testing_support::waitFor(
        uploads()->submitResponse(300, 1796119200, 5531, 1796119560, "Stellar Drift/ada_plays/001.mp4"));
    Json body = lastBody(kSubmission);
    EXPECT_EQ(body["is_headphones_connected"], c.connected);
  }
  Json body = lastBody(kSubmission);
  // keysOf keeps the iteration order, so this comparison fixes the order of the fields as well as
  // their names.
  EXPECT_EQ(keysOf(body),
            (std::vector<std::string>{"playtest_response_id", "response_video_duration", "upload_started_at_epoch",
                                      "record_started_at_epoch", "response_video_stub", "device_platform",
                                      "is_headphones_connected", "user_device_details"}));
  // The arguments are easy to swap: the recording start comes second, the response id third and
  // the upload start fourth. Their values differ, so a mix-up would show here.
  EXPECT_EQ(body["playtest_response_id"], 5531);
  EXPECT_EQ(body["upload_started_at_epoch"], 1796119560);
  EXPECT_EQ(body["record_started_at_epoch"], 1796119200);
  EXPECT_EQ(body["device_platform"], "PC");
  // The five-part hardware line becomes four key and value pairs, because the graphics name and
  // its memory are joined into one value.
  EXPECT_EQ(body["user_device_details"],
            Json::parse(R"([{"key":"processor","value":"Ryzen 7"},{"key":"ram","value":"15.86 GB"},
              {"key":"graphic_card","value":"Radeon 680M - VRAM: 512 MB"},{"key":"windows_version","value":"Debian 12"}])"));
}

TEST_F(PlaytestRepositoriesTest, SubmissionRetriesTwiceThenFailsWithTheNestedText) {
  LogRecorder log;
  // Two failures followed by the normal answer make three requests, with pauses of 1 s and then 2
  // s between them.
  service().rules(Json::array({{{"path", kSubmission}, {"status", 500}, {"times", 2}}}));
  auto repo = uploads();
  Json answer = testing_support::waitFor(repo->submitResponse(60, 1, 5531, 2, "stub-a"));
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(service().count(kSubmission), 3);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s, 2s}));
  EXPECT_TRUE(log.contains("submitResponse attempt 2/3 failed: HttpException [bad response]"));

  sleeps.clear();
  // Status 422 is retried just like 500. Three failures use up all the attempts, yet there are two
  // pauses, since none follows the last attempt.
  service().rules(Json::array({{{"path", kSubmission}, {"status", 422}, {"times", 3}}}));
  EXPECT_EQ(failureOf(repo->submitResponse(60, 1, 5531, 2, "stub-b")),
            "Exception: Error submitting playtest requests: Exception: Submit response failed after 3 attempts: "
            "HttpException [bad response]: The server answered with status 422");
  EXPECT_EQ(sleeps.size(), 2u);

  // A gateway's failure may hide a submission the service took: it is not sent again.
  sleeps.clear();
  // Recorded requests add up over the test, so the check uses the difference. The rule would fail
  // three times, but a single request shows that 502 ends the call at once with its own exception
  // type.
  const int before = service().count(kSubmission);
  service().rules(Json::array({{{"path", kSubmission}, {"status", 502}, {"times", 3}}}));
  EXPECT_THROW(testing_support::waitFor(repo->submitResponse(60, 1, 5531, 2, "stub-c")), SubmissionUnsettled);
  EXPECT_EQ(service().count(kSubmission) - before, 1);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(PlaytestRepositoriesTest, CallsThatNeverFailGiveAbsentOnAnyError) {
  auto repo = uploads();
  // The happy paths first.
  auto tasks = testing_support::waitFor(repo->fetchRequestsTask(5531, 1));
  ASSERT_TRUE(tasks.has_value());
  EXPECT_TRUE(testing_support::waitFor(repo->submitRequestsTask(9001, 1796119600)).has_value());
  EXPECT_EQ(lastBody("playtest/api/request-response/user-task-responses/9001/complete"),
            Json({{"completedAt", 1796119600}}));
  EXPECT_TRUE(testing_support::waitFor(repo->submitRequestNDA(5531, 15)).has_value());
  Json nda = lastBody("playtest/api/request/nda/approve");
  EXPECT_EQ(keysOf(nda), (std::vector<std::string>{"response_id", "nda_approved_id", "ip_address"}));
  testing_support::waitFor(repo->notifyVideoUploadFailure(812, 2, "stub-c"));
  EXPECT_EQ(lastBody("playtest/api/request-response/schedule/video-upload-failure"),
            Json({{"request_id", 812}, {"session_number", 2}, {"video_stub", "stub-c"}, {"platform", "PC"}}));

  // Two kinds of failure are covered: an error status, and a good status whose body can't be
  // parsed as JSON. Both must come back as an empty optional instead of an exception.
  for (Json failure : {Json{{"status", 500}}, Json{{"status", 200}, {"raw", "{broken"}}}) {
    SCOPED_TRACE(failure.dump());
    Json rules = Json::array();
    // The star covers the rest of a path, such as 9001/complete.
    for (const char* path : {"playtest/api/request-response/user-task-responses/*", "playtest/api/request/nda/approve",
                             "playtest/api/request-response/schedule/video-upload-failure"}) {
      Json r = failure;
      r["path"] = path;
      r["times"] = 2;
      rules.push_back(r);
    }
    service().rules(rules);
    EXPECT_FALSE(testing_support::waitFor(repo->fetchRequestsTask(5531, 1)).has_value());
    EXPECT_FALSE(testing_support::waitFor(repo->submitRequestsTask(9001, 1)).has_value());
    EXPECT_FALSE(testing_support::waitFor(repo->submitRequestNDA(5531, 15)).has_value());
    EXPECT_NO_THROW(testing_support::waitFor(repo->notifyVideoUploadFailure(812, 2, "stub-d")));
    // Rules with uses left over would otherwise still be in force when the next kind of failure is
    // set up.
    service().call("DELETE", "rules");
  }
}

TEST_F(PlaytestRepositoriesTest, UploadsGraphNdaAndLogout) {
  auto repo = uploads();
  auto survey = testing_support::waitFor(repo->getUploads(5531, 4217));
  // This has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(survey.day("1"), nullptr);
  EXPECT_EQ(survey.day("1")->submissions.size(), 1u);
  auto graph = testing_support::waitFor(repo->fetchGraphData(5531));
  EXPECT_EQ(graph.ongoingDay, 1);
  ASSERT_TRUE(graph.dayWise.has_value());
  EXPECT_EQ(graph.dayWise->at(0).second.totalLength, "300");
  EXPECT_EQ(failureOf(repo->fetchGraphData(1)).rfind("Exception: Error : ", 0), 0u);
  auto nda = testing_support::waitFor(repo->fetchRequestNdaDetails(812));
  ASSERT_TRUE(nda.data.has_value());
  EXPECT_EQ(nda.data->id, 15);
  // The id is passed as a number but recorded as text, as query values are.
  EXPECT_EQ(service().requests("playtest/api/request/nda/latest").back()["query"], Json({{"request_id", "812"}}));

  prefs().setPcDeviceUdid("pc-udid-1");
  testing_support::waitFor(repo->logout());
  EXPECT_EQ(lastBody("playtest/api/user/logout"), Json({{"deviceToken", "pc-udid-1"}, {"userId", "4217"}}));
  // Unlike the calls that swallow errors, logout passes a service failure on to its caller.
  service().rules(Json::array({{{"path", "playtest/api/user/logout"}, {"status", 500}}}));
  EXPECT_EQ(failureOf(repo->logout()).rfind("Exception: Error : ", 0), 0u);
}
