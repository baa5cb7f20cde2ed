// The tester's whole road through the real application: an empty data folder, sign-in through
// the browser and a second start of corvena, the onboarding to the home shell, the seeded
// playtests on the home tab, a notification from the Socket.IO server as a banner, "Playtest Now"
// on the notified request (NDA, monitor and microphone), about thirty seconds of recording with
// the real recorder plug-in, paused once, the day's tasks ticked on its overlay and stopped from
// it, every chunk uploaded to the S3 peer and submitted once, the survey offered by a notification
// and answered in the survey's web window until the tester is back in the shell, then a restart
// into the shell, logout and a restart onto the login screen.
//
// Chunks are ten seconds long. Screenshots of every step go to <build>/e2e/road/ for a person to
// look at.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineView>
#include <filesystem>
#include <map>
#include <set>

#include "app/home/pages/bottom_nav_page.h"
#include "app/home/widgets/notification_banner.h"
#include "app/common/request_card.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/playtest/pages/web_view_page.h"
#include "app/playtest/playtest_details_bloc.h"
#include "app/playtest/widgets/uploads_tab.h"
#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"
#include "app_account/support/onboarding_road.h"
#include "app_playtest_widgets/support/playtest_now_steps.h"
#include "plugin/support/live_recorder.h"
#include "windows/vorla_recorder/overlay_model.h"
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
    plugin_ =
        std::make_unique<VorlaRecorderPlugin>(engine_->registrar(), *recorder_, RecorderPlatformServices::production());
    // Request 812 as a single-session playtest and survey whose day asks for 25 seconds of
    // recording, with two tasks, a survey form for its day, and a game the tester starts by hand
    // (no build to download, no game page to open). The day starts with nothing recorded.
    Json state = service_->state();
    Json requests = state["playtestRequests"];
    for (auto& r : requests)
      if (r["id"] == 812) {
        r.update({{"duration", kRequiredSeconds},
                  {"request_type", "BOTH"},
                  {"session_type", "SINGLE_SESSION"},
                  {"apk_ext_link", nullptr},
                  {"has_tasks", true}});
        r["playtest_response"]["form_id"] = {{"day1", base_ + "survey/5531/1"}};
      }
    Json graph = state["graphs"]["5531"];
    graph["day_wise"]["1"].update({{"total_length", "0"},
                                   {"total_accepted_length", "0"},
                                   {"playtest_submission_id", nullptr},
                                   {"duration", kRequiredSeconds},
                                   {"status", "Not Started"}});
    Json graphs = state["graphs"];
    graphs["5531"] = graph;
    // The first task's title takes three lines on the overlay, the second one line: the panel's
    // height tells which one it shows.
    Json tasks = state["tasks"];
    tasks["5531/1"][0]["task_title"] = "Finish the tutorial and open the map of the first region";
    tasks["5531/1"][1]["task_title"] = "Reach level 3";
    service_->setState({{"playtestRequests", requests}, {"graphs", graphs}, {"tasks", tasks}});
  }

  // As the host's shutdown: the application, then the plug-in, the platform thread, and the
  // recording last.
  void TearDown() override {
    app_.reset();
    graph_.reset();
    plugin_.reset();
    // The web window closes on the GUI thread and its page goes with the next deferred deletes;
    // a page still alive when the application ends holds its exit.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OnboardingRoad::TearDown();
    if (recorder_) recorder_->shutdown();
    recorder_.reset();
  }

  void configure(AppConfig& config) override { config.socketUrl = socketUrl_; }

  main::AppServices::Options options() override {
    main::AppServices::Options o = OnboardingRoad::options();
    o.chunkDurationMs = 10000;
    o.uploadStorage = peerUploadStorage(
        cloud_, [this]() -> SharedPrefsHelper& { return graph_->prefs(); },
        home_.filePath("protect.key").toStdString());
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

  // The seconds of video the service holds submissions for, besides the seeded one.
  int submittedSeconds() {
    int seconds = 0;
    const Json state = service_->state();
    for (const auto& s : state["submissions"]["5531"])
      if (s["id"] != 77) seconds += s["video_duration"].get<int>();
    return seconds;
  }

  // Emits a notification from the service's socket as it sends them.
  void notify(const Json& customData, const std::string& body) {
    socket_->call(
        "POST", "emit",
        {{"shape", "map"}, {"customData", customData}, {"title", "Stellar Drift"}, {"body", body}, {"message", body}});
  }

  // Waits for the shell's banner to show a notification and finish sliding in.
  BottomNavPage* bannerShown() {
    BottomNavPage* shell = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
          shell = visible<BottomNavPage>(app_.get(), "BottomNavPage");
          return shell && shell->banner()->isShown() &&
                 shell->banner()->slide()->state() == QAbstractAnimation::Stopped && shell->banner()->actionButton();
        },
        kRoadWaitMs);
    return shown ? shell : nullptr;
  }

  // Runs a script in the web window's page and returns its value.
  static QVariant inPage(QWebEngineView* view, const QString& script) {
    QVariant value;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
      value = v;
      done = true;
    });
    return QTest::qWaitFor([&] { return done; }, kRoadWaitMs) ? value : QVariant();
  }

  // The centre of the page's element `id`, where the tester clicks it.
  static QPoint centreOf(QWebEngineView* view, const QString& id) {
    const QString script = QStringLiteral(
                               "(function(){const r=document.getElementById('%1').getBoundingClientRect();"
                               "return JSON.stringify({x:r.left+r.width/2,y:r.top+r.height/2});})()")
                               .arg(id);
    const QJsonObject at = QJsonDocument::fromJson(inPage(view, script).toString().toUtf8()).object();
    return QPointF(at.value("x").toDouble(), at.value("y").toDouble()).toPoint();
  }

  template <typename W>
  static W* visibleAnywhere(const QString& name = {}) {
    for (QWidget* top : QApplication::topLevelWidgets())
      for (W* w : top->findChildren<W*>(name))
        if (w->isVisible()) return w;
    return nullptr;
  }

  static constexpr int kRequiredSeconds = 25;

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
  notify({{"type", 1},
          {"id", 812},
          {"gameName", "Stellar Drift"},
          {"number_of_days", 1},
          {"session_type", "SINGLE_SESSION"}},
         "A new playtest is waiting for you");
  BottomNavPage* shell = bannerShown();
  ASSERT_NE(shell, nullptr);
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder_->isRecording(); }, kRoadWaitMs * 3))
      << "the recorder did not start";
  // The recording's own time begins once its encoder is up, seconds later on a busy machine:
  // at the recorder's "onStart", which the application answers by opening the game.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc().state().isGameWindowOpen; }, kRoadWaitMs * 3))
      << "the recorder never told its start";
  QElapsedTimer recording;
  recording.start();
  qint64 pausedMs = 0;

  // --- the day's tasks come onto the overlay, its panel open on the first one (three lines).
  QWidget* bar = overlayBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->height() > OverlayModel::kCardBottom + 70; }, kRoadWaitMs))
      << "no task panel on the overlay";
  const int firstTaskHeight = bar->height();
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlayTaskAtRest(bar); }, kRoadWaitMs));
  shotScreen("recording_with_tasks");

  // --- both ticked on the overlay: each tick reaches the service, and the overlay moves on only
  // with the list the application reads back from it.
  const auto completed = [&](int id) {
    const Json state = service_->state();
    for (const auto& t : state["tasks"]["5531/1"])
      if (t["id"] == id) return t["is_completed"].get<bool>();
    return false;
  };
  const auto completions = [&](int id) {
    return service_->count("playtest/api/request-response/user-task-responses/" + std::to_string(id) + "/complete");
  };
  ASSERT_NO_FATAL_FAILURE(tickTheOverlaysTask(bar));
  ASSERT_TRUE(QTest::qWaitFor([&] { return completed(9001); }, kRoadWaitMs))
      << "the first task did not reach the service";
  EXPECT_FALSE(completed(9002));
  // The second task (one line) replaces it once the application has read the list back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->height() == OverlayModel::kCardBottom + 70; }, kRoadWaitMs))
      << "the overlay still shows the first task (" << bar->height() << " high, first " << firstTaskHeight << ")";
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlayTaskAtRest(bar); }, kRoadWaitMs));
  shotScreen("first_task_done");
  ASSERT_NO_FATAL_FAILURE(tickTheOverlaysTask(bar));
  ASSERT_TRUE(QTest::qWaitFor([&] { return completed(9002); }, kRoadWaitMs))
      << "the second task did not reach the service";
  // All done: the card stays, the panel closes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->height() == OverlayModel::kCardBottom; }, kRoadWaitMs))
      << bar->height();
  EXPECT_EQ(completions(9001), 1);
  EXPECT_EQ(completions(9002), 1);
  // The time of each tick goes with it.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const Json ticked = service_->state()["tasks"]["5531/1"];
  for (const auto& t : ticked) {
    const qint64 at =
        QDateTime::fromString(QString::fromStdString(t["updated_at"].get<std::string>()), Qt::ISODateWithMs)
            .toSecsSinceEpoch();
    EXPECT_LE(std::abs(now - at), 60) << t.dump();
  }
  shotScreen("tasks_done");

  // --- a pause after the first chunk, from the overlay, and on again.
  // The first chunk is ten seconds long and is finished before its upload shows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shownProgress.empty(); }, kRoadWaitMs * 3));
  QElapsedTimer pause;
  pause.start();
  ASSERT_NO_FATAL_FAILURE(pauseFromTheOverlay([&] { return bloc().state().isRecordingPaused; }));
  shotScreen("paused");
  ASSERT_NO_FATAL_FAILURE(resumeFromTheOverlay([&] { return !bloc().state().isRecordingPaused; }));
  pausedMs = pause.elapsed();

  // --- thirty seconds recorded, then the stop from the overlay's confirmation, which has no
  // open task to mention any more.
  ASSERT_TRUE(QTest::qWaitFor([&] { return recording.elapsed() - pausedMs >= 30000; }, 60000));
  ASSERT_NO_FATAL_FAILURE(stopFromTheOverlay(*recorder_, [&] {
    QWidget* confirm = topLevel("VorlaStopConfirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->height(), 300) << "the stop confirmation still counts open tasks";
    shotScreen("stop_confirmation");
  }));

  // --- the uploads tab: every chunk at 100 % and submitted once. The stop first finishes the
  // last chunk, which takes a loaded two-core machine a while.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc().state().tabIndex == 1; }, kRoadWaitMs * 3));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return shownProgress.size() >= 3 && storedChunks() == 0 && submitted().size() >= shownProgress.size(); },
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
  // The chunks hold the thirty seconds, each counted in whole seconds, and not the pause.
  const int seconds = submittedSeconds();
  EXPECT_GE(seconds, 30 - static_cast<int>(chunks)) << chunks << " chunks";
  EXPECT_LE(seconds, 33);

  // --- the service accepts the session and offers the day's survey with a notification; its
  // action opens the request, where the survey can now be taken.
  Json graphs = service_->state()["graphs"];
  graphs["5531"]["day_wise"]["1"].update({{"total_length", std::to_string(seconds)},
                                          {"total_accepted_length", std::to_string(seconds)},
                                          {"can_move_to_survey", true},
                                          {"status", "Completed"}});
  service_->setState({{"graphs", graphs}});
  notify({{"type", 10}, {"id", 812}, {"gameName", "Stellar Drift"}, {"runnung_session", 1}},
         "Your Day 1 survey is ready");
  shell = bannerShown();
  ASSERT_NE(shell, nullptr);
  shot("survey_banner");
  QTest::mouseClick(shell->banner()->actionButton(), Qt::LeftButton);
  CustomButton* takeSurvey = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        details = visible<PlaytestDetailsPage>(app_.get(), "PlaytestDetailsPage");
        if (!details || details->showsLoading() || bloc().state().requestId() != 812) return false;
        const auto& graph = bloc().state().graphResponse;
        bool accepted = false;
        if (graph && graph->dayWise)
          for (const auto& [day, data] : *graph->dayWise)
            accepted |= day == "1" && data.totalAcceptedLength == std::optional(std::to_string(seconds));
        if (!accepted) return false;
        takeSurvey = details->findChild<CustomButton*>("takeSurvey");
        return takeSurvey && takeSurvey->isVisible();
      },
      kRoadWaitMs * 2))
      << "no \"Take Survey\" on the request once its session is accepted";
  shot("survey_ready");

  // --- "Take Survey", its confirmation, and the survey in its web window.
  QTest::mouseClick(takeSurvey, Qt::LeftButton);
  CustomButton* go = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (go = visibleAnywhere<CustomButton>("go")) != nullptr; }, kRoadWaitMs))
      << "no survey confirmation";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(go->window()));
  shotScreen("survey_confirmation");
  QTest::mouseClick(go, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return visible(app_.get(), "WebViewPage") != nullptr; }, kRoadWaitMs))
      << describePages();
  QWidget* web = nullptr;
  QWebEngineView* page = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        web = topLevel("VorlaGameWebWindow");
        page = web ? web->findChild<QWebEngineView*>() : nullptr;
        return page && page->title() == "Survey, day 1" && page->focusProxy();
      },
      kRoadWaitMs * 3))
      << "the survey did not open in its web window";
  EXPECT_EQ(page->url().toString().toStdString(), base_ + "survey/5531/1");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(web));
  shotScreen("survey_window");

  // --- the tester answers in the page: five stars, a comment, "Send".
  QWidget* input = page->focusProxy();
  QTest::mouseClick(input, Qt::LeftButton, {}, centreOf(page, "rating-5"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return inPage(page, "document.getElementById('rating-5').checked").toBool(); },
                              kRoadWaitMs));
  QTest::mouseClick(input, Qt::LeftButton, {}, centreOf(page, "comment"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return inPage(page, "document.activeElement.id").toString() == "comment"; }, kRoadWaitMs));
  QTest::keyClicks(input, "Smooth controls");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return inPage(page, "document.getElementById('comment').value").toString() == "Smooth controls"; },
      kRoadWaitMs));
  QTest::mouseClick(input, Qt::LeftButton, {}, centreOf(page, "send"));
  Json survey;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        survey = service_->state()["surveys"]["5531/1"];
        return survey.is_object();
      },
      kRoadWaitMs))
      << "the survey did not reach the service";
  EXPECT_EQ(survey["answers"], (Json{{"rating", "5"}, {"comment", "Smooth controls"}}));

  // --- the service announces the submission: the window closes and the tester is back in the
  // shell, on the request's details.
  notify({{"type", web_view::kSurveySubmittedType}, {"id", 812}}, web_view::kSurveySubmittedBody);
  ASSERT_TRUE(QTest::qWaitFor([&] { return topLevel("VorlaGameWebWindow") == nullptr; }, kRoadWaitMs))
      << "the survey window stayed open";
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const PageRoute* route = graph_->services().navigator().currentRoute();
        return onlyPage("BottomNavPage") && route && route->arguments().value("routeFrom").toString() == "Survey";
      },
      kRoadWaitMs))
      << describePages();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        details = visible<PlaytestDetailsPage>(app_.get(), "PlaytestDetailsPage");
        return details && !details->showsLoading() && bloc().state().requestId() == 812;
      },
      kRoadWaitMs));
  EXPECT_EQ(service_->state()["surveys"].size(), 1u);
  shot("survey_submitted_home");

  // --- restart into the shell; logout; restart onto the login screen.
  ASSERT_NO_FATAL_FAILURE(restartOpensTheShell());
  ASSERT_NO_FATAL_FAILURE(logOutAndRestart());
}

}  // namespace
