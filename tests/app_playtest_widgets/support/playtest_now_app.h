#pragma once

// "Playtest Now" through the real screens: the application built in-process against the test
// bed's fake service and S3 peer, with the real recorder plug-in behind the recorder channel.
// Shared by the tests that drive the road and the benchmark that measures it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/form_controls.h"
#include "app/config/constants.h"
#include "app/data/graphql/graphql_service.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/playtest/pages/playtest_nda_page.h"
#include "app/playtest/playtest_details_bloc.h"
#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"
#include "app_cloud/support/s3_peer.h"
#include "app_graph.h"
#include "app_playtest_widgets/support/live_host.h"
#include "app_playtest_widgets/support/playtest_now_steps.h"
#include "app_remote/support/fake_service.h"
#include "plugin/support/live_recorder.h"
#include "qcoro_wait.h"

namespace testing_support {

using namespace std::chrono_literals;

// A private home, a tenant of the fake service, and the application's root built over them: the
// recorder channel on an in-process host when `withRecorder`, uploads to the S3 peer.
class PlaytestNow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::serviceUrl().empty()) GTEST_SKIP() << "needs the test bed's fake service";
    ASSERT_TRUE(home_.isValid());
    // Driven by the kill test, the home and the tenant are the run's own and outlive this process.
    const char* givenHome = std::getenv("VORLA_ROAD_HOME");
    const char* givenTenant = std::getenv("VORLA_ROAD_TENANT");
    homePath_ = givenHome ? givenHome : home_.path().toStdString();
    ::setenv("XDG_DATA_HOME", (homePath_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (homePath_ + "/config").c_str(), 1);
    static int counter = 0;
    tenant_ = givenTenant ? givenTenant : "pn" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    base_ = testing_support::serviceUrl() + "t/" + tenant_ + "/";
    service_.emplace(base_);
    if (!givenTenant) service_->reset();
    auto config = std::make_shared<AppConfig>();
    config->apiBaseUrl = base_;
    config->studioBaseUrl = base_;
    Constants::config = config;
  }
  void TearDown() override {
    root_.reset();
    graph_.reset();
    host_.reset();
  }

  void build(main::AppServices::Options options = {}) {
    graph_.emplace(std::move(options));
    // As the start-up does: the repositories reach the service through the GraphQL holder.
    testing_support::waitFor(graph_->services().graphQL().rebuild());
    root_ = std::make_unique<QWidget>();
    root_->resize(1280, 800);
    graph_->services().navigator().attach(root_.get());
    root_->show();
    // Signed in as the seeded tester.
    Json session = service_->session();
    OnResponseCurrentUser user;
    user.user.id = 4217;
    user.user.username = "ada_plays";
    testing_support::waitFor(prefs().saveUser(user));
    testing_support::waitFor(
        prefs().saveTokens(session["accessToken"].get<std::string>(), session["refreshToken"].get<std::string>()));
    testing_support::waitFor(graph_->services().graphQL().rebuild());
  }

  Navigator& navigator() { return graph_->services().navigator(); }
  SharedPrefsHelper& prefs() { return graph_->prefs(); }

  // Opens the NDA page of request 812 and waits for its document.
  PlaytestNdaPage* ndaPage() {
    PlaytestNdaPage* page = nullptr;
    EXPECT_TRUE(pumpUntil(
        [&] {
          page = qobject_cast<PlaytestNdaPage*>(navigator().currentPage());
          return page && page->pdf()->pageCount() > 0;
        },
        30s))
        << "the NDA document did not load";
    return page;
  }
  static void accept(PlaytestNdaPage* page) { testing_support::acceptNda(page); }

  QTemporaryDir home_;
  std::string homePath_;
  testing_support::ConstantsScope constants_;
  std::string tenant_, base_;
  std::optional<FakeService> service_;
  std::optional<testing_support::AppGraph> graph_;
  std::unique_ptr<QWidget> root_;
  // The host side, for the recording road.
  std::optional<testing_support::LiveHost> host_;
};

