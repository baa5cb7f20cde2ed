/*
 * Checks that a logout clears the signed-in state on this side whatever the service or the host
 * replies, and that the request carries the right ids. The fixture joins two messenger endpoints
 * in one process: the app's services get one end, and a method channel on the other end logs each
 * call and answers "not implemented". The tests sign in, call the logout service with counting or
 * empty callbacks, then look at the preferences, the host's log and the request body.
 */
#include <gtest/gtest.h>

#include "app/account/logout_service.h"
#include "app/data/graphql/graphql_service.h"
#include "app_remote/support/fake_service.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/task_runner.h"

using namespace account;
using namespace testing_support;

namespace {

// The app talks to a host whose recorder channel has no "clearSharedPrefs" (as the real one).
class LogoutTest : public ServiceTest {
 protected:
  // The endpoints are made in the constructor, so appEnd_ is set by the time graphOptions() hands
  // it out.
  LogoutTest() : appRunner_(&context_), hostRunner_(&context_) {
    std::tie(appEnd_, hostEnd_) = engine::MessengerEndpoint::createPair(&appRunner_, &hostRunner_);
    host_ = std::make_unique<engine::MethodChannel>(hostEnd_.get(), RecorderChannel::kName);
    host_->setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
      hostCalls.push_back(call.method);
      result->notImplemented();
    });
  }
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    testing_support::waitFor(services().graphQL().rebuild());
  }
  main::AppServices::Options graphOptions() override {
    main::AppServices::Options o;
    // A plain pointer: the fixture stays the owner of the endpoint.
    o.messenger = appEnd_.get();
    return o;
  }

  std::vector<std::string> hostCalls;

 private:
  // Order matters here: context_ is built before the runners that take its address, and host_ is
  // destroyed first, while the endpoint it was given as a plain pointer still exists.
  QObject context_;
  engine::QtTaskRunner appRunner_, hostRunner_;
  std::shared_ptr<engine::MessengerEndpoint> appEnd_, hostEnd_;
  std::unique_ptr<engine::MethodChannel> host_;
};

TEST_F(LogoutTest, EndsSignedOutWhateverTheServiceAnswers) {
  for (Json rule : {Json{{"status", 200}, {"body", {{"success", true}}}},
                    Json{{"status", 500}, {"body", {{"message", "down"}}}}, Json{{"reset", true}}}) {
    SCOPED_TRACE(rule.dump());
    rule["path"] = "playtest/api/user/logout";
    service().rules(Json::array({rule}));
    // Each round signs in afresh, because the logout of the round before removed the user and the
    // token.
    signIn();
    testing_support::waitFor(prefs().setInviteCode("NORTH42"));
    testing_support::waitFor(prefs().setOnboardingStep("games_played"));
    // Drops what earlier rounds and the sign-in may have logged, so the comparison below sees this
    // logout's calls alone.
    hostCalls.clear();
    int disconnects = 0, loginShown = 0;
    LogoutService::Deps deps;
    deps.api = services().makeApi();
    deps.disconnectSocket = [&] { ++disconnects; };
    deps.showLogin = [&] { ++loginShown; };
    testing_support::waitFor(LogoutService::logout(services().accountServices(), deps));
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(loginShown, 1);
    EXPECT_FALSE(testing_support::waitFor(prefs().getUser()).has_value());
    EXPECT_FALSE(testing_support::waitFor(prefs().getAuthToken()).has_value());
    EXPECT_FALSE(testing_support::waitFor(prefs().getOnboardingStep()).has_value());
    // The invite code does not belong to the signed-in session and outlives it.
    EXPECT_EQ(testing_support::waitFor(prefs().getInviteCode()), "NORTH42");
    // The host is asked to clear its own settings too (and its refusal changes nothing).
    EXPECT_EQ(hostCalls, std::vector<std::string>{"clearSharedPrefs"});
  }
}

// The user id goes as its decimal text and the PC's device id as stored, null when none is.
TEST_F(LogoutTest, SendsTheUserIdAsTextAndTheStoredDeviceId) {
  // The round without a device id comes first, as the loop has no step of its own that clears a
  // stored one.
  for (const std::optional<std::string>& udid : {std::optional<std::string>(), std::optional<std::string>("pc-9f3e")}) {
    SCOPED_TRACE(udid.value_or("no device id"));
    signIn();
    if (udid) prefs().setPcDeviceUdid(*udid);
    LogoutService::Deps deps;
    deps.api = services().makeApi();
    deps.disconnectSocket = [] {};
    deps.showLogin = [] {};
    // The service's request log runs on across rounds, so the test compares with the count before
    // this logout.
    const size_t before = service().requests("playtest/api/user/logout").size();
    testing_support::waitFor(LogoutService::logout(services().accountServices(), deps));
    const Json sent = service().requests("playtest/api/user/logout");
    ASSERT_EQ(sent.size(), before + 1);
    const Json body = sent.back()["body"];
    EXPECT_EQ(body["userId"], "4217");
    EXPECT_EQ(body["deviceToken"], udid ? Json(*udid) : Json());
  }
}

}  // namespace
