// Every request the fake service lists, walked through the real application in one run, as the
// tester reaches each one: its details open with the service's graph and submissions (none of
// them sends the tester back home); the survey and the screener offer "Take Survey" and no
// recording; one request of each kind that records goes through its NDA (the document read to
// its last page), the requirement dialog, a recording of one three-second chunk with the real
// recorder, its upload to the S3 peer and its submission, and its details then show the graph
// the service changed with that submission. Where the service has no NDA document, the NDA page
// opens and accepts nothing by itself. First, a request the service does not have is reported
// and leads home once; at the end a submitted survey reaches the application over the
// notification socket, as the service sends it.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <map>
#include <set>

#include "app/common/request_card.h"
#include "app/model/notification_model.h"
#include "app/playtest/pages/playtest_nda_page.h"
#include "app/routes/navigator.h"
#include "app/services/socket/socket_service.h"
#include "app/services/upload/upload_service.h"
#include "app/utils/toast_overlay.h"
#include "app_playtest_widgets/support/playtest_now_app.h"

namespace {

using testing_support::Json;
using testing_support::pumpUntil;
using namespace std::chrono_literals;

// Stands in for the desktop's browser, which a concept test's deck opens in.
class Browser : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

// The seconds of the graph's ongoing day that the service accepted.
int64_t acceptedToday(const PlaytestDetailsState& s) {
  if (!s.graphResponse || !s.graphResponse->dayWise) return -1;
  const std::string day = std::to_string(s.graphResponse->ongoingDay.value_or(1));
  for (const auto& [key, data] : *s.graphResponse->dayWise)
    if (key == day) return std::stoll(data.totalAcceptedLength.value_or("0"));
  return -1;
}

class EveryRequest : public testing_support::PlaytestNowRecording {
 protected:
  void SetUp() override {
    PlaytestNowRecording::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The requests as the service seeds them (the fixture made one of them a plain playtest).
    service_->reset();
    QDesktopServices::setUrlHandler("http", &browser_, "open");
    QDesktopServices::setUrlHandler("https", &browser_, "open");
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    PlaytestNowRecording::TearDown();
  }

  // Opens the request's details and waits until they show it with its graph and submissions.
  PlaytestDetailsPage* open(int64_t id) {
    navigator().pushNamedAndRemoveAll("PlaytestDetails",
                                      QVariantMap{{"requestId", QString::number(id)}, {"routeFrom", "Playtests"}});
    PlaytestDetailsPage* details = nullptr;
    const bool shown = pumpUntil(
        [&] {
          details = qobject_cast<PlaytestDetailsPage*>(navigator().currentPage());
          const auto& s = bloc().state();
          return details && !details->showsLoading() && s.requestId() == id && s.result == Result::success &&
                 s.graphResponse && s.uploadResponse;
        },
        30s);
    const auto& s = bloc().state();
    EXPECT_TRUE(shown) << "request " << id << " did not open with its graph; pages: " << describePages()
                       << "; state: request " << s.requestId().value_or(-1) << ", result " << static_cast<int>(s.result)
                       << ", graph " << s.graphResponse.has_value() << ", submissions " << s.uploadResponse.has_value()
                       << ", page loading " << (details && details->showsLoading());
    return shown ? details : nullptr;
  }

  std::string describePages() {
    std::string out;
    for (const auto& p : navigator().pages()) out += p + " ";
    return out;
  }

  static QPushButton* scrollShortcut(QWidget* page) {
    for (QPushButton* b : page->findChildren<QPushButton*>())
      if (b->isVisible() && b->text().contains("Scroll to the bottom to accept")) return b;
    return nullptr;
  }

  // "Playtest Now", the NDA, the requirement dialog, one finished chunk and the stop; then the
  // chunk uploaded and submitted and the reloaded graph counting it.
  void recordOneChunk(const Json& request, PlaytestDetailsPage* details) {
    const int64_t id = request["id"];
    const std::string responseId = std::to_string(request["responseId"].get<int64_t>());
    const int64_t before = acceptedToday(bloc().state());
    const size_t submissionsBefore = service_->state()["submissions"][responseId].size();
    auto* playtestNow = details->findChild<CustomButton*>("playtestNow");
    ASSERT_TRUE(playtestNow && playtestNow->isVisible()) << "no \"Playtest Now\" on request " << id;
    QTest::mouseClick(playtestNow, Qt::LeftButton);

    PlaytestNdaPage* nda = ndaPage();
    ASSERT_NE(nda, nullptr);
    accept(nda);
    if (HasFatalFailure()) return;

    QPointer<WindowsPlaytestRequirementDialog> dialog;
    ASSERT_TRUE(pumpUntil(
        [&] {
          dialog = nullptr;
          for (auto* d : root_->findChildren<WindowsPlaytestRequirementDialog*>())
            if (d->isVisible()) dialog = d;
          return dialog && dialog->body() == WindowsPlaytestRequirementDialog::Body::content;
        },
        30s))
        << "no requirement dialog for request " << id;
    ASSERT_FALSE(dialog->screenSources().empty());
    ASSERT_FALSE(dialog->microphones().empty());
    dialog->selectSource(dialog->screenSources().front().id);
    dialog->selectMic(dialog->microphones().front().id);
    QTest::mouseClick(dialog->findChild<QPushButton*>("startRecording"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return host_->recorder().isRecording(); }, 60s)) << "request " << id;
    // One chunk finished and handed to the uploads, then the stop.
    ASSERT_TRUE(pumpUntil(
        [&] {
          return !service_->state()["submissions"][responseId].empty() &&
                 service_->state()["submissions"][responseId].size() > submissionsBefore;
        },
        60s))
        << "no chunk of request " << id << " was submitted while it recorded";
    stopFromTheOverlay();
    if (HasFatalFailure()) return;

