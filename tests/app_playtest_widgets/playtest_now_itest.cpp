// "Playtest Now" through the real screens (support/playtest_now_app.h). The NDA page reads the
// service's own document; the whole road ends with every recorded chunk in the S3 peer and
// submitted once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <map>
#include <set>

#include "app/common/form_controls.h"
#include "app/config/constants.h"
#include "app/data/graphql/graphql_service.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/playtest/pages/playtest_nda_page.h"
#include "app/playtest/playtest_details_bloc.h"
#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"
#include "app/data/graphql/graphql_service.h"
#include "app/data/remote/http_client.h"
#include "app/services/cloud/cognito_credentials_provider.h"
#include "app/services/upload/cloud_upload_storage.h"
#include "app_cloud/support/s3_peer.h"
#include "app_graph.h"
#include "app_playtest_widgets/support/live_host.h"
#include "app_playtest_widgets/support/playtest_now_app.h"
#include "app_playtest_widgets/support/playtest_now_steps.h"
#include "app_remote/support/fake_service.h"
#include "platform/paths/paths.h"
#include "platform/protect/data_protector.h"
#include "qcoro_wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeService;
using testing_support::Json;
using testing_support::PlaytestNow;
using testing_support::PlaytestNowRecording;
using testing_support::pumpUntil;

namespace {

constexpr int64_t kResponseId = 5531;

TEST_F(PlaytestNow, TheNdaPageReadsTheServicesDocumentAndStoresOnlyWhatTheServiceTook) {
  build();
  std::vector<QVariant> results;
  navigator().pushNamedAndRemoveAll("LoginPage");
  navigator().pushNamed(
      "PlaytestNdaPage",
      QVariantMap{{"responseId", "5531"}, {"reqId", 812}, {"isMock", false}, {"title", "Stellar Drift"}},
      [&](const QVariant& r) { results.push_back(r); });
  PlaytestNdaPage* page = ndaPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->pdf()->pageCount(), 3);
  EXPECT_FALSE(page->agreement()->isEnabled());

  // The service refuses the first approval: nothing is stored and the tester stays.
  service_->rules(Json::array({{{"path", "playtest/api/request/nda/approve"}, {"status", 500}}}));
  accept(page);
  ASSERT_TRUE(pumpUntil([&] { return service_->count("playtest/api/request/nda/approve") == 1; }, 10s));
  ASSERT_TRUE(pumpUntil([&] { return !page->errorText().isEmpty(); }, 10s));
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(testing_support::waitFor(prefs().isNdaSigned("5531")).value_or(false));

  QTest::mouseClick(page->acceptButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !results.empty(); }, 10s));
  EXPECT_EQ(results[0].toString(), "accepted");
  const Json approval = service_->state()["ndaApproval"];
  EXPECT_EQ(approval["response_id"], kResponseId);
  EXPECT_EQ(approval["nda_approved_id"], 15);
  EXPECT_TRUE(testing_support::waitFor(prefs().isNdaSigned("5531")).value_or(false));

  // The service keeps the approval on the response: loading the playtest again (which sets the
  // stored flag from the response) keeps it signed.
  navigator().pushNamedAndRemoveAll("PlaytestDetails", QVariantMap{{"requestId", "812"}, {"routeFrom", "Playtests"}});
  auto* details = qobject_cast<PlaytestDetailsPage*>(navigator().currentPage());
  ASSERT_NE(details, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !details->showsLoading(); }, 30s));
  ASSERT_TRUE(
      pumpUntil([&] { return service_->count("playtest/api/request/v1/get-assigned-playtest-by-id/812") >= 1; }, 10s));
  EXPECT_TRUE(testing_support::waitFor(prefs().isNdaSigned("5531")).value_or(false));
}

