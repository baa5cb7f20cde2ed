// Every client that carries a credential keeps it with the origin it was issued for: an answer
// that redirects to another host never makes the client send the credential (or anything) there,
// and the other host's data is never taken as the answer.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/data/graphql/graphql_service.h"
#include "app/data/remote/http_client.h"
#include "app/services/segment_windows_client.h"
#include "app_config/support/loopback_http_server.h"
#include "app_local/support/scratch_store.h"

using testing_support::await;
using testing_support::LoopbackHttpServer;
using Json = nlohmann::ordered_json;

namespace {

// Only the REST and GraphQL clients send this token. The analytics client is built with a write
// key of its own, so line-ups of the sent credential compare with kToken only in the same-origin
// test.
const std::string kToken = "Bearer tok-4217-do-not-leak";

struct Sent {
  bool failed = false;
  std::string body;  // what the client made of the answer
};

// One credential-carrying client sending its one request to `origin`.
struct CredentialClient {
  const char* name;
  // The store is passed to all senders so that they share one signature; viaAnalytics is the one
  // that uses it.
  std::function<Sent(const std::string& origin, std::shared_ptr<local::KeyValueStore> store)> send;
};

// The base URL ends in a slash and the request path has none in front, so "api/me" arrives as
// /api/me, the path the test scripts. An exception becomes failed = true with an empty body.
Sent viaRest(const std::string& origin, std::shared_ptr<local::KeyValueStore>) {
  HttpClient::Options o;
  o.baseUrl = origin + "/";
  o.receiveTimeout = std::chrono::seconds(10);
  o.headers.set("Authorization", kToken);
  auto client = HttpClient::create(o);
  try {
    HttpResponse r = await(client->fetch(client->newRequest("GET", "api/me")));
    return {false, r.rawBody};
  } catch (const std::exception&) {
    return {true, {}};
  }
}

// The token is added by a middleware that changes the request before handing it to next, so the
// credential travels as a header of the request and not as a client option.
Sent viaGraphQL(const std::string& origin, std::shared_ptr<local::KeyValueStore>) {
  GraphQLClient client(origin + "/graphql", {[](GraphQLRequest request, GraphQLClient::Next next) {
                         request.headers.emplace_back("Authorization", kToken);
                         return next(std::move(request));
                       }});
  try {
    GraphQLRequest me;
    me.operationName = "Me";
    me.query = "query Me { me { id } }";
    return {false, await(client.send(std::move(me))).dump()};
  } catch (const std::exception&) {
    return {true, {}};
  }
}

// The result is the same whether the call worked or not, so for this client the proof lies in what
// the two servers recorded, not in the returned body.
Sent viaAnalytics(const std::string& origin, std::shared_ptr<local::KeyValueStore> store) {
  SegmentWindowsClient client(std::move(store), "write-key-do-not-leak", origin);
  await(client.track("Opened", Json::object()));  // never throws: a failure is only logged
  return {false, {}};
}

class CredentialRedirect : public testing_support::ScratchStore,
                           public ::testing::WithParamInterface<std::tuple<CredentialClient, int>> {};

// Runs once per pair of client and status, nine times in all. Two loopback servers stand for two
// origins, and the second one's answer carries the marker "elsewhere", so that data taken from it
// can be recognised.
TEST_P(CredentialRedirect, NothingReachesAnotherOrigin) {
  const auto& [client, status] = GetParam();
  LoopbackHttpServer elsewhere(200, R"({"data":{"me":{"id":"elsewhere"}}})");
  LoopbackHttpServer origin;
  // All three paths are scripted whichever client is under test, since each client asks for a
  // different one. The redirect keeps the path, so a client that followed it would get a plausible
  // 200.
  for (const std::string path : {"/api/me", "/graphql", "/v1/track"})
    origin.answerPath(path, status, "{}", {{"Location", elsewhere.baseUrl() + path}});

  const Sent sent = client.send(origin.baseUrl(), prefs().keyValueStore());

  // This must be an ASSERT: the next line indexes the first request, which exists only if the
  // count holds.
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_FALSE(origin.requests()[0].header("authorization").empty()) << "the origin itself gets the credential";
  // The streamed message is evaluated only when the check fails, that is when elsewhere has a
  // request, so its index 0 is valid there.
  EXPECT_TRUE(elsewhere.requests().empty()) << client.name << " followed a " << status << " to another origin with "
                                            << elsewhere.requests()[0].header("authorization");
  // Either outcome passes: a failure with an empty body, or the redirect's own "{}" handed back.
  EXPECT_EQ(sent.body.find("elsewhere"), std::string::npos) << "another host's answer taken as the origin's";
}

INSTANTIATE_TEST_SUITE_P(Clients, CredentialRedirect,
                         ::testing::Combine(::testing::Values(CredentialClient{"rest", viaRest},
                                                              CredentialClient{"graphql", viaGraphQL},
                                                              CredentialClient{"analytics", viaAnalytics}),
                                            ::testing::Values(301, 302, 307)),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must be unique; "rest" with 301 gives rest_301.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A redirect within the origin is still followed, with the credential.
TEST(CredentialRedirectSameOrigin, IsFollowedWithTheCredential) {
  // Only /api/me gets a scripted redirect; /api/me2 falls to the server's default answer, whose
  // "moved" shows that the second request was made.
  LoopbackHttpServer origin(200, R"({"id":"moved"})");
  origin.answerPath("/api/me", 307, "{}", {{"Location", origin.baseUrl() + "/api/me2"}});
  HttpClient::Options o;
  o.baseUrl = origin.baseUrl() + "/";
  o.receiveTimeout = std::chrono::seconds(10);
  o.headers.set("Authorization", kToken);
  auto client = HttpClient::create(o);
  HttpResponse r = await(client->fetch(client->newRequest("GET", "api/me")));
  EXPECT_EQ(r.body["id"], "moved");
  ASSERT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(origin.requests()[1].header("authorization"), kToken);
}

}  // namespace
