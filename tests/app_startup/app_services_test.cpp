#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "app/data/remote/api_service.h"
#include "app/main/app_services.h"
#include "app_config/support/loopback_http_server.h"
#include "app_local/support/scratch_store.h"

using nlohmann::ordered_json;
using testing_support::await;
using testing_support::LoopbackHttpServer;

namespace {

class AppServicesTest : public testing_support::ScratchStore {};

}  // namespace

TEST(AppServices, NothingExistsBeforeTheRootBuildsIt) {
  EXPECT_THROW(SharedPrefsHelper::instance(), std::logic_error);
  EXPECT_THROW(AnalyticsHelper::instance(), std::logic_error);
  EXPECT_THROW(main::navigatorKey(), std::logic_error);
  EXPECT_THROW(AuthSession::instance(), std::logic_error);
  EXPECT_FALSE(RecorderChannel::channel());
  EXPECT_THROW(await(GraphQLService::init()), std::logic_error);
}

TEST_F(AppServicesTest, InstancesAreWhatTheRootBuiltAndGoWithIt) {
  std::optional<main::AppServices> root;
  root.emplace(main::AppServices::Options{});
  await(root->openStore());
  EXPECT_EQ(&SharedPrefsHelper::instance(), root->prefs());
  EXPECT_EQ(&main::navigatorKey(), &root->navigator());
  EXPECT_EQ(&AuthSession::instance(), &root->authSession());
  EXPECT_FALSE(root->graphQL().client());  // built at the start-up's GraphQL step
  EXPECT_FALSE(RecorderChannel::channel());  // no host in this run
  // A second root (a test's own graph) takes over and hands back when it ends.
  {
    main::AppServices inner(main::AppServices::Options{});
    EXPECT_EQ(&main::navigatorKey(), &inner.navigator());
  }
  EXPECT_EQ(&main::navigatorKey(), &root->navigator());
  root.reset();
  // The scratch store's own graph is what is bound again.
  EXPECT_EQ(&SharedPrefsHelper::instance(), &prefs());
}

// The REST layer only announces an ended session; the root turns that into the analytics
// notice and the login page.
TEST_F(AppServicesTest, EndedSessionIsTrackedAndShowsTheLoginPage) {
  LoopbackHttpServer collector;
  testing_support::ConstantsScope constants;
  main::AppServices::Options options;
  options.analyticsClient = [&collector](std::shared_ptr<local::KeyValueStore> store) {
    return std::make_unique<SegmentWindowsClient>(std::move(store), "key", collector.baseUrl());
  };
  main::AppServices root(std::move(options));
  await(root.openStore());
  root.buildAnalytics();
  await(root.prefs()->saveTokens("access", "refresh"));
  await(root.prefs()->setInviteCode("INV-9"));

  QWidget host;
  root.navigator().registerPage("LoginPage", [](const QVariantMap&) { return new QLabel("login"); });
  root.navigator().registerPage("BottomNavPage", [](const QVariantMap&) { return new QLabel("shell"); });
  root.navigator().attach(&host);
  root.navigator().pushNamed("BottomNavPage");

  await(ApiService::_handleLogout(*root.prefs(), root.authSession()));

  EXPECT_EQ(root.navigator().pages(), std::vector<std::string>{"LoginPage"});
  EXPECT_FALSE(await(root.prefs()->getAuthToken()));
  EXPECT_EQ(await(root.prefs()->getInviteCode()), "INV-9");
  ASSERT_TRUE(collector.waitForRequests(1));
  const auto event = ordered_json::parse(collector.requests().at(0).body);
  EXPECT_EQ(event["event"], "Signed out");
}

TEST_F(AppServicesTest, EndedSessionWithoutAMountedNavigatorOnlyWipesTheStore) {
  main::AppServices root(main::AppServices::Options{});
  await(root.openStore());
  await(root.prefs()->saveTokens("access", "refresh"));
  EXPECT_NO_THROW(await(ApiService::_handleLogout(*root.prefs(), root.authSession())));
  EXPECT_FALSE(await(root.prefs()->getAuthToken()));
  EXPECT_TRUE(root.navigator().pages().empty());
}