// Names come from the service and may look like HTML. A label that rendered them would load
// what an <img> names on the GUI thread (a FIFO there freezes the window for good): each name
// must show as the characters it holds, and the file it names must never be opened.
TEST_F(PlaytestNow, ServiceNamesThatLookLikeHtmlShowAsWrittenAndOpenNothing) {
  const std::string picture = home_.path().toStdString() + "/planted.png";
  ASSERT_TRUE(std::filesystem::copy_file(VORLA_SOURCE_DIR "/assets/images/default_game.png", picture));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, picture.c_str(), IN_OPEN), 0);

  const std::string project = "<img src=\"" + picture + "\"> Project";
  const std::string game = "<b>Bold</b><img src=\"file://" + picture + "\">";
  build();
  Json requests = service_->state()["playtestRequests"];
  for (auto& r : requests)
    if (r["id"] == 812) {
      r["project_name"] = project;
      r["game"]["name"] = game;
    }
  service_->setState({{"playtestRequests", requests}});

  navigator().pushNamedAndRemoveAll("PlaytestDetails", QVariantMap{{"requestId", "812"}, {"routeFrom", "Playtests"}});
  auto* details = qobject_cast<PlaytestDetailsPage*>(navigator().currentPage());
  ASSERT_NE(details, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !details->showsLoading(); }, 30s));
  auto shownLabel = [&](const std::string& name) -> QLabel* {
    for (QLabel* l : details->findChildren<QLabel*>())
      if (l->isVisible() && l->text() == QString::fromStdString(name)) return l;
    return nullptr;
  };
  // The page builds its content again as its later answers come in; a rebuilt label shows on
  // the next turn of the event loop.
  pumpUntil([&] { return shownLabel(project) && shownLabel(game); }, 10s);
  root_->grab();  // laid out and painted, as the tester sees it

  for (const std::string& name : {project, game}) {
    SCOPED_TRACE(name);
    QLabel* shown = shownLabel(name);
    ASSERT_NE(shown, nullptr) << "the name is not shown";
    // Not rendered as HTML, which would show "Bold" and a picture instead of the markup.
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
  }
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "the file named in a name was opened";
  ::close(watch);
}

TEST_F(PlaytestNowRecording, ARecordingStartedFromTheDetailsScreenEndsAsSubmittedUploads) {
  PlaytestDetailsPage* details = nullptr;
  CustomButton* playtestNow = nullptr;
  openDetails(details, playtestNow, true);
  if (HasFatalFailure()) return;

  // Every state the uploads tab draws: the best progress each chunk's row showed.
  std::map<std::string, int> shownProgress;
  QObject::connect(&bloc(), &BlocSignals::stateChanged, details, [&] {
    for (const auto& row : uploads::rowModels(bloc().state(), false)) {
      const int p = row.progressText.chopped(row.progressText.endsWith('%') ? 1 : 0).toInt();
      shownProgress[row.path] = std::max(shownProgress[row.path], p);
    }
  });

  startThroughTheScreens(details, playtestNow);
  if (HasFatalFailure()) return;
  EXPECT_EQ(service_->count("playtest/api/user/set-timezone"), 1);
  EXPECT_EQ(service_->requests("playtest/api/user/set-timezone")[0]["body"]["response_id"], "5531");

  // Two chunks of three seconds are in the uploads list: about eight seconds with the last one.
  // The day's tasks are left open: the stop confirmation counts them and stops all the same.
  ASSERT_TRUE(pumpUntil([&] { return shownProgress.size() >= 2; }, 60s));
  stopFromTheOverlay([&] {
    QWidget* confirm = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "VorlaStopConfirm" && top->isVisible()) confirm = top;
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->height(), 400) << "the stop confirmation does not count the open tasks";
  });
  if (HasFatalFailure()) return;

  // The final chunk switches to the uploads tab; every chunk goes up and is submitted.
  auto submitted = [&] {
    std::vector<std::string> keys;
    const Json state = service_->state();
    for (const auto& s : state["submissions"]["5531"])
      if (s["id"] != 77) keys.push_back(s["video_stub"].get<std::string>());
    return keys;
  };
  ASSERT_TRUE(pumpUntil([&] { return bloc().state().tabIndex == 1; }, 30s));
  // Two full chunks and the last, short one.
  ASSERT_TRUE(pumpUntil(
      [&] { return shownProgress.size() >= 3 && storedChunks() == 0 && submitted().size() >= shownProgress.size(); },
      120s))
      << "uploads left: " << shownProgress.size() << " chunks shown, " << storedChunks() << " stored, "
      << submitted().size() << " submitted";
  const size_t chunks = shownProgress.size();
  for (const auto& [path, p] : shownProgress) EXPECT_EQ(p, 100) << path;

  // The service holds one submission per chunk, and the S3 peer each chunk's object.
  const std::vector<std::string> keys = submitted();
  testing_support::expectEachChunkSubmittedOnceAndStored(
      keys, chunks, service_->count("playtest/api/request-response/submission"), "stellar_drift/ada_plays/video-",
      [this](const std::string& key) { return peer_->object(cloud_.bucket, key); });
  if (HasFatalFailure()) return;

  // The uploads tab lists every submitted chunk.
  ASSERT_TRUE(pumpUntil(
      [&] {
        const auto model = uploads::uploadedModel(bloc().state());
        size_t listed = 0;
        for (const auto& g : model.groups)
          for (const auto& s : g.submissions)
            for (const auto& key : keys) listed += key.substr(key.rfind('/') + 1) == s.fileName.toStdString();
        return listed == keys.size() && details->uploadedWidget()->isVisible();
      },
      30s));
}

