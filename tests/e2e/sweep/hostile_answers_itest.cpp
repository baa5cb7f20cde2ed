// Every request the fake service answers, answered in hostile forms, with the real application
// on the test bed's display. A tour of the pages, and of the steps a tester takes on them that
// send something, first finds which pages ask for what (a test fails naming any request of the
// service the tour does not reach, but for the few no page asks); then, for each request and each
// form, the service answers that request in the form and pages that ask for it open again, while
// the GUI thread is watched (its longest stall and its own CPU time) and the process's memory is
// sampled. The application must live through every row and keep its memory within the form's
// bound; the stall and CPU of each row are printed (the goal is under 100 ms each;
// bench/hostile_answers_bench.sh collects them).
//
// Forms of an answer (the service makes them from what it would have answered):
//   lists   every list not inside another list repeats its entries up to 3 000
//   texts   every text as long as the answer's bound (4 MiB) leaves room for, up to 4 MB each; a
//           picture, document or file as long as the bound, its own bytes followed by filler
// and of the requests that hand a document (kDocumentRequests), each in place of the document:
//   inflating    a PDF of a few megabytes whose one page inflates to 2 GiB
//   100k pages   a PDF of 100 000 pages
// where the page that shows the document must tell, in its words, that it is too large.
// and of the notification socket, on the signed-in shell:
//   socket at the bound   messages just under the socket's message bound, back to back
//   socket 500 a second   small notifications at 500 a second for three seconds
//
// The tour, the rows and the figures go to stdout.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSslConfiguration>
#include <QTest>
#include <QUrlQuery>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

#include "app/account/signup_page.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/data/graphql/graphql_service.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/home/home_feature.h"
#include "app/home/shell_model.h"
#include "app/main/my_app.h"
#include "app/main/update_popup_dialog.h"
#include "app/main/update_scheduler.h"
#include "app/playtest/playtest_nda_bloc.h"
#include "app/services/windows_game_service.h"
#include "app/services/windows_update_service.h"
#include "app/playtest/pages/playtest_nda_page.h"
#include "app/routes/navigator.h"
#include "app/services/deep_link_handler.h"
#include "app/services/segment_windows_client.h"
#include "app/services/socket/socket_io_client.h"
#include "app_remote/support/fake_service.h"
#include "bench/gui_stall.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/method_result.h"
#include "platform/pdf/pdf_view.h"
#include "tests/hostile_pdf.h"

using testing_support::Json;
using testing_support::pumpUntil;

namespace {

// What a row may take beyond what the process held before it: far above what a sound page
// needs, far below what an answer built whole a thousand times over takes.
constexpr double kGrowthBoundMb = 1024;

// Requests no page of the application asks with an answer it reads, each with why: the test
// fails on any other request of the service that the tour does not reach, and on any of these
// that it does reach (then it belongs in the sweep).
struct Unasked {
  const char* request;
  const char* why;
};
constexpr Unasked kUnasked[] = {
    // The browser's pages of the sign-in: the application gets only the link they lead to.
    {"GET o/oauth2/auth", "the browser's"},
    {"GET open-the-app", "the browser's"},
    // Web pages: the host's web window or the desktop browser shows them; the application only
    // asks for the window.
    {"GET survey/:responseId/:day", "a web window's"},
    {"POST survey/:responseId/:day", "a web window's"},
    {"GET policies/playtester-privacy", "a web window's"},
    {"GET freshWidget", "a web window's"},
    {"POST freshWidget", "a web window's"},
    {"GET play/:id", "a web window's"},
    {"GET concept/:id", "the desktop browser's"},
    // The connectivity probe reads only the status of an empty answer.
    {"GET generate_204", "no body"},
    // Installing an update ends the application's run: the installer is fetched once the tester
    // agrees, and taken only whole and matching the manifest's SHA-512.
    {"GET update/installer/:name", "ends the run"},
    // Sent by the upload queue for a recorded chunk and by the recorder's last chunk, not by a
    // page: a recording's road drives them (the recording and upload tests).
    {"POST playtest/api/request-response/submission", "a recording's"},
    {"POST playtest/api/request-response/schedule/video-upload-failure", "a recording's"},
    // The repository can deactivate a push token, but nothing in the application calls it.
    {"PATCH api/push-notification/token/deactivate", "never sent"},
};

// The requests that hand a document the application shows (the NDA's PDF). The sweep fails when
// the tour does not reach one of them.
constexpr const char* kDocumentRequests[] = {"GET nda/:name"};

// A document that costs a viewer far more than its size, in place of the one the service hands.
struct DocumentForm {
  const char* form;
  QByteArray (*pdf)();
};

// The file is sent as text by the service: the page's deflated zeros go hex-encoded (a filter
// every PDF reader takes before the inflating one), which doubles a file of about 2 MB.
QByteArray inflatingPdf() {
  const QByteArray hex = testing_support::detail::deflatedZeros(2048).toHex() + ">";
  return testing_support::detail::pdfFromObjects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R >>",
       "<< /Length " + QByteArray::number(hex.size()) + " /Filter [/ASCIIHexDecode /FlateDecode] >>\nstream\n" + hex +
           "\nendstream"});
}

