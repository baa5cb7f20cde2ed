#pragma once

// A new tester's road through the screens, as a person goes it: the application starts with an
// empty data folder (splash, then login), the Google button opens the sign-in address in the
// "browser" (the fixture catches it, fetches the fake service's authorization page and follows
// its redirects to the voduzuru: link), and the desktop's second start of the real corvena
// program hands that link over the single-instance socket to this running application. Then the
// intro, the profile form with a picture uploaded to the S3 peer, genres and played games lead to
// the home shell; a restart over the same data folder opens the shell directly, and logout
// returns to the login screen, where a further restart stays.
//
// The running application is built in this process (the composition root, its pages and the
// host's link channel), so its widgets can be clicked; the second start is the real program.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPropertyAnimation>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <functional>
#include <memory>

#include "app/account/game_played_page.h"
#include "app/account/onboarding_screen.h"
#include "app/account/signup_page.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/data/graphql/graphql_service.h"
#include "app/home/home_feature.h"
#include "app/main/my_app.h"
#include "app/utils/plain_label.h"
#include "app_cloud/support/s3_peer.h"
#include "app_remote/support/fake_service.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/method_result.h"
#include "platform/single_instance/single_instance.h"

namespace testing_support {

constexpr int kRoadWaitMs = 20000;

// Stands in for the desktop's browser: remembers the addresses the application opens.
class BrowserCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

// Follows the redirects of `url` as a browser does, up to the first address that is not
// http(s) (the application's link); empty when a page answers without a redirect.
inline QUrl followToApp(QUrl url) {
  QNetworkAccessManager network;
  for (int hop = 0; hop < 5 && (url.scheme() == "http" || url.scheme() == "https"); ++hop) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, kRoadWaitMs)) return {};
    const QUrl next = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (next.isEmpty()) return {};
    url = url.resolved(next);
  }
  return url;
}

template <typename W = QWidget>
inline W* visible(QWidget* root, const QString& name) {
  for (W* w : root->findChildren<W*>(name))
    if (w->isVisible()) return w;
  return nullptr;
}

class OnboardingRoad : public ::testing::Test {
 protected:
  // Screenshots go to <build>/e2e/<shotsFolder>/, numbered in the order they are taken.
  explicit OnboardingRoad(QString shotsFolder = QStringLiteral("onboarding"))
      : shots_(QStringLiteral(VORLA_BINARY_DIR "/e2e/") + shotsFolder + "/") {}

  // What a road adds to the application's settings before the first start.
  virtual void configure(AppConfig&) {}
  // What a road adds to the application graph's options.
  virtual main::AppServices::Options options() {
    main::AppServices::Options o;
    o.messenger = engine_->appMessenger();
    return o;
  }

