#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <cmath>
#include <map>

#include "app/account/splash_page.h"
#include "app/main/app_lifecycle_tracker.h"
#include "app/main/my_app.h"
#include "app/routes/navigator.h"
#include "app/theme/text_scale.h"
#include "app_local/support/scratch_store.h"

using main::AppLifecycleTracker;
using main::MyApp;

namespace {

class RootView : public testing_support::ScratchStore {
 protected:
  void SetUp() override {
    ScratchStore::SetUp();
    // The splash's second passes when a test says so, however late a busy machine paints.
    main::AppServices::Options options;
    options.accountClock = &clock_;
    graph_.emplace(std::move(options));
  }
  Navigator& nav() { return graph_->services().navigator(); }
  ManualClock clock_;
};

// The theme's face names resolve to the bundled fonts once they are registered.
bool fontsRegistered() { return QFontInfo(QFont("Rift")).family() == "Bebas Neue"; }

}  // namespace

// Each case runs in a process of its own, so no font is registered when it starts.
TEST_F(RootView, TheSplashPageComesUpWithoutTheFontsAndTheNextPageHasThem) {
  ASSERT_FALSE(fontsRegistered());
  {
    MyApp app(nav(), "SplashPage", std::nullopt);
    EXPECT_FALSE(fontsRegistered());
    nav().pushReplacementNamed("LoginPage");
    EXPECT_TRUE(fontsRegistered());  // before the page is laid out or painted
  }
}

TEST_F(RootView, TheSplashPageRegistersTheFontsOnceItIsPainted) {
  MyApp app(nav(), "SplashPage", std::nullopt);
  app.resize(400, 300);
  app.show();
  QDeadlineTimer deadline(10000);
  while (!fontsRegistered() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  EXPECT_TRUE(fontsRegistered());
  EXPECT_EQ(nav().pages(), std::vector<std::string>{"SplashPage"});
  // Its second over, the splash moves on.
  clock_.advance(account::SplashPage::kDelay);
  const auto moved = [&] { return nav().pages() == std::vector<std::string>{"LoginPage"}; };
  deadline.setRemainingTime(10000);
  while (!moved() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  EXPECT_TRUE(moved());
}

TEST_F(RootView, AnyOtherFirstPageHasTheFontsFromTheStart) {
  MyApp app(nav(), "/inviteCode", std::map<std::string, std::string>{{"code", "INV42"}});
  EXPECT_TRUE(fontsRegistered());
}

TEST_F(RootView, StartsWithExactlyOneRouteFromTheRouteTable) {
  {
    MyApp app(nav(), "SplashPage", std::nullopt);
    EXPECT_EQ(nav().pages(), std::vector<std::string>{"SplashPage"});
    EXPECT_TRUE(nav().isMounted());
  }
  // An invite route is one name, not "/" and "inviteCode": the table's default route answers it.
  MyApp app(nav(), "/inviteCode", std::map<std::string, std::string>{{"code", "INV42"}});
  ASSERT_EQ(nav().pages().size(), 1u);
  EXPECT_EQ(nav().pages()[0], "LoginPage");  // nobody is signed in
}

TEST_F(RootView, ScreensAreAtMost720WideAndCentred) {
  MyApp app(nav(), "SplashPage", std::nullopt);
  app.resize(1200, 800);
  app.show();
  QApplication::processEvents();
  EXPECT_EQ(app.navigatorHost()->width(), MyApp::kMaxWidth);
  EXPECT_EQ(app.navigatorHost()->x(), (1200 - MyApp::kMaxWidth) / 2);
  EXPECT_EQ(app.navigatorHost()->height(), 800);
  // The room beside the screen is dark, not the page colour.
  const QImage shot = app.grab().toImage();
  EXPECT_EQ(shot.pixelColor(10, 400), QColor(Qt::black));
  EXPECT_EQ(shot.pixelColor(1190, 400), QColor(Qt::black));
  app.resize(500, 800);
  QApplication::processEvents();
  EXPECT_EQ(app.navigatorHost()->width(), 500);
}

// The platform's text scale reaches the screens' texts, kept between 1.0 and 1.15.
TEST_F(RootView, TextsFollowThePlatformScaleWithinItsRange) {
  auto sizes = [this](double platformScale) {
    MyApp app(nav(), "LoginPage", std::nullopt, nullptr, platformScale);
    std::map<QString, int> bySize;
    for (auto* label : app.findChildren<QLabel*>())
      if (!label->text().isEmpty()) bySize[label->text()] = label->font().pixelSize();
    return std::make_pair(app.textScale(), bySize);
  };
  const auto [one, plain] = sizes(1.0);
  ASSERT_DOUBLE_EQ(one, 1.0);
  ASSERT_FALSE(plain.empty());
  const struct {
    double platform;
    double applied;
  } cases[] = {{0.8, 1.0}, {1.1, 1.1}, {2.0, 1.15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    const auto [scale, scaled] = sizes(c.platform);
    EXPECT_DOUBLE_EQ(scale, c.applied);
    ASSERT_EQ(scaled.size(), plain.size());
    for (const auto& [text, size] : plain) {
      SCOPED_TRACE(text.toStdString());
      EXPECT_EQ(scaled.at(text), std::lround(size * c.applied));
    }
  }
  text_scale::set(1.0);
}

TEST_F(RootView, LifecycleReportsColdStartThenEachResume) {
  std::vector<std::string> opened;
  int resumeChecks = 0;
  AppLifecycleTracker tracker(
      new MyApp(nav(), "SplashPage", std::nullopt), [&] { ++resumeChecks; }, nullptr,
      [&](const std::string& event, nlohmann::ordered_json props) {
        EXPECT_EQ(event, "App Opened");
        opened.push_back(props["name"].get<std::string>());
      });
  EXPECT_EQ(opened, std::vector<std::string>{"cold_start"});

  // The window's first activation is the start itself.
  tracker.onApplicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(opened.size(), 1u);
  tracker.onApplicationStateChanged(Qt::ApplicationInactive);
  tracker.onApplicationStateChanged(Qt::ApplicationHidden);
  EXPECT_EQ(opened.size(), 1u);
  tracker.onApplicationStateChanged(Qt::ApplicationActive);
  tracker.onApplicationStateChanged(Qt::ApplicationInactive);
  tracker.onApplicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(opened, (std::vector<std::string>{"cold_start", "resume", "resume"}));
  EXPECT_EQ(resumeChecks, 2);
}