// Every page draws the same stream and takes its size from the page tree: about 10 MB in all.
QByteArray hundredThousandPagePdf() {
  constexpr int kPages = 100000;
  std::vector<QByteArray> objects;
  objects.reserve(kPages + 3);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  QByteArray kids;
  for (int i = 0; i < kPages; ++i) kids += QByteArray::number(4 + i) + " 0 R ";
  objects.push_back("<< /Type /Pages /MediaBox [0 0 200 300] /Kids [" + kids + "] /Count " +
                    QByteArray::number(kPages) + " >>");
  objects.push_back(testing_support::detail::stream("0 0 1 rg 10 190 100 100 re f", false));
  for (int i = 0; i < kPages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
  return testing_support::detail::pdfFromObjects(objects);
}

constexpr DocumentForm kDocumentForms[] = {{"inflating", inflatingPdf}, {"100k pages", hundredThousandPagePdf}};
// The form that answers the document requests with each of kDocumentForms.
constexpr const char* kDocument = "document";

// Marks the requests of the test's stand-in for the browser, which no page of the application makes.
constexpr const char* kBrowserHeader = "X-Sweep-Browser";

const std::string kMapUser = "playtest/api/player-invite/invite-code/map-user";
const std::string kCheckUsername = "playtest/api/user/v1/check-username";
const std::string kBuild = "download/CinderRoadSetup.exe";
const std::string kTasks5531 = "playtest/api/request-response/user-task-responses/5531/1";

// Stands in for the desktop's browser: the addresses the application opens in it.
class Browser : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

double rssMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The process's resident memory sampled every 5 ms on a thread of its own, so that a GUI thread
// held by a page still has its peak seen.
class MemoryWatch {
 public:
  MemoryWatch()
      : peak_(rssMb()), sampler_([this] {
          while (!stop_) {
            const double now = rssMb();
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~MemoryWatch() {
    stop_ = true;
    sampler_.join();
  }
  double peakMb() const { return peak_; }

 private:
  std::atomic<double> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

struct Row {
  std::string request;
  std::string form;
  std::string pages;
  double stallMs = 0;
  double guiCpuMs = 0;
  double growthMb = 0;
};

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A page of the tour: how it opens.
struct Stop {
  std::string name;
  std::function<void()> open;
};

class HostileAnswers : public testing_support::ServiceTest {
 protected:
  main::AppServices::Options graphOptions() override {
    main::AppServices::Options options;
    options.messenger = engine_.appMessenger();
    // The analytics go to the fake service, which answers them like any other request.
    options.analyticsClient = [](std::shared_ptr<local::KeyValueStore> store) {
      std::string host = Constants::config->apiBaseUrl;
      host.pop_back();
      return std::make_unique<SegmentWindowsClient>(std::move(store), "local", host);
    };
    // The update check and its popup, as the application's start wires them.
    options.checkForUpdate = []() -> QCoro::Task<std::optional<WindowsUpdateManifest>> {
      WindowsUpdateService::Options o;
      o.manifestUrl = Constants::config->updateManifestUrl;
      o.ownBuildNumber = "57";  // the build before the service's
      WindowsUpdateService updates(std::move(o));
      co_return co_await updates.checkForUpdate();
    };
    options.showUpdatePopup = [this](const WindowsUpdateManifest& manifest) {
      main::UpdatePopupDialog::open(manifest, services().navigator().context());
    };
    return options;
  }

  void SetUp() override {
    if (envText("DISPLAY").empty() || envText("VORLA_SOCKET_URL").empty())
      GTEST_SKIP() << "needs the test bed's display and Socket.IO server (run under scripts/testbed.sh)";
    ServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    signIn();
    static int counter = 0;
    const std::string nsp = "t/sweep" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "/";
    socketServer_ = std::make_unique<testing_support::FakeService>(envText("VORLA_SOCKET_URL") + nsp);
    auto config = std::make_shared<AppConfig>(*Constants::config);
    config->socketUrl = envText("VORLA_SOCKET_URL") + nsp;
    config->webBaseUrl = "https://vorla.example.org/";
    config->googleAuthHost = config->apiBaseUrl.substr(0, config->apiBaseUrl.size() - 1);
    config->googleClientId = "local-client";
    // The studio's redirect page of the sign-in is the service's.
    config->studioBaseUrl = config->apiBaseUrl;
    if (const std::string https = envText("VORLA_SERVICE_HTTPS_URL"); !https.empty())
      config->updateManifestUrl =
          https + config->apiBaseUrl.substr(testing_support::serviceUrl().size()) + "update/manifest.json";
    Constants::config = config;
    // Pictures come over https only: the service's certificate is trusted as a CA's would be.
    if (const std::string ca = envText("VORLA_SERVICE_CA"); !ca.empty()) {
      QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
      ssl.addCaCertificates(QString::fromStdString(ca));
      QSslConfiguration::setDefaultConfiguration(ssl);
    }
    QDesktopServices::setUrlHandler("http", &browser_, "open");
    QDesktopServices::setUrlHandler("https", &browser_, "open");
    services().buildAnalytics();
    links_ = std::make_unique<engine::MethodChannel>(engine_.platformMessenger(), HostDeepLinkSource::kChannel);
    testing_support::waitFor(services().startDeepLinks());
    // The host's web window: opened and closed on request, as the recorder plug-in answers.
    host_ = std::make_unique<engine::MethodChannel>(engine_.platformMessenger(), "gg.vorla.brenvik.recorder");
    host_->setMethodCallHandler([](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
      if (call.method == "openWebView" || call.method == "closeWebView") return result->success();
      result->notImplemented();
    });
    testing_support::waitFor(services().graphQL().rebuild());
    app_ = std::make_unique<main::MyApp>(services().navigator(), "LoginPage", std::nullopt);
    app_->resize(1280, 800);
    app_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_.get()));
  }

  void TearDown() override {
    app_.reset();
    links_.reset();
    host_.reset();
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    ServiceTest::TearDown();
  }

  Navigator& nav() { return services().navigator(); }

  // Until the page has been quiet a while (no turn of the event loop over 2 ms of CPU, nothing
  // sliding), at most `limitMs`.
  void settle(int limitMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    do {
      gui_stall::spinQuiet(300, limitMs);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (clock.elapsed() < limitMs && sliding());
  }
  bool sliding() {
    for (auto* a : app_->findChildren<QPropertyAnimation*>())
      if (a->propertyName() == "pos" && a->state() == QAbstractAnimation::Running) return true;
    return false;
  }

  // The pages of the tour, each opened alone: the shell's tabs, every request's details and
  // the pages of the profile and of a request's preparation; then the steps a tester takes on
  // them that send something (an NDA accepted, a profile saved, a studio joined, a sign-out …).
  std::vector<Stop> tour() {
    std::vector<Stop> stops;
    const auto openShell = [this] {
      nav().pushNamedAndRemoveAll("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", QString()}});
    };
    stops.push_back({"shell", openShell});
    const std::pair<int, const char*> tabs[] = {{shell::playtests, "playtests tab"},
                                                {shell::notifications, "notifications tab"},
                                                {shell::studios, "studios tab"},
                                                {shell::profile, "profile tab"},
                                                {shell::home, "home tab"}};
    for (const auto& [tab, name] : tabs) stops.push_back({name, [this, tab = tab] { openTab(tab); }});
    const Json held = service().call("GET", "list");
    for (const Json& r : held["requests"]) {
      const std::string id = std::to_string(r["id"].get<int64_t>());
      stops.push_back({"details " + id + " (" + r["kind"].get<std::string>() + ")", [this, id] { openDetails(id); }});
    }
    const auto nda = [this] {
      nav().pushNamedAndRemoveAll(
          "PlaytestNdaPage",
          QVariantMap{{"responseId", QString("5531")}, {"reqId", 812}, {"isMock", false}, {"title", QString("NDA")}});
    };
    stops.push_back({"nda", nda});
    stops.push_back({"nda accepted", [this, nda] {
                       nda();
                       acceptNda();
                     }});
    const auto profileForm = [this] {
      nav().pushNamedAndRemoveAll("SignupPage", QVariantMap{{"isFromEditProfile", true}});
    };
    stops.push_back({"profile form", profileForm});
    stops.push_back(
        {"profile saved", [this, profileForm] {
           profileForm();
           QPointer<account::SignupPage> page = qobject_cast<account::SignupPage*>(nav().currentPage());
           if (!step(page && pumpUntil([&] { return page && page->bloc().state().getUserResult == Result::success; },
                                       std::chrono::seconds(15)),
                     "the profile form loaded the tester"))
             return;
           settle(3000);
           if (page) QTest::mouseClick(page->nextButton(), Qt::LeftButton);
         }});
    const auto genres = [this] {
      nav().pushNamedAndRemoveAll("ChooseGameGenrePage",
                                  QVariantMap{{"isFromEditProfile", true}, {"isFromUpdatePreference", false}});
    };
    stops.push_back({"genres", genres});
    stops.push_back({"genres saved", [this, genres] {
                       genres();
                       choose("genre-1", "NextButton");
                     }});
    const auto games = [this] {
      nav().pushNamedAndRemoveAll("GamePlayedPage",
                                  QVariantMap{{"isFromEditProfile", true}, {"isFromUpdatePreference", false}});
    };
    stops.push_back({"games", games});
    stops.push_back({"games saved", [this, games] {
                       games();
                       choose("game-31", "FinishButton");
                     }});
    stops.push_back({"studios page", [this] { nav().pushNamedAndRemoveAll("StudioPage"); }});
    // A studio's invitation code kept from a link: the shell joins the studio a moment after it opens.
    stops.push_back({"studio joined by its code", [this, openShell] {
                       // The shell joins for a tester it knows by name and birth date only.
                       OnResponseCurrentUser user;
                       user.user.id = 4217;
                       user.user.username = "ada_plays";
                       user.user.dob = QDateTime(QDate(1998, 3, 14), QTime(0, 0));
                       testing_support::waitFor(prefs().saveUser(user));
                       testing_support::waitFor(prefs().setInviteCode("NORTH42"));
                       openShell();
                       step(pumpUntil([&] { return !service().requests(kMapUser).empty(); }, std::chrono::seconds(15)),
                            "the shell joined the studio");
                     }});
    // A tester with no playtest open is invited to the Vorla community on the home tab.
    stops.push_back({"Vorla community joined", [this] {
                       service().setState(Json{{"playtestRequests", Json::array()}, {"mockRequest", nullptr}});
                       openTab(shell::home);
                       if (JoinVorlaHome* card = waitShown<JoinVorlaHome>();
                           step(card, "the home tab offers the invitation"))
                         QTest::mouseClick(card->joinButton(), Qt::LeftButton);
                     }});
    // A tester the service knows by a number only: the home tab asks for a name and a birth date.
    stops.push_back({"name and birth date given", [this, openShell] {
                       OnResponseCurrentUser user;
                       user.user.id = 4217;
                       user.user.username = "60421";
                       user.user.manuallyAdded = true;
                       testing_support::waitFor(prefs().saveUser(user));
                       openShell();  // on its home tab: a change of tab would close the dialog
                       QPointer<QWidget> dialog;
                       if (!step(pumpUntil([&] { return (dialog = shownTop("UserNameInputDialog")) != nullptr; },
                                           std::chrono::seconds(15)),
                                 "the home tab asked for a name"))
                         return;
                       auto* name = dialog->findChild<QWidget*>("UsernameField")->findChild<QLineEdit*>();
                       auto* dob = dialog->findChild<QWidget*>("DobField")->findChild<QLineEdit*>();
                       name->clear();
                       QTest::keyClicks(name, "ada_sweep");
                       dob->setText("14/03/1998");
                       pumpUntil([&] { return !service().requests(kCheckUsername).empty(); });
                       settle(3000);
                       if (dialog)
                         QTest::mouseClick(dialog->findChild<QAbstractButton*>("FinishButton"), Qt::LeftButton);
                     }});
    // The overlay's task list: the host reports a task the tester ticked while the details show.
    stops.push_back(
        {"task done", [this] {
           openDetails("812");
           if (!step(pumpUntil([&] { return !service().requests(kTasks5531).empty(); }, std::chrono::seconds(15)),
                     "the details asked for their tasks"))
             return;
           settle(3000);
           host_->invokeMethod("onTaskComplete",
                               engine::EncodableValue(
                                   engine::EncodableMap{{"taskId", engine::EncodableValue(int64_t{9001})},
                                                        {"completedAt", engine::EncodableValue(int64_t{1764583200})}}),
                               nullptr);
         }});
    // An access the service no longer takes: the client renews the session.
    stops.push_back({"session renewed", [this, openShell] {
                       service().session(Json{{"expireAccess", true}});
                       openShell();
                     }});
    stops.push_back({"signed out", [this] {
                       openTab(shell::profile);
                       if (QAbstractButton* logout = waitShown<QAbstractButton>("Logout");
                           step(logout, "the profile tab offers \"Logout\""))
                         QTest::mouseClick(logout, Qt::LeftButton);
                     }});
    // Google in the browser: the link it leads to comes back through the host.
    stops.push_back({"signed in with Google", [this] {
                       nav().pushNamedAndRemoveAll("LoginPage");
                       QAbstractButton* google = waitShown<QAbstractButton>("GoogleSignInButton");
                       if (!step(google, "the login page offers Google")) return;
                       browser_.opened.clear();
                       QTest::mouseClick(google, Qt::LeftButton);
                       if (!step(pumpUntil([&] { return !browser_.opened.empty(); }), "the browser opened")) return;
                       const QUrl link = followToApp(browser_.opened.front());
                       if (!step(link.scheme() == "voduzuru", "the sign-in led back to the application")) return;
                       links_->invokeMethod(HostDeepLinkSource::kLinkReceived,
                                            engine::EncodableValue(link.toString(QUrl::FullyEncoded).toStdString()),
                                            nullptr);
                     }});
    // "Playtest Now" on a playtest whose game is a build to download: the build comes first.
    stops.push_back({"game downloaded", [this] {
                       testing_support::waitFor(kv().remove(std::string(WindowsGameService::kStoredKeyPrefix) + "955"));
                       const Json state = service().state();
                       Json requests = state["playtestRequests"];
                       for (Json& r : requests)
                         if (r["id"] == 955) {
                           r["availability_status"] = "active";
                           r["apk_path"] = kBuild;
                         }
                       service().setState(Json{{"playtestRequests", requests}});
                       openDetails("955");
                       CustomButton* now = waitShown<CustomButton>("playtestNow");
                       if (!step(now && now->isEnabled(), "the playtest offers \"Playtest Now\"")) return;
                       QTest::mouseClick(now, Qt::LeftButton);
                       if (!acceptNda()) return;
                       step(pumpUntil([&] { return !service().requests(kBuild).empty(); }, std::chrono::seconds(15)),
                            "the build was downloaded");
                     }});
    stops.push_back({"update offered", [this] {
                       nav().pushNamedAndRemoveAll("ScreenRecordTutorial");
                       testing_support::waitFor(services().updateScheduler().runWindowsUpdateCheck());
                       step(pumpUntil([] {
                              for (QWidget* top : QApplication::topLevelWidgets())
                                if (qobject_cast<main::UpdatePopupDialog*>(top) && top->isVisible()) return true;
                              return false;
                            }),
                            "an update was offered");
                     }});
    return stops;
  }

  // A step of a stop. On the tour it must be taken, or the stop does not reach what it is for;
  // under a hostile answer a page may refuse it, and the row then shows whether its request was
  // asked all the same.
  bool step(bool taken, const std::string& what) {
    if (taken) return true;
    if (touring_)
      ADD_FAILURE() << "on the tour, not so: " << what;
    else
      std::cout << "[ step ] under the hostile answer, not so: " << what << std::endl;
    return false;
  }

  // Reads the NDA on the page open to its last page and accepts it.
  bool acceptNda() {
    QPointer<PlaytestNdaPage> page;
    if (!step(pumpUntil([&] { return (page = qobject_cast<PlaytestNdaPage*>(nav().currentPage())) != nullptr; }) &&
                  pumpUntil([&] { return page && page->pdf()->pageCount() > 0; }, std::chrono::seconds(15)),
              "the NDA page shows its document"))
      return false;
    page->pdf()->jumpToPage(page->pdf()->pageCount() - 1);
    if (!step(pumpUntil([&] { return page && page->agreement()->isEnabled(); }), "the NDA can be agreed to"))
      return false;
    QTest::mouseClick(page->agreement(), Qt::LeftButton, {}, QPoint(8, page->agreement()->height() / 2));
    if (!step(pumpUntil([&] { return page && page->acceptButton()->isEnabled(); }), "the NDA can be accepted"))
      return false;
    QTest::mouseClick(page->acceptButton(), Qt::LeftButton);
    return true;
  }

  void openTab(int tab) {
    if (nav().pages() != std::vector<std::string>{"BottomNavPage"}) {
      nav().pushNamedAndRemoveAll("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", QString()}});
      settle(5000);  // the shell's own start picks its first tab
    }
    services().home().bottomNavBloc().add(ChangeTabEvent{tab, 0});
  }
  void openDetails(const std::string& id) {
    nav().pushNamedAndRemoveAll(
        "PlaytestDetails", QVariantMap{{"requestId", QString::fromStdString(id)}, {"routeFrom", QString("Playtests")}});
  }

  // The visible widget of class W (named `name` when given) in the window.
  template <typename W = QWidget>
  W* shown(const QString& name = QString()) {
    for (W* w : app_->findChildren<W*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  // The visible widget once it shows (at most 15 s) and its page has settled.
  template <typename W = QWidget>
  W* waitShown(const QString& name = QString()) {
    if (!pumpUntil([&] { return shown<W>(name) != nullptr; }, std::chrono::seconds(15))) return nullptr;
    settle(3000);
    return shown<W>(name);  // found again: the page may have been drawn anew meanwhile
  }
  // A visible window of its own (a dialog) named `name`.
  static QWidget* shownTop(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->objectName() == name) return top;
      for (QWidget* w : top->findChildren<QWidget*>(name))
        if (w->isVisible()) return w;
    }
    return nullptr;
  }
  // Ticks the row `entry` of a chooser page, then presses its `button`.
  void choose(const QString& entry, const QString& button) {
    QAbstractButton* row = waitShown<QAbstractButton>(entry);
    if (!step(row, "the chooser lists " + entry.toStdString())) return;
    QTest::mouseClick(row, Qt::LeftButton);
    if (QAbstractButton* press = shown<QAbstractButton>(button);
        step(press, "the chooser offers " + button.toStdString()))
      QTest::mouseClick(press, Qt::LeftButton);
  }
  // Where the browser ends after the sign-in pages' redirects: the link back to the application.
  static QUrl followToApp(QUrl url) {
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    for (int hop = 0; hop < 5 && url.scheme().startsWith("http"); ++hop) {
      QNetworkRequest request(url);
      request.setRawHeader(kBrowserHeader, "1");
      std::unique_ptr<QNetworkReply> reply(network.get(request));
      if (!pumpUntil([&] { return reply->isFinished(); })) return {};
      const QUrl next = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
      if (next.isEmpty()) return {};
      url = url.resolved(next);
    }
    return url;
  }

  // The service as seeded, with nothing recorded, the store signed in as its tester, no picture
  // kept and no device registered: each
  // stop starts from there, whatever the stop before it changed (an NDA accepted, a sign-out).
  void fresh() {
    service().reset();
    signIn();
    services().images().clear();        // so that the pictures are fetched again
    prefs().setPcDeviceUdidUserId("");  // and this device is registered again
  }

  // A page that asks the service for nothing, between the stops.
  void leave() {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) {
        dialog->reject();
        if (dialog->isVisible()) dialog->deleteLater();  // one that cannot be refused (a required update)
      }
    nav().pushNamedAndRemoveAll("ScreenRecordTutorial");
    settle(3000);
  }

  // Each route of the service ("METHOD pattern") with the paths the tour asked it at and the
  // stops that asked.
  struct Reached {
    std::set<std::string> paths;
    std::vector<size_t> stops;
  };

  static bool matches(const std::string& pattern, const std::string& path) {
    const QStringList a = QString::fromStdString(pattern).split('/');
    const QStringList b = QString::fromStdString(path).split('/');
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
      if (!a[i].startsWith(':') && a[i] != b[i]) return false;
    return true;
  }

  std::map<std::string, Reached> walkTour(const std::vector<Stop>& stops, const Json& routes) {
    touring_ = true;
    std::map<std::string, Reached> reached;
    for (size_t i = 0; i < stops.size(); ++i) {
      fresh();
      stops[i].open();
      settle();
      std::cout << "[ tour ] " << stops[i].name << ":";
      for (const Json& r : service().requests()) {
        if (r["headers"].contains(QByteArray(kBrowserHeader).toLower().toStdString())) continue;
        std::cout << " " << r["method"].get<std::string>() << " " << r["path"].get<std::string>() << ";";
        const std::string method = r["method"], path = r["path"];
        for (const Json& route : routes) {
          if (route["method"] != method || !matches(route["path"], path)) continue;
          Reached& to = reached[method + " " + route["path"].get<std::string>()];
          to.paths.insert(path);
          if (to.stops.empty() || to.stops.back() != i) to.stops.push_back(i);
          break;
        }
      }
      std::cout << std::endl;
      leave();
    }
    touring_ = false;
    return reached;
  }

  // Runs `act` with the GUI thread and memory watched; the row's figures.
  Row watched(const std::function<void()>& act) {
    Row row;
    const double before = rssMb();
    MemoryWatch memory;
    gui_stall::StallMeter meter;
    const double cpu = gui_stall::threadCpuMs();
    meter.start();
    act();
    row.stallMs = meter.stop();
    row.guiCpuMs = gui_stall::threadCpuMs() - cpu;
    row.growthMb = memory.peakMb() - before;
    return row;
  }

  void print(const std::vector<Row>& rows) {
    std::printf("\n%-72s %-12s %10s %10s %10s  %s\n", "request", "form", "stall_ms", "gui_cpu_ms", "growth_mb",
                "pages");
    for (const Row& r : rows)
      std::printf("%-72s %-12s %10.0f %10.0f %10.0f  %s\n", r.request.c_str(), r.form.c_str(), r.stallMs, r.guiCpuMs,
                  r.growthMb, r.pages.c_str());
    std::fflush(stdout);
  }

  // The routes of the service ("METHOD pattern") the tour does not reach, less those no page
  // asks (kUnasked); and those of kUnasked it does reach.
  static std::pair<std::vector<std::string>, std::vector<std::string>> coverage(
      const Json& routes, const std::map<std::string, Reached>& reached) {
    std::map<std::string, std::string> unasked;
    for (const Unasked& u : kUnasked) unasked[u.request] = u.why;
    std::vector<std::string> missed, askedAfterAll;
    for (const Json& route : routes) {
      const std::string key = route["method"].get<std::string>() + " " + route["path"].get<std::string>();
      const bool isReached = reached.count(key) > 0;
      if (!isReached && !unasked.count(key)) missed.push_back(key);
      if (isReached && unasked.count(key)) askedAfterAll.push_back(key + " (listed as " + unasked[key] + ")");
    }
    return {missed, askedAfterAll};
  }

  // Every route of the service, each in `form` on the pages that ask for it; the routes are
  // dealt out to `parts` runs (each run its own test, within a test's time), this one taking
  // those at `part`. In the form kDocument, the document requests only, in each of kDocumentForms.
  void sweep(const std::string& form, size_t part, size_t parts) {
    const Json routes = service().call("GET", "routes");
    ASSERT_GT(routes.size(), 20u) << routes.dump();
    const std::vector<Stop> stops = tour();
    const std::map<std::string, Reached> reached = walkTour(stops, routes);
    const bool documents = form == kDocument;
    if (documents) {
      for (const char* request : kDocumentRequests)
        EXPECT_TRUE(reached.count(request)) << "the tour does not reach the document request " << request;
    }

    std::vector<Row> rows;
    size_t index = 0;
    for (const Json& route : routes) {
      const std::string key = route["method"].get<std::string>() + " " + route["path"].get<std::string>();
      auto it = reached.find(key);
      if (it == reached.end()) continue;
      if (documents && std::none_of(std::begin(kDocumentRequests), std::end(kDocumentRequests),
                                    [&](const char* request) { return key == request; }))
        continue;
      if (index++ % parts != part) continue;
      // At most the first and the last of the pages that ask for it: two different pages, and a
      // part within a test's time however many pages ask.
      std::vector<size_t> rowStops = it->second.stops;
      if (rowStops.size() > 2) rowStops = {rowStops.front(), rowStops.back()};
      std::vector<std::pair<std::string, Json>> answers;  // each form of the row and its rules
      if (documents) {
        for (const DocumentForm& document : kDocumentForms) {
          const std::string pdf = document.pdf().toStdString();
          Json rules = Json::array();
          for (const std::string& p : it->second.paths)
            rules.push_back({{"method", route["method"]},
                             {"path", p},
                             {"times", -1},
                             {"raw", pdf},
                             {"contentType", "application/pdf"}});
          answers.emplace_back(document.form, std::move(rules));
        }
      } else {
        Json rules = Json::array();
        for (const std::string& p : it->second.paths)
          rules.push_back({{"method", route["method"]}, {"path", p}, {"times", -1}, {"hostile", form}});
        answers.emplace_back(form, std::move(rules));
      }
      for (const auto& [rowForm, rules] : answers) {
        std::string pages;
        size_t asked = 0;
        size_t toldOn = 0;  // stops whose page told the document too large
        // The GUI thread is watched from the opening of each page on: the set-up of the service
        // before it (a document of megabytes sent to it) is the test's own work.
        Row row;
        const double before = rssMb();
        MemoryWatch memory;
        for (size_t i : rowStops) {
          pages += (pages.empty() ? "" : ", ") + stops[i].name;
          fresh();
          service().rules(rules);
          const Row stop = watched([&] {
            stops[i].open();
            settle();
            // A stop that goes on past the NDA (a game's download) may have accepted its one
            // page before drawing it went past the limits: then no page is left to tell.
            if (documents && shown<PlaytestNdaPage>()) {
              const bool told = pumpUntil([&] { return toldTooLarge(); }, std::chrono::seconds(60));
              EXPECT_TRUE(told) << key << " in form " << rowForm << " on " << stops[i].name
                                << ": the page does not say \"" << nda::kDocumentTooLarge << "\"";
              toldOn += told;
            } else if (documents) {
              std::cout << "[ step ] under the document, the NDA page had closed on " << stops[i].name << std::endl;
            }
          });
          row.stallMs = std::max(row.stallMs, stop.stallMs);
          row.guiCpuMs += stop.guiCpuMs;
          for (const std::string& p : it->second.paths) asked += service().requests(p).size();
        }
        row.growthMb = memory.peakMb() - before;
        service().call("DELETE", "rules");
        leave();
        row.request = key;
        row.form = rowForm;
        row.pages = pages;
        EXPECT_LT(row.growthMb, kGrowthBoundMb) << key << " in form " << rowForm << " on " << pages;
        // A row whose pages did not ask again proves nothing.
        EXPECT_GT(asked, 0u) << key << " was not asked again on " << pages;
        if (documents) {
          EXPECT_GT(toldOn, 0u) << key << " in form " << rowForm << ": no page told it on " << pages;
        }
        rows.push_back(row);
        std::cout << "[ swept ] " << key << " (" << rowForm << "): " << row.stallMs << " ms stall, " << row.guiCpuMs
                  << " ms GUI CPU, " << row.growthMb << " MB more" << std::endl;
      }
    }
    print(rows);
    if (documents)
      EXPECT_EQ(rows.size(), std::size(kDocumentRequests) * std::size(kDocumentForms));
    else
      EXPECT_GT(rows.size() * parts, 10u);
  }

  // The NDA page on screen tells its document is too large, shows none, and cannot be accepted.
  bool toldTooLarge() {
    auto* page = shown<PlaytestNdaPage>();
    if (!page || !page->tooLargeView()->isVisible() || page->pdf()->widget()->isVisible()) return false;
    auto* words = page->tooLargeView()->findChild<QLabel*>();
    return words && words->isVisible() && words->text() == nda::kDocumentTooLarge && !page->acceptButton()->isEnabled();
  }

  QWidget engineView_;
  engine::Engine engine_{&engineView_};
  std::unique_ptr<engine::MethodChannel> host_;
  std::unique_ptr<engine::MethodChannel> links_;
  Browser browser_;
  bool touring_ = false;  // walking the tour, not sweeping
  std::unique_ptr<testing_support::FakeService> socketServer_;
  std::unique_ptr<main::MyApp> app_;
};

