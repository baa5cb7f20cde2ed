#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "app/data/remote/api_service.h"
#include "app/main/app_services.h"
#include "app_config/support/loopback_http_server.h"
#include "app_local/support/held_saves.h"
#include "app_local/support/scratch_store.h"

using nlohmann::ordered_json;
using testing_support::await;
using testing_support::LoopbackHttpServer;

namespace {

class AppServicesTest : public testing_support::ScratchStore {};

}  // namespace

TEST_F(AppServicesTest, WhatNeedsTheStoreWaitsForIt) {
  main::AppServices root(main::AppServices::Options{});
  EXPECT_FALSE(root.prefs());
  EXPECT_FALSE(root.analytics());
  EXPECT_FALSE(root.recorderChannel().methodChannel());  // no host in this run
  EXPECT_THROW(root.graphQL(), std::logic_error);
  EXPECT_THROW(root.accountServices(), std::logic_error);
  EXPECT_THROW(root.makeApi(), std::logic_error);
  // The sign-in gate of the default route needs the store.
  EXPECT_THROW(root.navigator().pushNamed("Unknown"), std::logic_error);
  EXPECT_TRUE(root.navigator().pages().empty());
}

// The run ends right after a write, before the store's save of it, or while it waits behind
// another save: the end of the run writes it, without an event loop.
TEST_F(AppServicesTest, TheEndOfTheRunWritesWhatIsNotSavedYet) {
  testing_support::HeldSaves saves;
  saves.hold();
  auto first = kv().setString("7_42", "chunk record");
  auto second = kv().setString("upload_state_g/ada/1.mp4", "kept");
  EXPECT_EQ(testing_support::readFile(kv().path()).find("chunk record"), std::string::npos);
  graph_->services().shutdown();
  const auto onDisk = ordered_json::parse(testing_support::readFile(kv().path()));
  EXPECT_EQ(onDisk.value("7_42", ""), "chunk record");
  EXPECT_EQ(onDisk.value("upload_state_g/ada/1.mp4", ""), "kept");
}

// A run's root goes (the next run starts over the same files) while writes of its store wait for
// a save: what waited belonged to that run and never runs again, though the save's task keeps
// the old store alive.
TEST_F(AppServicesTest, NothingThatWaitedOnTheStoreRunsOnceTheRootIsGone) {
  testing_support::HeldSaves saves;
  int resumed = 0;
  auto save = [&resumed](SharedPrefsHelper& prefs, ordered_json entry) -> QCoro::Task<> {
    co_await prefs.saveUpload("7", std::move(entry));
    ++resumed;
  };
  saves.hold();
  auto saving = save(prefs(), {{"path", "/a.mp4"}});
  auto waiting = save(prefs(), {{"path", "/b.mp4"}});  // behind the first, for the same record
  reopen();
  saves.release();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(resumed, 0);
}

TEST_F(AppServicesTest, FeaturesAreHandedWhatTheRootBuilt) {
  std::optional<main::AppServices> root;
  root.emplace(main::AppServices::Options{});
  await(root->openStore());
  const account::AccountServices account = root->accountServices();
  EXPECT_EQ(&account.prefs, root->prefs());
  EXPECT_EQ(&account.navigator, &root->navigator());
  EXPECT_EQ(&account.deviceInfo, &root->deviceInfo());
  EXPECT_EQ(account.graphQL, &root->graphQL());
  EXPECT_EQ(account.socket, root->socket());
  EXPECT_FALSE(account.recorder);  // no host in this run
  EXPECT_EQ(&root->makeApi()->prefs(), root->prefs());
  EXPECT_EQ(&root->makeApi()->session(), &root->authSession());
  EXPECT_FALSE(root->graphQL().client());  // built at the start-up's GraphQL step
  // One picture cache for every feature's views.
  EXPECT_EQ(account.images, &root->images());
  EXPECT_EQ(root->homeServices().images, &root->images());
  EXPECT_EQ(root->playtestServices().images, &root->images());
  EXPECT_EQ(root->practiceServices().images, &root->images());
  // A second root (a test's own graph) has its own of everything and leaves the first alone.
  {
    main::AppServices inner(main::AppServices::Options{});
    await(inner.openStore());
    EXPECT_NE(&inner.navigator(), &root->navigator());
    EXPECT_NE(inner.prefs(), root->prefs());
    EXPECT_EQ(&inner.accountServices().navigator, &inner.navigator());
  }
  EXPECT_EQ(&root->accountServices().prefs, root->prefs());
  EXPECT_NE(&prefs(), root->prefs());  // the scratch store's own graph is another run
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