// Two chunks an earlier run left stored, resumed against the S3 peer and the fake service while the
// details page shows its uploads tab: each row says what its chunk does as it does it (the second
// waits its turn while the first goes up, then goes up itself) and leaves once the service took
// its chunk.
TEST_F(PlaytestNowRecording, EachUploadRowFollowsItsChunkFromWaitingToGone) {
  PlaytestDetailsPage* details = nullptr;
  CustomButton* playtestNow = nullptr;
  openDetails(details, playtestNow);
  if (HasFatalFailure()) return;
  const fs::path folder = fs::path(platform::recordingsDir()) / "earlier-run" / "upload_queue";
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    const std::string name = "video-rows-" + std::to_string(i) + ".mp4";
    const std::string path = (folder / name).string();
    QProcess ffmpeg;
    ffmpeg.start("/usr/bin/ffmpeg",
                 {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=10",
                  "-pix_fmt", "yuv420p", QString::fromStdString(path)});
    // Until it ends: on a busy machine even this small file can take longer than half a minute.
    ASSERT_TRUE(ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    testing_support::waitFor(prefs().saveUpload("812", {{"path", path},
                                                        {"uniqueId", "stellar_drift/ada_plays/" + name},
                                                        {"duration", "00:00:02"},
                                                        {"startedAt", 1796119000 + i},
                                                        {"recordStartAt", 1796119000 + i},
                                                        {"responseId", kResponseId},
                                                        {"requestId", "812"},
                                                        {"progress", "0%"}}));
    names.push_back(name);
  }
  // The peer answers the first object a while late, so the second is seen waiting.
  peer_->fault({{"bucket", cloud_.bucket}, {"kind", "delay"}, {"delayMs", 1500}, {"times", 1}});

  CustomTabScreens* tabs = details->tabs();
  QTest::mouseClick(tabs->strip(), Qt::LeftButton, {}, tabs->tabRect(1).center());
  ASSERT_TRUE(pumpUntil([&] { return bloc().state().tabIndex == 1; }, 10s));

  // What each row's status line says, one entry per change, read off the real rows.
  std::map<QString, QStringList> said;
  auto look = [&] {
    for (QLabel* status : details->uploadingUi()->findChildren<QLabel*>("uploadStatus")) {
      for (QLabel* l : status->parentWidget()->findChildren<QLabel*>()) {
        if (!l->text().startsWith("video-rows-")) continue;
        QStringList& seen = said[l->text()];
        if (seen.isEmpty() || seen.back() != status->text()) seen.push_back(status->text());
      }
    }
  };
  QObject::connect(&bloc(), &BlocSignals::stateChanged, details, look);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, details, look);
  poll.start(5);
  testing_support::waitFor(graph_->services().uploads().resumePendingUploads());
  ASSERT_TRUE(pumpUntil(
      [&] {
        return service_->count("playtest/api/request-response/submission") >= 2 &&
               details->uploadingUi()->findChildren<QLabel*>("uploadStatus").isEmpty();
      },
      60s))
      << "rows left: " << details->uploadingUi()->findChildren<QLabel*>("uploadStatus").size();
  poll.stop();

  const QString uploading = "Your playtest video is uploading...";
  const QString waiting = "Waiting to upload...";
  ASSERT_EQ(said.size(), 2u);
  const QStringList first = said[QString::fromStdString(names[0])];
  const QStringList second = said[QString::fromStdString(names[1])];
  EXPECT_EQ(first.back(), uploading) << first.join(" | ").toStdString();
  EXPECT_FALSE(first.contains("Upload failed")) << first.join(" | ").toStdString();
  ASSERT_GE(second.size(), 2) << second.join(" | ").toStdString();
  EXPECT_EQ(second[second.size() - 2], waiting) << second.join(" | ").toStdString();
  EXPECT_EQ(second.back(), uploading) << second.join(" | ").toStdString();
  for (const std::string& name : names) {
    EXPECT_TRUE(peer_->object(cloud_.bucket, "stellar_drift/ada_plays/" + name).has_value()) << name;
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  }
}