    // Every chunk, the last one included, uploaded and submitted (a submitted chunk leaves the
    // disk), and the details reloaded with the graph that counts them.
    ASSERT_TRUE(pumpUntil(
        [&] {
          UploadService& uploads = graph_->services().uploads();
          return chunksOnDisk() == 0 && !uploads.isProcessing() && uploads.queuedCount() == 0 && storedChunks(id) == 0;
        },
        60s))
        << "request " << id << " kept chunks";
    const Json submissions = service_->state()["submissions"][responseId];
    int64_t submitted = 0;
    for (const auto& s : submissions) submitted += s["video_duration"].get<int64_t>();
    ASSERT_TRUE(pumpUntil(
        [&] {
          const auto& s = bloc().state();
          return s.requestId() == id && acceptedToday(s) > std::max<int64_t>(before, 0);
        },
        30s))
        << "the graph of request " << id << " did not follow the submission (before " << before << ")";
    const Json graph = service_->state()["graphs"][responseId];
    EXPECT_GT(submitted, 0);
    EXPECT_EQ(graph["day_wise"].size(), bloc().state().graphResponse->dayWise->size());
  }

  // The chunks of every recording still on the disk.
  size_t chunksOnDisk() {
    size_t n = 0;
    const std::filesystem::path folder = homePath_ + "/data/vorla/recordings";
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(folder)) n += f.path().extension() == ".mp4";
    return n;
  }

  // "Playtest Now" on a request whose NDA the service has no document for: the NDA page opens
  // and accepts nothing by itself; back on the details, nothing was approved or recorded.
  void ndaWithoutDocument(int64_t id, PlaytestDetailsPage* details) {
    auto* playtestNow = details->findChild<CustomButton*>("playtestNow");
    ASSERT_TRUE(playtestNow && playtestNow->isVisible()) << "no \"Playtest Now\" on request " << id;
    QTest::mouseClick(playtestNow, Qt::LeftButton);
    PlaytestNdaPage* nda = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
          nda = qobject_cast<PlaytestNdaPage*>(navigator().currentPage());
          return nda && nda->bloc().state().result != PlaytestNdaState::Result::loading;
        },
        30s))
        << "the NDA page without a document did not settle";
    // Nothing is accepted for the tester: the box and the button wait for the tester.
    EXPECT_FALSE(nda->agreed());
    EXPECT_FALSE(nda->acceptButton()->isEnabled());
    ASSERT_TRUE(navigator().pop());
    ASSERT_TRUE(pumpUntil([&] { return navigator().currentPage() == details; }, 10s));
    EXPECT_EQ(service_->count("playtest/api/request/nda/approve"), approvals_);
    EXPECT_FALSE(host_->recorder().isRecording());
  }

  size_t storedChunks(int64_t id) {
    const auto& all = bloc().state().allUploads;
    const std::string key = std::to_string(id);
    return all && all->contains(key) ? (*all)[key].size() : size_t{0};
  }

  Browser browser_;
  int approvals_ = 0;  // NDA approvals the walk made so far
};