// The tour reaches every request the service answers, but those no page asks (kUnasked).
TEST_F(HostileAnswers, TheTourReachesEveryRequestOfTheService) {
  const Json routes = service().call("GET", "routes");
  ASSERT_GT(routes.size(), 20u) << routes.dump();
  const auto [missed, askedAfterAll] = coverage(routes, walkTour(tour(), routes));
  std::string list;
  for (const std::string& m : missed) list += "\n  " + m;
  EXPECT_TRUE(missed.empty()) << "requests of the service no page of the tour asks for:" << list;
  list.clear();
  for (const std::string& a : askedAfterAll) list += "\n  " + a;
  EXPECT_TRUE(askedAfterAll.empty()) << "requests listed as asked by no page, which the tour asks:" << list;
}

// A form and the share of the routes one run takes.
struct Sweep {
  const char* form;
  size_t part;
  size_t parts;
};
void PrintTo(const Sweep& s, std::ostream* os) { *os << s.form << " part " << s.part + 1 << " of " << s.parts; }

class HostileAnswerSweep : public HostileAnswers, public ::testing::WithParamInterface<Sweep> {};

TEST_P(HostileAnswerSweep, KeepsTheAppAliveAndItsMemoryBounded) {
  sweep(GetParam().form, GetParam().part, GetParam().parts);
}