  void SetUp() override {
    if (serviceUrl().empty() || s3PeerUrl().empty())
      GTEST_SKIP() << "the fake service or the S3 peer is missing (run under scripts/testbed.sh)";
    ASSERT_TRUE(home_.isValid());
    const std::string home = home_.path().toStdString();
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    // The single-instance lock and socket: the second start finds them here too.
    ASSERT_TRUE(QDir().mkpath(home_.filePath("run")));
    QFile(home_.filePath("run"))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    QDir(shots_).removeRecursively();
    QDir().mkpath(shots_);

    base_ = serviceUrl() + "t/road" + std::to_string(::getpid()) + "/";
    service_ = std::make_unique<FakeService>(base_);
    service_->reset();
    // A tester the service has just created: no profile yet, so the username is their number,
    // and no genres or games.
    Json user = service_->state()["user"];
    user.update(Json{{"username", "60421"},
                     {"email", "new.tester@example.org"},
                     {"manually_added", false},
                     {"avatar", ""},
                     {"gender", ""},
                     {"country", ""},
                     {"state", ""},
                     {"dob", 0},
                     {"discord_username", ""},
                     {"profile_name", ""},
                     {"genres_played", Json::array()},
                     {"devices_used", Json::array()},
                     {"onboarding_step", ""},
                     {"has_genres_updated", false},
                     {"has_games_played_updated", false},
                     {"genres_count", 0},
                     {"games_played_count", 0},
                     {"games_played_list", Json::array()},
                     {"core_genres", Json::array()},
                     {"sub_genres", Json::array()}});
    service_->setState(Json{{"user", user}});

    s3_ = std::make_unique<S3Peer>(s3PeerUrl());
    s3_->registerCredentials("AKIDAVATARROAD", "avatar-road-secret", "");
    bucket_ = "vorla-avatars-" + std::to_string(::getpid());

    auto config = std::make_shared<AppConfig>();
    config->apiBaseUrl = base_;
    config->studioBaseUrl = base_;
    config->webBaseUrl = base_;
    // The test bed has no way out: the connectivity probe asks the fake service.
    config->connectivityProbeUrl = base_ + "generate_204";
    config->googleAuthHost = base_.substr(0, base_.size() - 1);
    config->googleClientId = "local-client";
    config->productionStudioHost = "vorla.gg";
    config->storageBucket = bucket_;
    config->storageRegion = "us-east-1";
    config->storageEndpoint = s3PeerUrl() + "{bucket}";
    config->storageAccessKeyId = "AKIDAVATARROAD";
    config->storageSecretAccessKey = "avatar-road-secret";
    if (const char* socket = std::getenv("VORLA_SOCKET_URL")) config->socketUrl = socket;
    configure(*config);
    Constants::config = config;

    QDesktopServices::setUrlHandler("http", &browser_, "open");
    QDesktopServices::setUrlHandler("https", &browser_, "open");

    engine_ = std::make_unique<engine::Engine>(&hostView_);
    links_ = std::make_unique<engine::MethodChannel>(engine_->platformMessenger(), HostDeepLinkSource::kChannel);
    instance_ = std::make_unique<platform::SingleInstance>("corvena");
    ASSERT_EQ(instance_->acquire(), platform::SingleInstance::Role::Primary) << instance_->unavailableReason();
    // What the host does with a later start's arguments: each link goes to the app over the
    // channel, and the later start learns whether the app took them.
    ASSERT_TRUE(instance_->listen([this](std::vector<std::string> arguments, platform::SingleInstance::Reply reply) {
      engine_->platformTaskRunner()->post([this, arguments, reply] {
        for (const auto& link : arguments)
          links_->invokeMethod(
              HostDeepLinkSource::kLinkReceived, engine::EncodableValue(link),
              std::make_unique<engine::MethodResultFunctions>(
                  [reply](const engine::EncodableValue&) { reply(true); },
                  [reply](const std::string&, const std::string&, const engine::EncodableValue&) { reply(false); },
                  [reply] { reply(false); }));
      });
    }));
  }

  void TearDown() override {
    app_.reset();
    graph_.reset();
    instance_.reset();
    links_.reset();
    engine_.reset();
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }

  // A run of the application as the start-up builds it: the store, the pages, the GraphQL
  // client, the links, and the root view on the splash.
  void start() {
    app_.reset();
    if (graph_)
      graph_->rebuild(options());
    else
      graph_.emplace(options());
    testing_support::waitFor(graph_->services().graphQL().rebuild());
    testing_support::waitFor(graph_->services().startDeepLinks());
    app_ = std::make_unique<main::MyApp>(graph_->services().navigator(), "SplashPage", std::nullopt);
    app_->resize(1280, 800);
    app_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_.get()));
  }

  std::vector<std::string> pages() { return graph_->services().navigator().pages(); }
  bool onlyPage(const std::string& name) { return pages() == std::vector<std::string>{name}; }
  std::string describePages() {
    std::string out;
    for (const auto& p : pages()) out += p + " ";
    return out;
  }

  // Saves the window once a pushed page has finished sliding in, so the picture shows one page.
  void shot(const QString& name) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          for (auto* slide : app_->findChildren<QPropertyAnimation*>())
            if (slide->propertyName() == "pos" && slide->state() == QAbstractAnimation::Running) return false;
          return true;
        },
        kRoadWaitMs))
        << name.toStdString();
    const QString numbered = QStringLiteral("%1_%2").arg(++shotCount_, 2, 10, QLatin1Char('0')).arg(name);
    EXPECT_TRUE(app_->grab().save(shots_ + numbered + ".png")) << name.toStdString();
    // Dialogs are windows of their own, left out of the window's picture: one still open over the
    // window covers what the picture shows.
    for (QDialog* dialog : dialogsOverTheWindow())
      ADD_FAILURE() << name.toStdString() << ": a dialog is left open over the window ("
                    << dialog->metaObject()->className() << ")";
  }
  // The dialogs open over the application's window.
  std::vector<QDialog*> dialogsOverTheWindow() {
    std::vector<QDialog*> open;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(top);
          dialog && dialog->isVisible() && dialog->parentWidget() && dialog->parentWidget()->window() == app_.get())
        open.push_back(dialog);
    return open;
  }
  // The whole screen, for the windows of their own (the recorder's overlay and confirmations).
  void shotScreen(const QString& name) {
    QCoreApplication::processEvents();
    const QString numbered = QStringLiteral("%1_%2").arg(++shotCount_, 2, 10, QLatin1Char('0')).arg(name);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shots_ + numbered + ".png")) << name.toStdString();
  }

  // The shell's home tab has greeted the tester and finished loading, as a person waits for
  // before choosing another tab.
  bool homeSettles() {
    return QTest::qWaitFor(
        [&] {
          auto* greeting = visible<QLabel>(app_.get(), "Greeting");
          if (!greeting || greeting->text() != "Hi ada_road!") return false;
          for (auto* spinner : app_->findChildren<CustomLoadingIndicator*>())
            if (spinner->isVisible()) return false;
          return true;
        },
        kRoadWaitMs);
  }

  template <typename W = QWidget>
  W* waitVisible(const QString& name) {
    W* found = nullptr;
    const bool shown = QTest::qWaitFor([&] { return (found = visible<W>(app_.get(), name)) != nullptr; }, kRoadWaitMs);
    return shown ? found : nullptr;
  }

  // Opens the dropdown with the mouse and takes the entry with the keyboard.
  static void pick(CustomDropdownWidget* box, const QString& text) {
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }, kRoadWaitMs));
    const int row = box->findText(text);
    ASSERT_GE(row, 0) << text.toStdString();
    const QModelIndex index = box->QComboBox::model()->index(row, 0);
    box->view()->setCurrentIndex(index);  // as the arrow keys move through the list
    QTest::keyClick(box->view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box->view()->isVisible() && box->currentText() == text; }, kRoadWaitMs));
  }

  // Ticks the row `entry` on the chooser `page`, then presses the page's `button`.
  // `check` looks at the page once the entry is ticked.
  void choose(const QString& page, const QString& entry, const QString& picture, const QString& button,
              const std::function<void(QWidget*)>& check = {}) {
    auto* row = waitVisible<QAbstractButton>(entry);
    ASSERT_NE(row, nullptr) << describePages();
    QTest::mouseClick(row, Qt::LeftButton);
    QWidget* chooser = visible(app_.get(), page);
    ASSERT_NE(chooser, nullptr);
    if (check) check(chooser);
    shot(picture);
    auto* press = visible<QAbstractButton>(chooser, button);
    ASSERT_NE(press, nullptr);
    QTest::mouseClick(press, Qt::LeftButton);
  }

  static void tick(TickOption* option) {
    ASSERT_NE(option, nullptr);
    QTest::mouseClick(option, Qt::LeftButton, {}, option->boxRect().center());
  }

  // An empty data folder: the splash, the login, and Google in the browser, whose link a second
  // start of corvena hands to this one.
  void signInThroughTheBrowser() {
    // --- an empty data folder: the splash, then the login screen.
    start();
    ASSERT_TRUE(visible(app_.get(), "SplashPage"));
    shot("splash");
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyPage("LoginPage"); }, kRoadWaitMs)) << describePages();
    QAbstractButton* google = waitVisible<QAbstractButton>("GoogleSignInButton");
    ASSERT_NE(google, nullptr);
    shot("login");

    // --- Google in the browser; the desktop hands the link to a second start of corvena.
    QTest::mouseClick(google, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser_.opened.empty(); }, kRoadWaitMs));
    ASSERT_TRUE(visible(app_.get(), "SigningInOverlay"));
    shot("signing_in");
    const QUrl signIn = browser_.opened.front();
    const QString state = QUrlQuery(signIn).queryItemValue("state");
    EXPECT_GE(state.size(), 32);
    const QUrl link = followToApp(signIn);
    ASSERT_EQ(link.scheme().toStdString(), "voduzuru") << link.toString().toStdString();
    EXPECT_EQ(QUrlQuery(link).queryItemValue("state"), state);

    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(VORLA_BINARY_DIR "/corvena"), {link.toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(second.waitForStarted(kRoadWaitMs));
    // The event loop runs meanwhile: this instance answers the second start over the socket.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kRoadWaitMs));
    const std::string secondOutput = second.readAll().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << secondOutput;
    EXPECT_NE(secondOutput.find("already running and took over"), std::string::npos) << secondOutput;
    // The link was taken: the code goes to the service.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service_->count("playtest/api/auth/v1/playtester-login") == 1; }, kRoadWaitMs));
  }

  // The intro, the profile with a picture, genres and played games, up to the settled home tab.
  void onboard() {
    // --- the intro, three pages.
    auto* intro = waitVisible<account::OnboardingScreen>("OnboardingScreen");
    ASSERT_NE(intro, nullptr) << describePages();
    shot("intro");
    for (int page = 1; page <= 3; ++page) {
      QTest::mouseClick(intro->nextButton(), Qt::LeftButton);
      if (page < 3) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return intro->currentPage() == page; }, kRoadWaitMs));
      }
    }

    // --- the profile form.
    auto* signup = waitVisible<account::SignupPage>("SignupPage");
    ASSERT_NE(signup, nullptr) << describePages();
    auto* email = visible<CustomTextFieldWidget>(signup, "EmailField");
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->text(), "new.tester@example.org");
    // The form has loaded the tester's record before they start typing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return signup->bloc().state().getUserResult == Result::success; }, kRoadWaitMs));
    QLineEdit* name = signup->usernameField()->lineEdit();
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, "ada_road");
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(signup, "UsernameAvailable") != nullptr; }, kRoadWaitMs));

    // The picture, chosen in the file dialog by typing its path.
    const QString picture = home_.filePath("me.png");
    QImage face(64, 64, QImage::Format_RGB32);
    face.fill(QColor(0x90, 0x61, 0xFF));
    ASSERT_TRUE(face.save(picture));
    QTimer chooser;
    chooser.setInterval(20);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      QAbstractButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
      if (!field || !open) return dialog->reject();
      if (field->text() != picture) {
        field->clear();
        QTest::keyClicks(field, picture);
        return;
      }
      // "Open" with the mouse once the dialog has taken the path (Enter would go to the path
      // completer's list first).
      if (open->isEnabled()) QTest::mouseClick(open, Qt::LeftButton);
    });
    chooser.start();
    QTest::mouseClick(visible<QAbstractButton>(signup, "UploadPictureButton"), Qt::LeftButton);
    chooser.stop();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return signup->bloc().state().avatar == std::optional(kAvatarKey); }, kRoadWaitMs));

    pick(visible<CustomDropdownWidget>(signup, "GenderDropdown"), "Female");
    auto* dob = visible<CustomTextFieldWidget>(signup, "DateOfBirthField");
    ASSERT_NE(dob, nullptr);
    QTest::mouseClick(dob->lineEdit(), Qt::LeftButton);
    DatePickerDialog* date = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (date = app_->window()->findChild<DatePickerDialog*>()) && date->isVisible(); }, kRoadWaitMs));
    date->calendar()->setSelectedDate(QDate(1998, 3, 14));
    QAbstractButton* ok = nullptr;
    for (auto* b : date->findChildren<QAbstractButton*>())
      if (b->text() == "OK") ok = b;
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dob->text() == "14/03/1998"; }, kRoadWaitMs)) << dob->text().toStdString();
    pick(visible<CustomDropdownWidget>(signup, "CountryDropdown"), "India");
    // Choosing the country loads its states from the packaged country list.
    pick(waitVisible<CustomDropdownWidget>("StateDropdown"), "Goa");
    auto* devices = visible<CheckboxMultiSelection>(signup, "DevicesChoice");
    ASSERT_NE(devices, nullptr);
    tick(devices->option(2));  // PC
    ASSERT_TRUE(QTest::qWaitFor([&] { return !signup->bloc().state().selectedDevices.empty(); }, kRoadWaitMs));
    shot("profile");
    QTest::mouseClick(signup->nextButton(), Qt::LeftButton);

    // The picture is in the bucket, readable by everyone and writable by nobody else.
    const auto stored = s3_->object(bucket_, kAvatarKey);
    ASSERT_TRUE(stored.has_value());
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(*stored, file.readAll().toStdString());
    EXPECT_EQ(s3_->lastRequest(bucket_, kAvatarKey).value("acl", ""), "public-read");

    // --- genres (Action, with its sub-genres), then played games (by those sub-genres), then the shell.
    ASSERT_NO_FATAL_FAILURE(choose("ChooseGameGenrePage", "genre-1", "genres", "NextButton", [](QWidget* genres) {
      auto* count = visible<QLabel>(genres, "SelectedCount");
      ASSERT_NE(count, nullptr);
      EXPECT_EQ(count->text(), "Selected Genre(2)");  // Shooter and Fighting
    }));
    ASSERT_NO_FATAL_FAILURE(choose("GamePlayedPage", "game-31", "games", "FinishButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyPage("BottomNavPage"); }, kRoadWaitMs)) << describePages();
    ASSERT_NE(waitVisible("ShellRail"), nullptr);
    ASSERT_TRUE(homeSettles());
    shot("shell");
  }

  // The shell's start registers this device for notifications; a run ends once that is done
  // (a process that ends takes its unfinished work with it, this one would carry it over).
  void waitForThisDeviceRegistered() {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return graph_->prefs().getPcDeviceUdidUserId() == std::optional<std::string>("4217"); }, kRoadWaitMs));
  }

  // A restart over the same data folder opens the shell at once.
  void restartOpensTheShell() {
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyPage("BottomNavPage"); }, kRoadWaitMs)) << describePages();
    ASSERT_NE(waitVisible<QAbstractButton>("RailProfile"), nullptr);
    ASSERT_TRUE(homeSettles());
    shot("restart_shell");
  }

  // Logout from the profile tab returns to the login screen; a restart stays there.
  void logOutAndRestart() {
    QAbstractButton* profileTab = waitVisible<QAbstractButton>("RailProfile");
    ASSERT_NE(profileTab, nullptr);
    QTest::mouseClick(profileTab, Qt::LeftButton);
    QAbstractButton* logout = waitVisible<QAbstractButton>("Logout");
    ASSERT_NE(logout, nullptr);
    auto* shownName = visible<QLabel>(app_.get(), "Username");
    ASSERT_NE(shownName, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownName->toolTip() == plainToolTip("ada_road"); }, kRoadWaitMs))
        << shownName->toolTip().toStdString();
    ASSERT_TRUE(logout->isVisible());
    // The genres count as the genre page counted them.
    auto* genres = waitVisible<QAbstractButton>("Genres");
    ASSERT_NE(genres, nullptr);
    const auto genresCount = [genres] {
      auto* badge = visible<QLabel>(genres, "CountContainer");
      return badge ? badge->text() : QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return genresCount() == "2"; }, kRoadWaitMs)) << genresCount().toStdString();
    shot("profile_tab");
    QTest::mouseClick(logout, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyPage("LoginPage"); }, kRoadWaitMs)) << describePages();
    ASSERT_NE(waitVisible("GoogleSignInButton"), nullptr);
    EXPECT_EQ(service_->count("playtest/api/user/logout"), 1);
    shot("logged_out");
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyPage("LoginPage"); }, kRoadWaitMs)) << describePages();
    shot("restart_login");
  }

  static inline const std::string kAvatarKey = "avatar/ada_road/me.png";
  QString shots_;
  int shotCount_ = 0;
  QTemporaryDir home_;
  std::string base_;
  std::string bucket_;
  std::unique_ptr<FakeService> service_;
  std::unique_ptr<S3Peer> s3_;
  BrowserCatcher browser_;
  QWidget hostView_;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<engine::MethodChannel> links_;
  std::unique_ptr<platform::SingleInstance> instance_;
  ConstantsScope constants_;
  std::optional<AppGraph> graph_;
  std::unique_ptr<main::MyApp> app_;
};

}  // namespace testing_support