// The recording road with the real recorder: chunks of three seconds for the test's sake, unless
// a subclass sets another length before SetUp.
class PlaytestNowRecording : public PlaytestNow {
 protected:
  void SetUp() override {
    PlaytestNow::SetUp();
    if (IsSkipped()) return;
    if (!getenv("DISPLAY") || !getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed's display and sound";
    if (testing_support::s3PeerUrl().empty()) GTEST_SKIP() << "needs the test bed's S3 peer";
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    host_.emplace(makeRecorder());
    peer_.emplace(testing_support::s3PeerUrl());

    cloud_.region = "us-east-1";
    cloud_.identityPoolId = "us-east-1:" + tenant_;
    cloud_.bucket = "now-" + tenant_;
    cloud_.storageEndpoint = testing_support::s3PeerUrl() + "{bucket}";
    cloud_.identityEndpoint = testing_support::s3PeerUrl();

    main::AppServices::Options o;
    o.messenger = host_->messenger();
    o.chunkDurationMs = chunkDurationMs_;
    o.uploadStorage = testing_support::peerUploadStorage(
        cloud_, [this]() -> SharedPrefsHelper& { return graph_->prefs(); }, homePath_ + "/protect.key");
    build(std::move(o));
    // Request 812 as a single-session playtest of 30 minutes, 5 of them accepted, whose game the
    // tester starts by hand (no build to download, no game page to open).
    Json requests = service_->state()["playtestRequests"];
    for (auto& r : requests)
      if (r["id"] == 812)
        r.update({{"duration", 1800},
                  {"request_type", "PLAYTEST"},
                  {"session_type", "SINGLE_SESSION"},
                  {"apk_ext_link", nullptr}});
    service_->setState({{"playtestRequests", requests}});
    graph_->services().playtestDetails();
  }

  PlaytestDetailsBloc& bloc() { return graph_->services().playtestDetails(); }

  // Chunks of request 812 stored for upload and not yet submitted.
  size_t storedChunks() {
    const auto& all = bloc().state().allUploads;
    return all && all->contains("812") ? (*all)["812"].size() : size_t{0};
  }

  // Opens the details of request 812 and waits for its "Playtest Now". With `withTasks` the day's
  // two open tasks come onto the overlay and the stop confirmation counts them; without, the
  // road is the plain one whose moments the kill test and the benchmark aim at.
  void openDetails(PlaytestDetailsPage*& details, CustomButton*& playtestNow, bool withTasks = false) {
    Json requests = service_->state()["playtestRequests"];
    for (auto& r : requests)
      if (r["id"] == 812) r["has_tasks"] = withTasks;
    service_->setState({{"playtestRequests", requests}});
    navigator().pushNamedAndRemoveAll("PlaytestDetails", QVariantMap{{"requestId", "812"}, {"routeFrom", "Playtests"}});
    details = qobject_cast<PlaytestDetailsPage*>(navigator().currentPage());
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(pumpUntil(
        [&] {
          playtestNow = details->findChild<CustomButton*>("playtestNow");
          return !details->showsLoading() && playtestNow && playtestNow->isVisible();
        },
        30s))
        << "no \"Playtest Now\" on the loaded details";
  }

  // "Playtest Now", the NDA, the first screen and microphone in the requirement dialog, and the
  // recorder running; `beforeStart` runs just before the dialog's start is tapped.
  void startThroughTheScreens(PlaytestDetailsPage* details, CustomButton* playtestNow,
                              const std::function<void()>& beforeStart = {}) {
    QTest::mouseClick(playtestNow, Qt::LeftButton);
    QTest::mouseClick(playtestNow, Qt::LeftButton);  // an impatient second tap changes nothing
    PlaytestNdaPage* nda = ndaPage();
    ASSERT_NE(nda, nullptr);
    accept(nda);
    if (HasFatalFailure()) return;

    QPointer<WindowsPlaytestRequirementDialog> dialog;
    ASSERT_TRUE(pumpUntil(
        [&] {
          dialog = root_->findChild<WindowsPlaytestRequirementDialog*>();
          return dialog && dialog->body() != WindowsPlaytestRequirementDialog::Body::loading;
        },
        30s));
    ASSERT_EQ(dialog->body(), WindowsPlaytestRequirementDialog::Body::content);
    EXPECT_EQ(navigator().currentPage(), details) << "the NDA page closed on acceptance";
    ASSERT_FALSE(dialog->screenSources().empty());
    ASSERT_FALSE(dialog->microphones().empty());
    dialog->selectSource(dialog->screenSources().front().id);
    dialog->selectMic(dialog->microphones().front().id);
    if (beforeStart) beforeStart();
    QTest::mouseClick(dialog->findChild<QPushButton*>("startRecording"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return host_->recorder().isRecording(); }, 60s)) << "the recorder did not start";
  }

  void stopFromTheOverlay(const std::function<void()>& beforeConfirm = {}) {
    testing_support::stopFromTheOverlay(host_->recorder(), beforeConfirm);
  }

  // The recorder behind the channel; a subclass may wrap its workers.
  virtual std::unique_ptr<VorlaRecorder> makeRecorder() { return makeLiveRecorder(); }

  int64_t chunkDurationMs_ = 3000;
  cloud::CloudStorageConfig cloud_;
  std::optional<testing_support::S3Peer> peer_;
};

}  // namespace testing_support