INSTANTIATE_TEST_SUITE_P(Forms, HostileAnswerSweep,
                         ::testing::Values(Sweep{"lists", 0, 4}, Sweep{"lists", 1, 4}, Sweep{"lists", 2, 4},
                                           Sweep{"lists", 3, 4}, Sweep{"texts", 0, 4}, Sweep{"texts", 1, 4},
                                           Sweep{"texts", 2, 4}, Sweep{"texts", 3, 4}, Sweep{kDocument, 0, 1}),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                           if (info.param.parts == 1) return std::string(info.param.form);
                           return std::string(info.param.form) + "_part" + std::to_string(info.param.part + 1);
                         });

// The signed-in shell with its socket: messages at the socket's bound back to back, and small
// ones at 500 a second.
TEST_F(HostileAnswers, SocketFloodsKeepTheShellAliveAndItsMemoryBounded) {
  nav().pushNamedAndRemoveAll("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", QString()}});
  ASSERT_TRUE(pumpUntil([&] { return socketServer_->call("GET", "state")["live"] == 1; }, std::chrono::seconds(15)))
      << socketServer_->call("GET", "state").dump();
  settle();
  const Json custom = {{"type", 1}, {"id", 812}, {"gameName", "Stellar Drift"}};
  struct Case {
    const char* form;
    Json message;
    int seconds;
  } cases[] = {
      {"at the bound",
       {{"shape", "map"},
        {"customData", custom},
        {"bodyBytes", socketio::SocketIoClient::kMaxMessageBytes - 1024},
        {"repeat", 40}},
       5},
      {"500 a second", {{"shape", "map"}, {"customData", custom}, {"repeat", 1500}, {"perSecond", 500}}, 4},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    Row row = watched([&] {
      socketServer_->call("POST", "emit", c.message);
      QTest::qWait(c.seconds * 1000);  // the flood runs its course while the window is watched
      settle();
    });
    row.request = "socket push_notification";
    row.form = c.form;
    row.pages = "shell";
    EXPECT_LT(row.growthMb, kGrowthBoundMb);
    EXPECT_EQ(socketServer_->call("GET", "state")["live"], 1) << "the socket did not stay connected";
    rows.push_back(row);
  }
  print(rows);
}

}  // namespace

#include "hostile_answers_itest.moc"