// The road's recording part for the kill test (kill_road_itest.cpp), which runs this binary as a
// child in a home and tenant of its own and kills it at a moment of its choice. Each step is
// announced on stdout as "road <step> <steady ms>" so the killer can aim; after the last
// submission the process waits to be killed.
TEST_F(PlaytestNowRecording, DriveTheRoadUntilKilled) {
  const char* recordFor = std::getenv("VORLA_ROAD_RECORD_MS");
  if (!std::getenv("VORLA_ROAD_DRIVE") || !recordFor) GTEST_SKIP() << "driven by the kill test only";
  const auto recordMs = std::chrono::milliseconds(std::atoll(recordFor));
  auto mark = [](const std::string& step) {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::printf("road %s %lld\n", step.c_str(), static_cast<long long>(now.count()));
    std::fflush(stdout);
  };
  PlaytestDetailsPage* details = nullptr;
  CustomButton* playtestNow = nullptr;
  openDetails(details, playtestNow);
  if (HasFatalFailure()) return;

  std::set<std::string> uploading;
  QObject::connect(&graph_->services().uploads(), &UploadService::progressStream, details,
                   [&](const UploadProgressUpdate& u) {
                     if (u.submitSucceeded)
                       mark("submitted");
                     else if (uploading.insert(u.path).second)
                       mark("uploading");
                   });
  size_t chunksSeen = 0;
  QObject::connect(&bloc(), &BlocSignals::stateChanged, details, [&] {
    if (storedChunks() > chunksSeen) mark("chunk");
    chunksSeen = storedChunks();
  });

  startThroughTheScreens(details, playtestNow, [&] { mark("starting"); });
  if (HasFatalFailure()) return;
  mark("recording");
  const auto started = std::chrono::steady_clock::now();
  pumpUntil([&] { return std::chrono::steady_clock::now() - started >= recordMs; }, recordMs + 5s);
  stopFromTheOverlay([&] { mark("stopping"); });
  if (HasFatalFailure()) return;
  mark("stopped");
  ASSERT_TRUE(pumpUntil([&] { return storedChunks() == 0 && bloc().state().tabIndex == 1; }, 120s));
  mark("done");
  pumpUntil([] { return false; }, 600s);
}

}  // namespace
