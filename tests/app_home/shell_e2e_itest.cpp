#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPropertyAnimation>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "app/common/form_controls.h"
#include "app/common/veil.h"
#include "app/data/graphql/graphql_service.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/home/home_feature.h"
#include "app/home/pages/bottom_nav_page.h"
#include "app/home/shell_model.h"
#include "app/home/widgets/notification_banner.h"
#include "app/main/my_app.h"
#include "app/playtest/playtest_details_bloc.h"
#include "engine/engine.h"
#include "platform/single_instance/single_instance.h"
#include "windows/host/link_forwarding.h"
#include "app_home/support/shell_fakes.h"
#include "app_remote/support/fake_service.h"

using testing_support::Json;
using testing_support::pumpUntil;

namespace {

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The signed-in tester on the real shell, as a run of corvena has it: the application graph built
// in-process over a host engine's messenger, the root view on the test bed's display, the host's
// hand-over of later starts' links on the single-instance socket, the fake service and a
// namespace of the reference Socket.IO server of its own. The screens are driven by their
// widgets' object names and the screen is saved at each step under build/e2e/.
class ShellEndToEnd : public testing_support::ServiceTest {
 protected:
  main::AppServices::Options graphOptions() override {
    main::AppServices::Options options;
    options.messenger = engine_.appMessenger();
    return options;
  }

  void SetUp() override {
    if (envText("VORLA_SOCKET_URL").empty() || envText("DISPLAY").empty())
      GTEST_SKIP() << "needs the test bed's display and Socket.IO server (run under scripts/testbed.sh)";
    // The single-instance lock and socket, shared with the second corvena start.
    ASSERT_TRUE(scratch_.isValid());
    const std::string runtime = scratch_.path().toStdString() + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    signIn();

    static int counter = 0;
    const std::string nsp = "t/e2e" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "/";
    socketServer_ = std::make_unique<testing_support::FakeService>(envText("VORLA_SOCKET_URL") + nsp);
    auto config = std::make_shared<AppConfig>(*Constants::config);
    config->socketUrl = envText("VORLA_SOCKET_URL") + nsp;
    config->webBaseUrl = "https://vorla.gg/";
    Constants::config = config;
    testing_support::waitFor(services().graphQL().rebuild());
    testing_support::waitFor(services().startDeepLinks());

    instance_ = std::make_unique<platform::SingleInstance>("corvena");
    ASSERT_EQ(instance_->acquire(), platform::SingleInstance::Role::Primary) << instance_->unavailableReason();
    links_ = std::make_unique<host::LinkForwarding>(*instance_, engine_, [this] {
      if (app_) app_->raise();
    });
    ASSERT_TRUE(links_->listen());

    // As a run starts: the splash finds the stored session and opens the shell.
    app_ = std::make_unique<main::MyApp>(services().navigator(), "SplashPage", std::nullopt);
    app_->resize(1280, 800);
    app_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_.get()));
    // The shell is up once its socket is connected and it listens, right after this PC's push
    // registration (a notification that arrives before is not kept for a later listener).
    ASSERT_TRUE(pumpUntil([&] { return socketServer_->call("GET", "state")["live"] == 1; }, 10000))
        << socketServer_->call("GET", "state").dump();
    ASSERT_TRUE(pumpUntil([&] { return prefs().getPcDeviceUdidUserId() == "4217"; }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return visible<QLabel>("Greeting") != nullptr; }, 10000));
  }

  void TearDown() override {
    app_.reset();
    links_.reset();
    ServiceTest::TearDown();
  }

  // The visible widget of that type and object name on any window, or null.
  template <typename W>
  W* visible(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets())
      for (W* w : top->findChildren<W*>(name))
        if (w->isVisible()) return w;
    return nullptr;
  }
  // The visible label showing `text`, under `root` or on any window.
  QLabel* label(const QString& text, QWidget* root = nullptr) {
    const QList<QWidget*> roots = root ? QList<QWidget*>{root} : QApplication::topLevelWidgets();
    for (QWidget* top : roots)
      for (QLabel* l : top->findChildren<QLabel*>())
        if (l->isVisible() && testing_support::shownText(l) == text) return l;
    return nullptr;
  }
  BottomNavPage* shell() { return visible<BottomNavPage>("BottomNavPage"); }

  // The whole test bed screen, windows and dialogs alike, as build/e2e/<name>.png.
  void screenshot(const QString& name) {
    const QString dir = QString(VORLA_BINARY_DIR) + "/e2e";
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + name + ".png")) << name.toStdString();
  }

  Json socketControl(const std::string& name, const Json& body) { return socketServer_->call("POST", name, body); }

  QWidget engineView_;
  engine::Engine engine_{&engineView_};
  QTemporaryDir scratch_;
  std::unique_ptr<platform::SingleInstance> instance_;  // in the runtime folder above
  std::unique_ptr<host::LinkForwarding> links_;
  std::unique_ptr<testing_support::FakeService> socketServer_;
  std::unique_ptr<main::MyApp> app_;
};

