// The tester's whole road through the real application: an empty data folder, sign-in through
// the browser and a second start of corvena, the onboarding to the home shell, the seeded
// playtests on the home tab, a notification from the Socket.IO server as a banner, "Playtest Now"
// on the notified request (NDA, monitor and microphone), a recording with the real recorder
// plug-in paused and stopped from its overlay, every chunk uploaded to the S3 peer and submitted
// once, then a restart into the shell, logout and a restart onto the login screen.
//
// Chunks are two seconds long and the recording lasts about ten, so that the road stays short.
// Screenshots of every step go to <build>/e2e/road/ for a person to look at.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/home/pages/bottom_nav_page.h"
#include "app/home/widgets/notification_banner.h"
#include "app/common/request_card.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/playtest/playtest_details_bloc.h"
#include "app/playtest/widgets/uploads_tab.h"
#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"
#include "app_account/support/onboarding_road.h"
#include "app_playtest_widgets/support/playtest_now_steps.h"
#include "plugin/support/live_recorder.h"
#include "windows/vorla_recorder/vorla_recorder_plugin.h"

using namespace testing_support;

namespace {

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The onboarding road's application with the recorder plug-in on its host engine, as corvena
// registers it, uploads to the S3 peer and a namespace of the Socket.IO server of its own.
class WholeRoad : public OnboardingRoad {
 protected:
  WholeRoad() : OnboardingRoad(QStringLiteral("road")) {}

  void SetUp() override {
    if (envText("VORLA_SOCKET_URL").empty() || envText("DISPLAY").empty() || envText("PULSE_SERVER").empty())
      GTEST_SKIP() << "needs the test bed's display, sound and Socket.IO server (run under scripts/testbed.sh)";
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    const std::string run = "road" + std::to_string(::getpid());
    socketUrl_ = envText("VORLA_SOCKET_URL") + "t/" + run + "/";
    cloud_.region = "us-east-1";
    cloud_.identityPoolId = "us-east-1:" + run;
    cloud_.bucket = "road-recordings-" + std::to_string(::getpid());
    cloud_.storageEndpoint = s3PeerUrl() + "{bucket}";
    cloud_.identityEndpoint = s3PeerUrl();

    OnboardingRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    socket_ = std::make_unique<FakeService>(socketUrl_);
    peer_.emplace(s3PeerUrl());
    recorder_ = makeLiveRecorder();
    plugin_ = std::make_unique<VorlaRecorderPlugin>(engine_->registrar(), *recorder_,
                                                    RecorderPlatformServices::production());
    // Request 812 as a single-session playtest of 30 minutes whose game the tester starts by hand
    // (no build to download, no game page to open).
    Json requests = service_->state()["playtestRequests"];
    for (auto& r : requests)
      if (r["id"] == 812)
        r.update({{"duration", 1800}, {"request_type", "PLAYTEST"}, {"session_type", "SINGLE_SESSION"},
                  {"apk_ext_link", nullptr}});
    service_->setState({{"playtestRequests", requests}});
  }

  // As the host's shutdown: the application, then the plug-in, the platform thread, and the
  // recording last.
  void TearDown() override {
    app_.reset();
    graph_.reset();
    plugin_.reset();
    OnboardingRoad::TearDown();
    if (recorder_) recorder_->shutdown();
    recorder_.reset();
  }

  void configure(AppConfig& config) override { config.socketUrl = socketUrl_; }

  main::AppServices::Options options() override {
    main::AppServices::Options o = OnboardingRoad::options();
    o.chunkDurationMs = 2000;
    o.uploadStorage = peerUploadStorage(
        cloud_, [this]() -> SharedPrefsHelper& { return graph_->prefs(); }, home_.filePath("protect.key").toStdString());
    return o;
  }

  PlaytestDetailsBloc& bloc() { return graph_->services().playtestDetails(); }

  // Chunks of request 812 stored for upload and not yet submitted.
  size_t storedChunks() {
    const auto& all = bloc().state().allUploads;
    return all && all->contains("812") ? (*all)["812"].size() : size_t{0};
  }

  // The video keys the service holds submissions for, besides the seeded one.
  std::vector<std::string> submitted() {
    std::vector<std::string> keys;
    const Json state = service_->state();
    for (const auto& s : state["submissions"]["5531"])
      if (s["id"] != 77) keys.push_back(s["video_stub"].get<std::string>());
    return keys;
  }

  template <typename W>
  static W* visibleAnywhere(const QString& name = {}) {
    for (QWidget* top : QApplication::topLevelWidgets())
      for (W* w : top->findChildren<W*>(name))
        if (w->isVisible()) return w;
    return nullptr;
  }

  std::string socketUrl_;
  cloud::CloudStorageConfig cloud_;
  std::unique_ptr<FakeService> socket_;
  std::optional<S3Peer> peer_;
  std::unique_ptr<VorlaRecorder> recorder_;
  std::unique_ptr<VorlaRecorderPlugin> plugin_;
};

TEST_F(WholeRoad, FromAnEmptyDataFolderThroughARecordingToSubmittedChunksAndBack) {
  ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser());
  // The onboarding ends on the home shell once the played games are saved.
  ASSERT_NO_FATAL_FAILURE(onboard());

