// A gateway in front of the service passes a request on and then resets the tester's connection
// before any answer: the service took the request, and the application cannot know it. Qt's HTTP
// layer would send the request again on a new connection by itself. A request that changes the
// service's state reaches it once, and its caller learns that the outcome is unknown.

#include <gtest/gtest.h>

#include "app/data/graphql/graphql_service.h"
#include "app/services/segment_windows_client.h"
#include "app_remote/support/fake_service.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class SentOnce : public ServiceTest {
 protected:
  // The next request of `method` to `path` is taken by the service, its answer replaced by a reset.
  void resetAfterTaking(const std::string& method, const std::string& path) {
    service().rules(Json::array({{{"method", method}, {"path", path}, {"gateway", "reset"}}}));
  }
};

// A connection error, which says nothing of whether the service took the request.
void expectUnknownOutcome(std::exception_ptr error) {
  ASSERT_TRUE(error) << "the request succeeded";
  try {
    std::rethrow_exception(error);
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind, HttpErrorKind::connectionError) << e.describe();
    EXPECT_FALSE(e.status().has_value());
    EXPECT_FALSE(refusedWithoutTaking(e));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a transport error: " << e.what();
  }
}

}  // namespace

TEST_F(SentOnce, EveryRestRequestThatChangesTheServiceReachesItOnce) {
  signIn();
  ApiService api(prefs(), session(), settings());
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    Json body;
  };
  const Case cases[] = {
      {"an NDA approved",
       "POST",
       "playtest/api/request/nda/approve",
       {{"response_id", 9101}, {"nda_approved_id", 812}, {"ip_address", nullptr}}},
      {"a day's survey task completed",
       "PUT",
       "playtest/api/request-response/user-task-responses/77/complete",
       {{"completedAt", 1765000000}}},
      {"the profile saved",
       "PUT",
       "playtest/api/user/v1/update-user-details",
       {{"username", "ada_plays"}, {"country", "GB"}}},
      {"the profile's picture and name", "PUT", "playtest/api/user/update/4217", {{"first_name", "Ada"}}},
      {"a studio's invite code",
       "POST",
       "playtest/api/player-invite/invite-code/map-user",
       {{"inviteCode", "STELLAR"}}},
      {"joining Vorla", "POST", "playtest/api/user/v1/join-vorla", {{"platform", "PC"}}},
      {"a push token registered",
       "POST",
       "api/push-notification/token/register",
       {{"deviceToken", "device-1"}, {"platform", "PC"}}},
      {"a push token deactivated", "PATCH", "api/push-notification/token/deactivate", {{"deviceToken", "device-1"}}},
      {"the genres chosen", "PUT", "playtest/api/user/genres", {{"genresList", {1, 2}}, {"isOnboarding", false}}},
      {"the games played", "PUT", "playtest/api/user/games-played", {{"gamesPlayed", {3}}}},
      {"the time zone", "PATCH", "playtest/api/user/set-timezone", {{"timezone", "Europe/London"}}},
      {"an upload's failure told",
       "POST",
       "playtest/api/request-response/schedule/video-upload-failure",
       {{"request_id", 700}, {"session_number", 1}, {"video_stub", "stub"}, {"platform", "PC"}}},
      {"a sign-in", "POST", "playtest/api/auth/v1/playtester-login", {{"code", "one-use"}}},
      {"a sign-out", "POST", "playtest/api/user/logout", {{"deviceToken", "device-1"}, {"userId", "4217"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetAfterTaking(c.method, c.path);
    std::exception_ptr error;
    waitWithin(c.method == "POST"  ? api.post(c.path, c.body)
               : c.method == "PUT" ? api.put(c.path, c.body)
                                   : api.patch(c.path, c.body),
               20s, &error);
    expectUnknownOutcome(error);
    EXPECT_EQ(service().count(c.path), 1);
  }
  // Nothing was left half-way on the client's connections.
  EXPECT_EQ(testing_support::waitFor(
                api.put("playtest/api/user/genres", {{"genresList", {1}}, {"isOnboarding", false}}))["success"],
            true);
  EXPECT_EQ(service().count("playtest/api/user/genres"), 2);
  EXPECT_TRUE(signedOut.empty());
}

// The renewal of the session rotates its tokens at the service: sent twice, the second would
// carry a refresh token the first had used up.
TEST_F(SentOnce, TheSessionsRenewalReachesTheServiceOnce) {
  signIn();
  service().session({{"expireAccess", true}});
  resetAfterTaking("POST", "playtest/api/user/refresh-token");
  ApiService api(prefs(), session(), settings());
  std::exception_ptr error;
  waitWithin(api.get("playtest/api/taxonomy/genres"), 20s, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(service().count("playtest/api/user/refresh-token"), 1);
  EXPECT_TRUE(signedOut.empty());
}

TEST_F(SentOnce, TheAnalyticsAndGraphQLClientsSendOnce) {
  // The collector's address has no trailing slash; the service's tenant serves "v1/track".
  const std::string base = settings().baseUrl;
  SegmentWindowsClient analytics(prefs().keyValueStore(), "key", base.substr(0, base.size() - 1));
  resetAfterTaking("POST", "v1/track");
  LogRecorder log;
  testing_support::waitFor(analytics.track("Recording Started", {{"request_id", 700}}));
  EXPECT_EQ(service().count("v1/track"), 1);
  EXPECT_TRUE(log.contains("SegmentWindowsClient.track failed"));

  GraphQLClient graphql(base + "graphql", {});
  resetAfterTaking("POST", "graphql");
  std::exception_ptr error;
  GraphQLRequest query;
  query.operationName = "Studios";
  query.query = "query Studios { studios { id } }";
  waitWithin(graphql.send(std::move(query)), 20s, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(service().count("graphql"), 1);
}