TEST_F(ShellEndToEnd, ServerNotificationShowsABannerWhoseActionOpensTheRequestOnTheDetailsTab) {
  screenshot("shell-1-signed-in");
  socketControl("emit", {{"shape", "map"},
                         {"customData",
                          {{"type", 1},
                           {"id", 907},
                           {"gameName", "Kingdom Forge"},
                           {"number_of_days", 4},
                           {"session_type", "MULTI_SESSION"}}},
                         {"title", "Kingdom Forge"},
                         {"body", "A new playtest is waiting for you"},
                         {"message", "A new playtest is waiting for you"}});

  ASSERT_TRUE(pumpUntil([&] { return shell() && shell()->banner()->isShown(); }));
  NotificationBanner* banner = shell()->banner();
  EXPECT_EQ(banner->findChild<QLabel*>("BannerTitle")->text(), "Kingdom Forge");
  ASSERT_NE(banner->actionButton(), nullptr);
  EXPECT_EQ(banner->actionButton()->text(), "View");
  // Kept until the tester acts on it.
  EXPECT_TRUE(testing_support::waitFor(prefs().getNotification(1)).has_value());
  ASSERT_TRUE(pumpUntil([&] { return banner->slide()->state() == QAbstractAnimation::Stopped; }));
  screenshot("shell-2-banner");

  QTest::mouseClick(banner->actionButton(), Qt::LeftButton);
  // A fresh shell on the details tab of the notified request.
  ASSERT_TRUE(pumpUntil([&] { return visible<QWidget>("PlaytestDetailsPage") != nullptr; }, 10000));
  // The shell shows its tab at once and tells the shared bloc after its first frame.
  EXPECT_TRUE(
      pumpUntil([&] { return services().home().bottomNavBloc().state().selectedIndex == shell::details; }, 10000));
  EXPECT_NE(shell()->backArrow(), nullptr);
  EXPECT_TRUE(shell()->backArrow()->isVisible());
  EXPECT_TRUE(shell()->railButton(1)->isChecked());  // the details tab lights "Playtests"
  EXPECT_FALSE(shell()->banner()->isShown());
  ASSERT_TRUE(pumpUntil([&] { return services().playtestDetails().state().requestId() == 907; }, 10000));
  ASSERT_TRUE(
      pumpUntil([&] { return label("Kingdom Forge", visible<QWidget>("PlaytestDetailsPage")) != nullptr; }, 10000));
  EXPECT_TRUE(pumpUntil([&] { return !testing_support::waitFor(prefs().getNotification(1)).has_value(); }));
  screenshot("shell-3-details-of-the-notified-request");
}

TEST_F(ShellEndToEnd, InviteLinkOfASecondStartJoinsTheStudio) {
  screenshot("invite-1-signed-in");
  auto secondStart = [&](const QString& link) {
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(VORLA_CORVENA, {link});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(pumpUntil([&] { return second.state() == QProcess::NotRunning; }, 30000))
        << second.readAll().toStdString();
    const QString said = QString::fromUtf8(second.readAll());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains("already running and took over")) << said.toStdString();
  };
  // Links are handled in the order they come: a code with control bytes and a way out of a
  // folder is neither stored nor sent, so the one join below is the good link's.
  secondStart("https://vorla.gg/get-the-app/s/..%2F..%2FNORTH42%0A%1B%5B2J");
  if (HasFatalFailure()) return;
  secondStart("https://vorla.gg/get-the-app/s/NORTH42");
  if (HasFatalFailure()) return;

  // The running shell joins at once and tells the tester where they landed.
  const QString welcome = "WELCOME TO Stellar Drift first-session playtest!";
  ASSERT_TRUE(pumpUntil([&] { return label(welcome) != nullptr; }, 10000));
  const Json joins = service().requests("playtest/api/player-invite/invite-code/map-user");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0]["body"],
            Json({{"data", {{"inviteCode", "NORTH42"}, {"userId", 4217}, {"filter_platform", "PC"}}}}));
  const Json studios = service().state()["studios"];
  bool member = false;
  for (const auto& studio : studios) member = member || studio["id"] == 3;
  EXPECT_TRUE(member) << studios.dump();
  EXPECT_EQ(testing_support::waitFor(prefs().getInviteCode()).value_or("?"), "");
  screenshot("invite-2-welcome");

  QWidget* dialog = label(welcome)->window();
  auto* jumpIn = dialog->findChild<QAbstractButton*>("button");
  ASSERT_NE(jumpIn, nullptr);
  EXPECT_EQ(jumpIn->text(), "Jump In Now");
  QTest::mouseClick(jumpIn, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return label(welcome) == nullptr; }));

  // Profile, then its studios entry: the joined studio is listed.
  QTest::mouseClick(visible<QAbstractButton>("RailProfile"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return visible<QAbstractButton>("My Studios Network") != nullptr; }, 10000));
  // The profile loads under its veil, which takes every click until it lifts.
  ASSERT_TRUE(pumpUntil([&] { return visible<Veil>(QString()) == nullptr; }, 10000));
  QTest::mouseClick(visible<QAbstractButton>("My Studios Network"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return label("YOU ARE PART OF 3 GAME STUDIOS") != nullptr; }, 10000));
  EXPECT_EQ(services().home().bottomNavBloc().state().selectedIndex, shell::studios);
  screenshot("invite-3-studios");
}

}  // namespace