  // --- the home tab lists the tester's playtests.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (auto* card : app_->findChildren<RequestCard*>())
          if (card->isVisible() && QString::fromStdString(card->model().title).contains("Stellar Drift")) return true;
        return false;
      },
      kRoadWaitMs))
      << "no Stellar Drift card on the home tab";
  shot("home_playtests");

  // --- a notification from the server shows as a banner once the shell listens.
  ASSERT_NO_FATAL_FAILURE(waitForThisDeviceRegistered());
  ASSERT_TRUE(QTest::qWaitFor([&] { return socket_->call("GET", "state")["live"] == 1; }, kRoadWaitMs))
      << socket_->call("GET", "state").dump();
  socket_->call("POST", "emit",
                {{"shape", "map"},
                 {"customData", {{"type", 1}, {"id", 812}, {"gameName", "Stellar Drift"}, {"number_of_days", 1},
                                 {"session_type", "SINGLE_SESSION"}}},
                 {"title", "Stellar Drift"},
                 {"body", "A new playtest is waiting for you"},
                 {"message", "A new playtest is waiting for you"}});
  BottomNavPage* shell = visible<BottomNavPage>(app_.get(), "BottomNavPage");
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell->banner()->isShown(); }, kRoadWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell->banner()->slide()->state() == QAbstractAnimation::Stopped; },
                              kRoadWaitMs));
  ASSERT_NE(shell->banner()->actionButton(), nullptr);
  shot("banner");

  // --- its action opens the request; "Playtest Now" once its details are loaded.
  QTest::mouseClick(shell->banner()->actionButton(), Qt::LeftButton);
  PlaytestDetailsPage* details = nullptr;
  CustomButton* playtestNow = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        details = visible<PlaytestDetailsPage>(app_.get(), "PlaytestDetailsPage");
        if (!details || details->showsLoading() || bloc().state().requestId() != 812) return false;
        playtestNow = details->findChild<CustomButton*>("playtestNow");
        return playtestNow && playtestNow->isVisible();
      },
      kRoadWaitMs * 2))
      << "no \"Playtest Now\" on the notified request's details";
  shot("details");

  // Every state the uploads tab draws: the best progress each chunk's row showed.
  std::map<std::string, int> shownProgress;
  QObject::connect(&bloc(), &BlocSignals::stateChanged, details, [&] {
    for (const auto& row : uploads::rowModels(bloc().state(), false)) {
      const int p = row.progressText.chopped(row.progressText.endsWith('%') ? 1 : 0).toInt();
      shownProgress[row.path] = std::max(shownProgress[row.path], p);
    }
  });

  // --- "Playtest Now", the NDA read and accepted.
  QTest::mouseClick(playtestNow, Qt::LeftButton);
  PlaytestNdaPage* nda = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        nda = visibleAnywhere<PlaytestNdaPage>();
        return nda && nda->pdf() && nda->pdf()->pageCount() > 0;
      },
      kRoadWaitMs * 2))
      << "the NDA document did not load";
  shot("nda");
  ASSERT_NO_FATAL_FAILURE(acceptNda(nda));

  // --- the monitor and the microphone, then the recording.
  QPointer<WindowsPlaytestRequirementDialog> dialog;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        dialog = visibleAnywhere<WindowsPlaytestRequirementDialog>();
        return dialog && dialog->body() != WindowsPlaytestRequirementDialog::Body::loading;
      },
      kRoadWaitMs * 2));
  ASSERT_EQ(dialog->body(), WindowsPlaytestRequirementDialog::Body::content);
  ASSERT_FALSE(dialog->screenSources().empty());
  ASSERT_FALSE(dialog->microphones().empty());
  dialog->selectSource(dialog->screenSources().front().id);
  dialog->selectMic(dialog->microphones().front().id);
  shotScreen("monitor_and_microphone");
  QTest::mouseClick(dialog->findChild<QPushButton*>("startRecording"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder_->isRecording(); }, kRoadWaitMs * 3)) << "the recorder did not start";
  ASSERT_NE(overlayBar(), nullptr);
  shotScreen("recording");

  // --- a pause after the first chunk, from the overlay, and on again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shownProgress.empty(); }, kRoadWaitMs));
  ASSERT_NO_FATAL_FAILURE(pauseFromTheOverlay([&] { return bloc().state().isRecordingPaused; }));
  shotScreen("paused");
  ASSERT_NO_FATAL_FAILURE(resumeFromTheOverlay([&] { return !bloc().state().isRecordingPaused; }));

  // --- about ten seconds in all: four chunks shown, then the stop from the overlay's confirmation.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownProgress.size() >= 4; }, kRoadWaitMs * 2));
  ASSERT_NO_FATAL_FAILURE(stopFromTheOverlay(*recorder_, [&] { shotScreen("stop_confirmation"); }));

  // --- the uploads tab: every chunk at 100 % and submitted once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc().state().tabIndex == 1; }, kRoadWaitMs));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return shownProgress.size() >= 5 && storedChunks() == 0 && submitted().size() >= shownProgress.size(); },
      kRoadWaitMs * 6))
      << "uploads left: " << shownProgress.size() << " chunks shown, " << storedChunks() << " stored, "
      << submitted().size() << " submitted";
  const size_t chunks = shownProgress.size();
  for (const auto& [path, p] : shownProgress) EXPECT_EQ(p, 100) << path;
  const std::vector<std::string> keys = submitted();
  testing_support::expectEachChunkSubmittedOnceAndStored(
      keys, chunks, service_->count("playtest/api/request-response/submission"), "stellar_drift/ada_road/video-",
      [this](const std::string& key) { return peer_->object(cloud_.bucket, key); });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto model = uploads::uploadedModel(bloc().state());
        size_t listed = 0;
        for (const auto& g : model.groups)
          for (const auto& s : g.submissions)
            for (const auto& key : keys) listed += key.substr(key.rfind('/') + 1) == s.fileName.toStdString();
        return listed == keys.size() && details->uploadedWidget()->isVisible();
      },
      kRoadWaitMs));
  shot("uploads_submitted");

  // --- restart into the shell; logout; restart onto the login screen.
  ASSERT_NO_FATAL_FAILURE(restartOpensTheShell());
  ASSERT_NO_FATAL_FAILURE(logOutAndRestart());
}

}  // namespace