TEST_F(EveryRequest, EachRequestOpensAndEachPlaytestTypeRecordsToItsGraph) {
  const Json listed = service_->call("GET", "list")["requests"];
  ASSERT_TRUE(listed.is_array());
  std::set<std::string> kinds, ndas;
  for (const auto& r : listed) {
    kinds.insert(r["kind"]);
    ndas.insert(r["nda"]);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"playtest", "multi-day", "multi-session", "concept test", "survey",
                                          "screener", "mock"}));
  EXPECT_TRUE(ndas.count("document") && ndas.count("without document"));

  // The walk's own arrangement of the service: every playtest may be played now, its game is
  // started by hand (no web game, no build to download) and it has no tasks; the multi-session
  // playtest's break is over.
  Json state = service_->state();
  for (const char* list : {"playtestRequests", "screeners"})
    for (auto& r : state[list]) {
      if (r["availability_status"] == "upcoming") r["availability_status"] = "active";
      r.update({{"apk_ext_link", nullptr}, {"apk_path", nullptr}, {"has_tasks", false}});
    }
  state["mockRequest"].update({{"apk_ext_link", nullptr}, {"has_tasks", false}});
  Json graphs = state["graphs"];
  graphs["6120"]["day_wise"]["1"]["criteria_met_at"] = graphs["6120"]["current_time_in_utc"].get<int64_t>() - 7200;
  service_->setState({{"playtestRequests", state["playtestRequests"]},
                      {"screeners", state["screeners"]},
                      {"mockRequest", state["mockRequest"]},
                      {"graphs", graphs}});

  // A notification about a request the service does not have: the tester is told, lands on
  // the home tab, and its lists load once.
  service_->call("DELETE", "requests");
  std::vector<QString> toasts;
  ToastOverlay* overlay = ToastOverlay::of(root_.get());
  QObject::connect(overlay, &ToastOverlay::toastShown, overlay,
                   [&](ToastKind, const QString& text) { toasts.push_back(text); });
  navigator().pushNamedAndRemoveAll(
      "HomePage", QVariantMap{{"requestId", 9999}, {"routeFrom", "Notification"}, {"initialTabIndex", 5}});
  // The home tab has drawn the cards of its lists.
  const auto homeShown = [&] {
    for (QWidget* w : root_->findChildren<QWidget*>())
      if (QByteArray(w->metaObject()->className()) == "HomePage" && w->isVisible())
        for (RequestCard* card : w->findChildren<RequestCard*>())
          if (card->isVisible()) return true;
    return false;
  };
  ASSERT_TRUE(pumpUntil([&] { return !toasts.empty() && homeShown(); }, 30s))
      << "the missing request did not lead home; pages: " << describePages();
  EXPECT_EQ(toasts, std::vector<QString>{PlaytestDetailsBloc::kCannotOpenMessage});
  EXPECT_EQ(service_->count("playtest/api/request/v1/get-assigned-playtest-by-id/9999"), 1);
  EXPECT_EQ(service_->count("playtest/api/request/v1/get-assigned-playtests"), 1);
  EXPECT_EQ(service_->count("playtest/api/user/v1/home-page-data"), 1);

  std::set<std::string> recorded;
  for (const auto& request : listed) {
    const int64_t id = request["id"];
    const std::string kind = request["kind"];
    SCOPED_TRACE("request " + std::to_string(id) + " (" + kind + ")");
    PlaytestDetailsPage* details = open(id);
    ASSERT_NE(details, nullptr);
    auto* playtestNow = details->findChild<CustomButton*>("playtestNow");
    auto* takeSurvey = details->findChild<CustomButton*>("takeSurvey");
    if (kind == "survey" || kind == "screener") {
      EXPECT_TRUE(takeSurvey && takeSurvey->isVisible());
      EXPECT_FALSE(playtestNow && playtestNow->isVisible());
      continue;
    }
    if (request["nda"] == "without document") {
      ASSERT_NO_FATAL_FAILURE(ndaWithoutDocument(id, details));
      continue;
    }
    if (request["availability"] == "past" || recorded.count(kind)) continue;
    ASSERT_NO_FATAL_FAILURE(recordOneChunk(request, details));
    ++approvals_;
    recorded.insert(kind);
  }
  EXPECT_EQ(recorded, (std::set<std::string>{"playtest", "multi-day", "multi-session", "concept test", "mock"}));
  // The concept test's deck opened in the browser as its recording began.
  ASSERT_FALSE(browser_.opened.empty());
  EXPECT_TRUE(browser_.opened.front().path().endsWith("/concept/1024"))
      << browser_.opened.front().toString().toStdString();

  // A survey sent from its web page: the service tells the application over its socket.
  const char* socketUrl = std::getenv("VORLA_SOCKET_URL");
  if (!socketUrl) GTEST_SKIP() << "needs the test bed's Socket.IO server";
  auto config = std::make_shared<AppConfig>(*Constants::config);
  config->socketUrl = std::string(socketUrl) + "t/" + tenant_ + "/";
  Constants::config = config;
  SocketService* socket = graph_->services().socket();
  ASSERT_NE(socket, nullptr);
  std::vector<NotificationData> heard;
  QObject::connect(socket, &SocketService::notificationStream, socket,
                   [&](const NotificationData& n) { heard.push_back(n); });
  // The shell connected it to the service's own address; now to the bed's Socket.IO server.
  socket->disconnect();
  testing_support::waitFor(socket->connect());
  ASSERT_TRUE(pumpUntil(
      [&] {
        return testing_support::ControlClient(std::string(socketUrl) + "t/" + tenant_ + "/")
                   .call("GET", "state")["live"] == 1;
      },
      10s))
      << "the socket did not connect";
  QNetworkAccessManager network;
  QNetworkRequest form(QUrl(QString::fromStdString(base_ + "survey/8420/1")));
  form.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  std::unique_ptr<QNetworkReply> sent(network.post(form, QByteArray("rating=4&comment=Cosy")));
  ASSERT_TRUE(pumpUntil([&] { return sent->isFinished(); }, 10s));
  ASSERT_TRUE(pumpUntil([&] { return !heard.empty(); }, 10s)) << "no notification of the submitted survey";
  EXPECT_EQ(heard.front().body, "survey_submitted");
  EXPECT_EQ(heard.front().customData.type, 13);
  EXPECT_EQ(heard.front().customData.id, 1031);
  socket->disconnect();
}

}  // namespace

#include "every_request_itest.moc"
