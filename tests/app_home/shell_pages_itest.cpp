#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCalendarWidget>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <set>

#include "app/account/logout_service.h"
#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/common/pull_to_refresh.h"
#include "app/common/reloads_on_visit.h"
#include "app/common/request_card.h"
#include "app/common/svg_icon_button.h"
#include "app/data/graphql/graphql_service.h"
#include "app/data/remote/api_service.h"
#include "app/data/repository/homepage_repository.h"
#include "app/data/repository/notification_repository.h"
#include "app/data/repository/studio_repository.h"
#include "app/home/pages/bottom_nav_page.h"
#include "app/home/pages/home_tabs.h"
#include "app/home/shell_model.h"
#include "app/home/widgets/home_dialogs.h"
#include "app/home/widgets/notification_banner.h"
#include "app/playtest/pages/web_view_page.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/theme/kit_theme.h"
#include "app_config/support/loopback_http_server.h"
#include "app_home/support/shell_fakes.h"
#include "app_playtest/support/web_host_fake.h"
#include "app_remote/support/fake_service.h"

// GCC 12 warns for every member an aggregate's initializer leaves out, designated or not, though
// such a member takes its default member initializer or is value-initialized: what the short
// initializers below rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using testing_support::FakeSocket;
using testing_support::FakeUi;
using testing_support::Json;
using testing_support::note;
using testing_support::pump;
using testing_support::pumpUntil;
using testing_support::shownText;

namespace {

bool showsText(QWidget* root, const QString& text) {
  for (auto* l : root->findChildren<QLabel*>())
    if (shownText(l) == text && l->isVisibleTo(root)) return true;
  return false;
}

QAbstractButton* button(QWidget* root, const QString& text) {
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->text() == text && b->isVisibleTo(root)) return b;
  return nullptr;
}

int count(QWidget* root, const QString& text) {
  int n = 0;
  for (auto* b : root->findChildren<QAbstractButton*>()) n += b->text() == text && b->isVisibleTo(root);
  return n;
}

template <typename W>
bool has(QWidget* root) {
  for (auto* w : root->findChildren<W*>())
    if (w->isVisibleTo(root)) return true;
  return false;
}

// Each page against the fake service: what it shows while its load is pending, for an empty
// answer, for a failed one (and that Retry loads again), and for the seeded tester.
class ShellPagesTest : public testing_support::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    signIn();
    testing_support::waitFor(services().graphQL().rebuild());
    api = services().makeApi();
  }

  HomeBloc::Deps homeDeps() {
    HomeBloc::Deps deps;
    deps.prefs = &prefs();
    deps.homepage = std::make_shared<HomepageRepositoryImpl>(api);
    deps.studios = std::make_shared<StudioRepositoryImpl>(api);
    return deps;
  }
  // A window for the username prompt to open over.
  static void showHost(QWidget& host) {
    host.resize(1280, 800);
    host.show();
  }
  std::unique_ptr<QWidget> home() {
    HomeBloc::Deps deps = homeDeps();
    deps.ui = &ui;
    deps.timeZoneName = [] { return std::string("Asia/Kolkata"); };
    return show(
        new HomePage({}, std::make_unique<HomeBloc>(deps), {}, [this](int64_t id) { opened.push_back(id); }, {}));
  }
  std::unique_ptr<QWidget> playtests() {
    return show(new PlaytestsPage(nullptr,
                                  std::make_unique<PlaytestsBloc>(std::make_shared<HomepageRepositoryImpl>(api)),
                                  [this](int64_t id) { opened.push_back(id); }));
  }
  std::unique_ptr<QWidget> studios() {
    return show(new StudioPage(std::make_unique<StudioBloc>(std::make_shared<StudioRepositoryImpl>(api))));
  }
  std::unique_ptr<QWidget> notifications() {
    NotificationBloc::Deps deps;
    deps.prefs = &prefs();
    deps.notifications = std::make_shared<NotificationRepositoryImpl>(api, services().deviceInfo());
    deps.studios = std::make_shared<StudioRepositoryImpl>(api);
    deps.ui = &ui;
    return show(new NotificationPage(
        std::make_unique<NotificationBloc>(deps), [this](int64_t id) { opened.push_back(id); },
        [this] { ++preferencesOpened; }));
  }
  static std::unique_ptr<QWidget> show(QWidget* page) {
    page->resize(1184, 740);
    page->show();
    return std::unique_ptr<QWidget>(page);
  }
  void failOnce(const std::string& path) { service().rules(Json::array({{{"path", path}, {"status", 500}}})); }
  void hang(const std::string& path) { service().rules(Json::array({{{"path", path}, {"hang", true}}})); }
  // A lean copy of a seeded active playtest (thousands of them stay within the bound of one
  // answer) with this id, game name and availability.
  Json leanRequest(int id, const std::string& name, const char* availability) {
    if (leanModel_.is_null()) {
      const Json seeded = service().state()["playtestRequests"];
      for (const Json& r : seeded)
        if (r.value("availability_status", "") == "active" && r.value("request_type", "") == "PLAYTEST") leanModel_ = r;
      EXPECT_FALSE(leanModel_.is_null());
      for (const char* key : {"description", "instructions", "project_name", "genres", "title"}) leanModel_.erase(key);
      leanModel_["playtest_response"].erase("form_id");
    }
    Json r = leanModel_;
    r["id"] = id;
    r["game"]["name"] = name;
    r["availability_status"] = availability;
    r["playtest_response"]["id"] = 100000 + id;
    return r;
  }

  std::shared_ptr<ApiService> api;
  FakeUi ui;
  std::vector<int64_t> opened;
  int preferencesOpened = 0;

 private:
  Json leanModel_;
};

constexpr const char* kPlaytests = "playtest/api/request/v1/get-assigned-playtests";
constexpr const char* kStudios = "playtest/api/company/list";
constexpr const char* kNotifications = "api/push-notification/message/4217";

TEST_F(ShellPagesTest, DashboardShowsTheActiveRequestsTotalsAndItsOtherStates) {
  {
    auto page = home();
    ASSERT_TRUE(pumpUntil([&] {
      // Four active or in-progress requests, the screener and the mock playtest.
      return page->findChildren<RequestCard*>().size() == 6 && showsText(page.get(), "Hi ada_plays!") &&
             showsText(page.get(), "3");
    }));
    EXPECT_TRUE(showsText(page.get(), "ACTIVE"));  // the upcoming requests wait behind the active ones
    EXPECT_TRUE(showsText(page.get(), "Screener Survey"));
    const auto cards = page->findChildren<RequestCard*>();
    EXPECT_TRUE(std::any_of(cards.begin(), cards.end(),
                            [](RequestCard* c) { return c->model().title == "Racing Habits Screener"; }));
    EXPECT_TRUE(showsText(page.get(), "MOCK REQUESTS"));
    EXPECT_FALSE(showsText(page.get(), "Block Logic"));
    EXPECT_TRUE(showsText(page.get(), "3"));                      // games play tested
    EXPECT_TRUE(showsText(page.get(), "Avg. Duration 25m 00s"));  // 75 minutes over three games
    // The two totals are level: labels at one height, figures at another, though only one tile
    // has a third line.
    QCoreApplication::processEvents();
    const auto labels = page->findChildren<QLabel*>("TotalLabel");
    const auto values = page->findChildren<QLabel*>("TotalValue");
    ASSERT_EQ(labels.size(), 2);
    ASSERT_EQ(values.size(), 2);
    auto top = [&](QWidget* w) { return w->mapTo(page.get(), QPoint(0, 0)).y(); };
    EXPECT_EQ(top(labels[0]), top(labels[1]));
    EXPECT_EQ(top(values[0]), top(values[1]));
    EXPECT_LT(top(labels[0]), top(values[0]));
  }
  {
    hang(kPlaytests);
    auto page = home();
    ASSERT_TRUE(pumpUntil([&] { return showsText(page.get(), "3"); }));
    EXPECT_TRUE(has<CustomLoadingIndicator>(page.get()));
  }
  {
    failOnce(kPlaytests);
    auto page = home();
    ASSERT_TRUE(pumpUntil([&] { return button(page.get(), "Retry") != nullptr; }));
    EXPECT_FALSE(has<RequestCard>(page.get()));
    button(page.get(), "Retry")->click();
    EXPECT_TRUE(pumpUntil([&] { return page->findChildren<RequestCard*>().size() == 6; }));
  }
  {
    service().setState({{"playtestRequests", Json::array()}, {"mockRequest", nullptr}});
    auto page = home();
    EXPECT_TRUE(pumpUntil([&] { return showsText(page.get(), "YOU HAVE NO NEW REQUESTS FOR NOW!"); }));
  }
}

// While the totals' answer is out the tiles spin under their captions instead of showing zeros
// as the tester's totals; the answer then replaces the spinners.
TEST_F(ShellPagesTest, DashboardTotalsSpinUntilTheirAnswerIsIn) {
  constexpr const char* kTotals = "playtest/api/user/v1/home-page-data";
  service().rules(Json::array({{{"path", kTotals}, {"park", true}}}));
  auto page = home();
  ASSERT_TRUE(pumpUntil([&] { return service().count(kTotals) == 1 && has<RequestCard>(page.get()); }));
  pump();
  const auto spinning = [&] {
    int n = 0;
    for (auto* w : page->findChildren<CustomLoadingIndicator*>("TotalLoading")) n += w->isVisibleTo(page.get());
    return n;
  };
  EXPECT_EQ(spinning(), 2);
  EXPECT_TRUE(showsText(page.get(), "GAMES PLAY TESTED"));
  EXPECT_TRUE(showsText(page.get(), "TOTAL DURATION"));
  EXPECT_TRUE(page->findChildren<QLabel*>("TotalValue").isEmpty());
  EXPECT_FALSE(showsText(page.get(), "0"));
  EXPECT_FALSE(showsText(page.get(), "00m 00s"));

  service().release(kTotals);
  ASSERT_TRUE(pumpUntil([&] { return showsText(page.get(), "Avg. Duration 25m 00s"); }));
  EXPECT_TRUE(showsText(page.get(), "3"));
  EXPECT_EQ(spinning(), 0);
}

TEST_F(ShellPagesTest, DashboardPulledDownOrF5LoadsAgainAndSpinsUntilTheRequestsAreIn) {
  auto page = home();
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  ASSERT_TRUE(pumpUntil([&] { return page->findChildren<RequestCard*>().size() == 6; }));
  auto* home = static_cast<HomePage*>(page.get());
  PullToRefresh* pull = home->pullToRefresh();
  ASSERT_NE(pull, nullptr);
  QWidget* viewport = pull->parentWidget()->findChild<QWidget*>("qt_scrollarea_viewport");
  ASSERT_NE(viewport, nullptr);
  auto wheelUp = [&] {
    const QPointF at(300, 200);
    QWheelEvent e(at, viewport->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(viewport, &e);
  };

  // Three notches up at the top of the page: the requests, totals and studios load again,
  // and the indicator spins while the requests are out.
  const int before = service().count(kPlaytests);
  const int totalsBefore = service().count("playtest/api/user/v1/home-page-data");
  hang(kPlaytests);
  for (int i = 0; i < 3; ++i) wheelUp();
  ASSERT_TRUE(pumpUntil([&] { return service().count(kPlaytests) == before + 1; }));
  EXPECT_TRUE(pumpUntil([&] { return service().count("playtest/api/user/v1/home-page-data") == totalsBefore + 1; }));
  pump();
  EXPECT_TRUE(pull->refreshing());
  EXPECT_TRUE(pull->isVisible());
  EXPECT_EQ(page->findChildren<RequestCard*>().size(), 6u);  // what was loaded stays meanwhile
  service().rules(Json::array());
  home->refresh();  // the hung load never answers: a new one does
  EXPECT_TRUE(pumpUntil([&] { return !pull->refreshing(); }));
  EXPECT_TRUE(pull->isHidden());

  // F5 asks for the same.
  const int afterPull = service().count(kPlaytests);
  QTest::keyClick(page.get(), Qt::Key_F5);
  EXPECT_TRUE(pull->refreshing());
  ASSERT_TRUE(pumpUntil([&] { return service().count(kPlaytests) == afterPull + 1; }));
  EXPECT_TRUE(pumpUntil([&] { return !pull->refreshing(); }));
  EXPECT_EQ(page->findChildren<RequestCard*>().size(), 6u);
}

// A row of cards wider than the page scrolls sideways under a scroll bar in the kit's dark look.
TEST_F(ShellPagesTest, DashboardCardRowsScrollUnderTheKitsScrollBar) {
  auto page = home();
  page->resize(560, 740);
  ASSERT_TRUE(pumpUntil([&] { return page->findChildren<RequestCard*>().size() == 6; }));
  pump();
  QScrollBar* bar = nullptr;
  for (auto* row : page->findChildren<QScrollArea*>("CardRow"))
    if (row->horizontalScrollBar()->isVisible()) bar = row->horizontalScrollBar();
  ASSERT_NE(bar, nullptr);
  const QImage shot = bar->grab().toImage();
  bool handle = false;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      handle |= c.rgb() == kit::colour::fieldBorder().rgb();
      ASSERT_LT(c.lightness(), 128) << "a light pixel at " << x << "," << y;
    }
  EXPECT_TRUE(handle);
}

// Thousands of active requests on the dashboard: their row builds the cards in view and a slice
// beyond; the sideways wheel, the row's scroll bar, the arrow keys and Tab build the rest as the
// tester goes, to the very last card, and Tab walks the cards in their order on to what follows
// the row.
TEST_F(ShellPagesTest, DashboardRowOfThousandsBuildsTheCardsInViewAndTheRestAsTheTesterGoes) {
  constexpr int kActive = 3000;
  Json many = Json::array();
  for (int i = 0; i < kActive; ++i) many.push_back(leanRequest(20000 + i, "Game " + std::to_string(i), "active"));
  ASSERT_LT(many.dump().size(), 3u << 20);
  service().setState({{"playtestRequests", many}});

  auto page = home();
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  QScrollArea* row = nullptr;
  ASSERT_TRUE(pumpUntil(
      [&] {
        for (auto* area : page->findChildren<QScrollArea*>("CardRow"))
          for (auto* card : area->findChildren<RequestCard*>())
            if (card->model().title == "Game 0") row = area;
        return row != nullptr;
      },
      30000));
  pump();
  auto cards = [&] { return row->findChildren<RequestCard*>(); };
  auto title = [](QWidget* w) {
    auto* card = qobject_cast<RequestCard*>(w);
    return card ? card->model().title : std::string("(not a card)");
  };
  QScrollBar* bar = row->horizontalScrollBar();
  QWidget* viewport = row->viewport();
  const qsizetype first = cards().size();
  EXPECT_GT(first, viewport->width() / 144 + 1);  // more than the row shows: the next ones are ready
  EXPECT_LE(first, 64);
  EXPECT_TRUE(bar->isVisible());
  auto nextStop = [](QWidget* w) {
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus));
    return w;
  };
  QWidget* afterRow = nextStop(cards().back());
  EXPECT_FALSE(row->isAncestorOf(afterRow));

  // Each way of moving along the row moves it, and near the end of what is built, builds more.
  auto goesOn = [&](const char* how, const std::function<void()>& move) {
    SCOPED_TRACE(how);
    qsizetype before = cards().size();
    int grew = 0;
    for (int i = 0; i < 400 && grew < 2; ++i) {
      const int at = bar->value();
      move();
      pump();
      ASSERT_GT(bar->value(), at);
      ASSERT_GE(cards().size(), before);
      grew += cards().size() > before;
      before = cards().size();
    }
    EXPECT_EQ(grew, 2);
    EXPECT_LT(before, 400);
  };
  goesOn("the sideways wheel", [&] {
    const QPointF at(100, 60);
    QWheelEvent e(at, viewport->mapToGlobal(at), {}, QPoint(-120, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(viewport, &e);
  });
  goesOn("a click on the scroll bar's track",
         [&] { QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 4, bar->height() / 2)); });
  goesOn("the arrow key", [&] {
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_Right);
  });

  // Tab from the first card walks the cards in order past the ones built after it, and the row
  // follows the focus.
  bar->setValue(0);
  pump();
  cards().front()->setFocus(Qt::TabFocusReason);
  const qsizetype beforeTab = cards().size();
  for (int k = 1; k <= beforeTab + 16; ++k) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    pump();
    ASSERT_EQ(title(QApplication::focusWidget()), "Game " + std::to_string(k));
    const QRect seen(QApplication::focusWidget()->mapTo(viewport, QPoint(0, 0)), QApplication::focusWidget()->size());
    EXPECT_TRUE(viewport->rect().contains(seen));
  }
  EXPECT_GT(cards().size(), beforeTab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(title(QApplication::focusWidget()), "Game " + std::to_string(beforeTab + 15));

  // End, again and again, reaches the last card, slice by slice.
  int grew = 0;
  qsizetype before = cards().size();
  for (int i = 0; i < 2000 && cards().size() < kActive; ++i) {
    QTest::keyClick(bar, Qt::Key_End);
    pump();
    grew += cards().size() > before;
    before = cards().size();
  }
  ASSERT_EQ(cards().size(), kActive);
  EXPECT_GT(grew, 10);
  EXPECT_EQ(title(cards().back()), "Game " + std::to_string(kActive - 1));
  // The focus chain holds every card once, in order, and goes on past the last one to what
  // follows the row, as it did before the row grew.
  QWidget* w = cards().front();
  for (int k = 0; k < kActive; ++k, w = nextStop(w)) ASSERT_EQ(title(w), "Game " + std::to_string(k));
  EXPECT_EQ(w, afterRow);
}

TEST_F(ShellPagesTest, DashboardTotalsThatFailToLoadSaySoAndLoadAgainOnRetry) {
  constexpr const char* kTotals = "playtest/api/user/v1/home-page-data";
  const Json failures[] = {
      {{"path", kTotals}, {"status", 500}},
      {{"path", kTotals}, {"status", 200}, {"body", {{"success", false}, {"message", "stats are being rebuilt"}}}},
  };
  for (const Json& failure : failures) {
    SCOPED_TRACE(failure.dump());
    service().rules(Json::array({failure}));
    auto page = home();
    ASSERT_TRUE(pumpUntil([&] {
      return showsText(page.get(), "Your totals could not be loaded.") &&
             page->findChildren<RequestCard*>().size() == 6;
    }));
    // No figure stands in for the ones that did not come.
    EXPECT_TRUE(page->findChildren<QLabel*>("TotalValue").isEmpty());
    EXPECT_FALSE(showsText(page.get(), "00m 00s"));
    EXPECT_FALSE(showsText(page.get(), "GAMES PLAY TESTED"));

    auto* failed = page->findChild<QWidget*>("TotalsError");
    ASSERT_TRUE(failed);
    QAbstractButton* retry = button(failed, "Retry");
    ASSERT_TRUE(retry);
    const int requestsBefore = service().count(kPlaytests);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return showsText(page.get(), "Avg. Duration 25m 00s"); }));
    EXPECT_TRUE(showsText(page.get(), "3"));
    EXPECT_FALSE(page->findChild<QWidget*>("TotalsError"));
    EXPECT_EQ(page->findChildren<QLabel*>("TotalValue").size(), 2);
    EXPECT_EQ(service().count(kPlaytests), requestsBefore);  // only the totals load again
    EXPECT_EQ(page->findChildren<RequestCard*>().size(), 6u);
  }
}

TEST_F(ShellPagesTest, PlaytestsListFilesRequestsUnderTheirTabsAndShowsItsOtherStates) {
  {
    auto page = playtests();
    ASSERT_TRUE(pumpUntil([&] { return has<RequestCard>(page.get()); }));
    auto* tabs = page->findChild<CustomTabScreens*>("PlaytestTabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->controller().index(), 0);
    // The cards below the view come a turn after the first ones.
    EXPECT_TRUE(pumpUntil([&] { return tabs->pages()->widget(0)->findChildren<RequestCard*>().size() >= 5; }));
    EXPECT_EQ(tabs->pages()->widget(0)->findChildren<RequestCard*>().size(), 5u);  // three active, two upcoming
    EXPECT_EQ(tabs->pages()->widget(1)->findChildren<RequestCard*>().size(), 1u);
    EXPECT_EQ(tabs->pages()->widget(2)->findChildren<RequestCard*>().size(), 1u);
  }
  {
    hang(kPlaytests);
    auto page = playtests();
    pump();
    EXPECT_TRUE(has<CustomLoadingIndicator>(page.get()));
  }
  {
    failOnce(kPlaytests);
    auto page = playtests();
    ASSERT_TRUE(pumpUntil([&] { return button(page.get(), "Retry") != nullptr; }));
    EXPECT_TRUE(showsText(page.get(), "Your playtests could not be loaded."));
    button(page.get(), "Retry")->click();
    EXPECT_TRUE(pumpUntil([&] { return has<RequestCard>(page.get()); }));
  }
  {
    service().setState({{"playtestRequests", Json::array()}});
    auto page = playtests();
    // Nothing upcoming or active: the list opens on "In Progress".
    EXPECT_TRUE(pumpUntil([&] { return showsText(page.get(), "YOU HAVE NO IN PROGRESS REQUESTS!"); }));
  }
}

// Each tab's content sends its analytics event once, when it is made: with the page, and again
// when a new visit makes it anew. Switching between the tabs with the mouse sends nothing.
TEST_F(ShellPagesTest, PlaytestTabsAreTrackedOnceWhenMadeAndNeverOnASwitch) {
  testing_support::LoopbackHttpServer collector;
  AnalyticsHelper analytics(std::make_unique<SegmentWindowsClient>(prefs().keyValueStore(), "key", collector.baseUrl()),
                            prefs(), services().deviceInfo());
  auto events = [&] {
    std::multiset<std::string> names;
    for (const auto& r : collector.requests()) names.insert(Json::parse(r.body).value("event", ""));
    return names;
  };
  const std::multiset<std::string> eachTab{"TabPlaytestUpcomingRequests", "TabPlaytestActiveRequests",
                                           "TabPlaytestHistoryRequests"};
  auto* playtests =
      new PlaytestsPage(&analytics, std::make_unique<PlaytestsBloc>(std::make_shared<HomepageRepositoryImpl>(api)), {});
  auto page = show(playtests);
  ASSERT_TRUE(pumpUntil([&] { return has<RequestCard>(playtests); }));
  ASSERT_TRUE(collector.waitForRequests(3));
  EXPECT_EQ(events(), eachTab);

  for (const int tab : {1, 2, 0}) {
    auto* tabs = playtests->findChild<CustomTabScreens*>("PlaytestTabs");
    ASSERT_NE(tabs, nullptr);
    QTest::mouseClick(tabs->strip(), Qt::LeftButton, {}, tabs->tabRect(tab).center());
    ASSERT_TRUE(pumpUntil([&] {
      return tabs->animation()->state() == QAbstractAnimation::Stopped && tabs->controller().index() == tab;
    }));
    EXPECT_EQ(playtests->selectedTab(), tab);
  }
  // A new visit: the three again, and nothing more (a switch's event would be among them).
  playtests->reloadOnVisit();
  ASSERT_TRUE(collector.waitForRequests(6));
  pump();
  std::multiset<std::string> twice = eachTab;
  twice.insert(eachTab.begin(), eachTab.end());
  EXPECT_EQ(events(), twice);
}

TEST_F(ShellPagesTest, StudiosListTheTesterStudiosAndShowTheirOtherStates) {
  {
    auto page = studios();
    ASSERT_TRUE(pumpUntil([&] { return showsText(page.get(), "YOU ARE PART OF 2 GAME STUDIOS"); }));
    // A row names the studio's owner, never the studio.
    EXPECT_TRUE(showsText(page.get(), "Priya Raman"));
    EXPECT_TRUE(showsText(page.get(), "owner@harbor.example.org"));  // an owner name of blanks
    EXPECT_FALSE(showsText(page.get(), "Pebble Games"));
  }
  {
    hang(kStudios);
    auto page = studios();
    pump();
    EXPECT_TRUE(has<CustomLoadingIndicator>(page.get()));
  }
  {
    failOnce(kStudios);
    auto page = studios();
    ASSERT_TRUE(pumpUntil([&] { return button(page.get(), "Retry") != nullptr; }));
    button(page.get(), "Retry")->click();
    EXPECT_TRUE(pumpUntil([&] { return showsText(page.get(), "Priya Raman"); }));
  }
  {
    service().setState({{"studios", Json::array()}});
    auto page = studios();
    // Widgets added to a shown page appear a turn later: wait for what is checked.
    ASSERT_TRUE(pumpUntil([&] {
      return showsText(page.get(), "YOU ARE PART OF 0 GAME STUDIOS") && !has<CustomLoadingIndicator>(page.get());
    }));
    EXPECT_FALSE(button(page.get(), "Retry"));
  }
}

// The banner's picture under its title and the translucent card that counts the studios in
// grey and violet; each row under a divider, its picture in a 60-pixel grey frame.
TEST_F(ShellPagesTest, StudiosDrawTheBannerCountAndFramedRows) {
  auto page = studios();
  ASSERT_TRUE(pumpUntil([&] { return showsText(page.get(), "Priya Raman"); }));
  pump();
  QWidget* root = page.get();
  auto placed = [root](QWidget* w) { return QRect(w->mapTo(root, QPoint()), w->size()); };
  QWidget* banner = page->findChild<QWidget*>("StudioBanner");
  ASSERT_NE(banner, nullptr);
  const QRect bannerAt = placed(banner);
  EXPECT_EQ(bannerAt.height(), 112);
  EXPECT_EQ(bannerAt.top(), 20);
  const QRect titleAt = placed(page->findChild<QWidget*>("StudioBannerTitle"));
  EXPECT_EQ(titleAt.bottom() + 1, bannerAt.bottom() + 1 - 56);
  const QRect card = placed(page->findChild<QWidget*>("StudioCount"));
  EXPECT_EQ(card, QRect(bannerAt.left() + 16, bannerAt.bottom() + 1 - 16 - 36, bannerAt.width() - 32, 36));

  const QImage shot = page->grab().toImage();
  auto pixels = [&](const QRect& area, QColor colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        n += std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
             std::abs(c.blue() - colour.blue()) < 8;
      }
    return n;
  };
  EXPECT_GT(pixels(card, QColor(0xD9, 0xD9, 0xD9)), 30);  // "YOU ARE PART OF", "GAME STUDIOS"
  EXPECT_GT(pixels(card, QColor(0xD0, 0xBC, 0xFF)), 10);  // the count

  const auto rows = page->findChildren<QWidget*>("StudioRow");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(page->findChildren<QWidget*>("StudioDivider").size(), 2);
  for (QWidget* row : rows) {
    QWidget* frame = row->findChild<QWidget*>("StudioAvatar");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->size(), QSize(60, 60));
    const QRect at = placed(frame);
    // The 2-pixel frame is grey on the straight part of its edge.
    EXPECT_EQ(shot.pixelColor(at.center().x(), at.top()), QColor(0x5A, 0x5A, 0x5A));
    EXPECT_EQ(shot.pixelColor(at.left(), at.center().y()), QColor(0x5A, 0x5A, 0x5A));
  }
}

// A long list shows at once without laying out all of it: the rows in view and a slice
// beyond are built, and going down builds the rest as the tester goes, to the very last row.
// The banner still counts every studio and the bell page every notification.
TEST_F(ShellPagesTest, LongListsBuildTheRowsInViewAndTheRestAsTheTesterScrolls) {
  Json studioList = Json::array(), history = Json::array();
  for (int i = 0; i < 600; ++i) {
    studioList.push_back({{"id", i},
                          {"name", "Studio " + std::to_string(i)},
                          {"user_owner_name", "Owner " + std::to_string(i)},
                          {"user_owner_email", "o@example.org"},
                          {"avatar", ""},
                          {"is_user_blocked", false}});
    history.push_back({{"id", i},
                       {"title", "Notice " + std::to_string(i)},
                       {"message", "m"},
                       {"notification_type", 1},
                       {"priority", "HIGH"},
                       {"extra_data", {{"type", 1}, {"id", 900 + i}}},
                       {"created_at", "2026-12-02T09:00:00Z"}});
  }
  service().setState({{"studios", studioList}, {"notifications", history}});
  struct Case {
    std::function<std::unique_ptr<QWidget>()> open;
    const char* row;
    QString first, last;
  };
  const Case cases[] = {{[this] { return studios(); }, "StudioRow", "Owner 0", "Owner 599"},
                        {[this] { return notifications(); }, "NotificationRow", "Notice 0", "Notice 599"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    auto page = c.open();
    ASSERT_TRUE(pumpUntil([&] { return showsText(page.get(), c.first); }, 20000));
    pump();
    if (QString(c.row) == "StudioRow") {
      EXPECT_TRUE(showsText(page.get(), "YOU ARE PART OF 600 GAME STUDIOS"));
    }
    const qsizetype first = page->findChildren<QWidget*>(c.row).size();
    EXPECT_GT(first, 5);  // more than the window shows: the rows just below are ready
    EXPECT_LT(first, 100);
    auto* area = page->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    qsizetype before = first;
    int grew = 0;
    for (int i = 0; i < 2000 && !showsText(page.get(), c.last); ++i) {
      QTest::keyClick(area->verticalScrollBar(), Qt::Key_End);
      pump();
      const qsizetype now = page->findChildren<QWidget*>(c.row).size();
      grew += now > before;
      before = now;
    }
    EXPECT_TRUE(showsText(page.get(), c.last));
    EXPECT_EQ(page->findChildren<QWidget*>(c.row).size(), 600);
    EXPECT_GT(grew, 10);  // built slice by slice on the way down
  }
}

// Thousands of playtests show at once: each tab's grid builds the rows in view and a slice
// beyond, the wheel and the keys build the rest as the tester goes, to the very last card, and
// Tab still walks the cards in their order across the rows built later. A tab behind the one in
// front builds its first slice only, and the rest once it is in front and scrolled.
TEST_F(ShellPagesTest, PlaytestGridsOfThousandsBuildTheRowsInViewAndTheRestAsTheTesterGoes) {
  Json many = Json::array();
  constexpr int kActive = 2000, kPast = 1000;
  for (int i = 0; i < kActive; ++i) many.push_back(leanRequest(20000 + i, "Game " + std::to_string(i), "active"));
  for (int i = 0; i < kPast; ++i) many.push_back(leanRequest(40000 + i, "Past " + std::to_string(i), "past"));
  ASSERT_LT(many.dump().size(), 3u << 20);
  service().setState({{"playtestRequests", many}});

  // The page in a window with the shell's banner over it, as the shell shows them.
  QWidget window;
  window.resize(1184, 740);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  QWidget* page = new PlaytestsPage(
      nullptr, std::make_unique<PlaytestsBloc>(std::make_shared<HomepageRepositoryImpl>(api)), {}, &window);
  column->addWidget(page);
  NotificationBanner banner({}, {}, &window);
  banner.setFixedWidth(1184);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(pumpUntil([&] { return has<RequestCard>(page); }, 30000));
  pump();
  // A notification comes in while the list is on screen: its banner's buttons are made after
  // the first rows.
  NotificationData pushed;
  pushed.customData.type = 1;
  pushed.customData.id = 20001;
  pushed.title = "A new playtest";
  pushed.body = "b";
  banner.present(pushed, true);
  pump();
  ASSERT_NE(banner.closeButton(), nullptr);
  auto* tabs = page->findChild<CustomTabScreens*>("PlaytestTabs");
  ASSERT_NE(tabs, nullptr);
  auto cards = [&](int tab) { return tabs->pages()->widget(tab)->findChildren<RequestCard*>(); };
  auto title = [](QWidget* w) {
    auto* card = qobject_cast<RequestCard*>(w);
    return card ? card->model().title : std::string("(not a card)");
  };
  const qsizetype first = cards(0).size();
  EXPECT_GT(first, 4);  // more than the window shows: the rows just below are ready
  EXPECT_LE(first, 64);
  EXPECT_LE(cards(2).size(), 32);  // behind the front tab: its first slice only
  EXPECT_EQ(title(cards(0).front()), "Game 0");

  // The wheel moves the view down a notch at a time; near the end of what is built, more is built.
  auto* area = page->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  QScrollBar* bar = area->verticalScrollBar();
  QWidget* viewport = area->viewport();
  auto wheelDown = [&] {
    const QPointF at(300, 300);
    QWheelEvent e(at, viewport->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(viewport, &e);
  };
  qsizetype before = first;
  int grewByWheel = 0;
  for (int i = 0; i < 1000 && grewByWheel < 2; ++i) {
    const int at = bar->value();
    wheelDown();
    EXPECT_GT(bar->value(), at);
    pump();
    const qsizetype now = cards(0).size();
    EXPECT_GE(now, before);
    grewByWheel += now > before;
    before = now;
  }
  EXPECT_EQ(grewByWheel, 2);
  EXPECT_LT(before, 200);

  // Tab from the first card walks every card in order, past the rows built after it.
  cards(0).front()->setFocus(Qt::TabFocusReason);
  for (int k = 1; k <= 3 * 32; ++k) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    pump();
    ASSERT_EQ(title(QApplication::focusWidget()), "Game " + std::to_string(k));
    const QRect seen(QApplication::focusWidget()->mapTo(viewport, QPoint(0, 0)), QApplication::focusWidget()->size());
    EXPECT_TRUE(viewport->rect().intersects(seen));  // the view follows the focus
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(title(QApplication::focusWidget()), "Game 95");

  // End, again and again, reaches the last card, slice by slice.
  int grew = 0;
  before = cards(0).size();
  for (int i = 0; i < 2000 && cards(0).size() < kActive; ++i) {
    QTest::keyClick(bar, Qt::Key_End);
    pump();
    grew += cards(0).size() > before;
    before = cards(0).size();
  }
  ASSERT_EQ(cards(0).size(), kActive);
  EXPECT_GT(grew, 10);
  EXPECT_EQ(title(cards(0).back()), "Game " + std::to_string(kActive - 1));
  EXPECT_LE(cards(2).size(), 32);

  // "Past" at the top of the page: a slice or two, then the rest as the tester goes down.
  QTest::keyClick(bar, Qt::Key_Home);
  QTest::mouseClick(tabs->strip(), Qt::LeftButton, {}, tabs->tabRect(2).center());
  ASSERT_TRUE(pumpUntil([&] { return tabs->animation()->state() == QAbstractAnimation::Stopped; }));
  pump();
  EXPECT_LE(cards(2).size(), 64);
  for (int i = 0; i < 2000 && cards(2).size() < kPast; ++i) {
    QTest::keyClick(bar, Qt::Key_End);
    pump();
  }
  ASSERT_EQ(cards(2).size(), kPast);
  EXPECT_EQ(title(cards(2).back()), "Past " + std::to_string(kPast - 1));
}

TEST_F(ShellPagesTest, NotificationsListTheHistoryWithTheirButtonsAndShowTheirOtherStates) {
  {
    auto page = notifications();
    ASSERT_TRUE(pumpUntil([&] { return showsText(page.get(), "Session 2 unlocked"); }));
    EXPECT_EQ(page->findChildren<QWidget*>("NotificationRow").size(), 5u);
    EXPECT_EQ(count(page.get(), "View"), 3);  // the closed screener has no button
    // 48 by 24, wider only where the label needs it: every label reads whole.
    for (auto* action : page->findChildren<CustomButton*>("NotificationAction")) {
      EXPECT_EQ(action->height(), 24) << action->text().toStdString();
      EXPECT_EQ(action->shownLabel(), action->text());
      if (action->text() == "View") {
        EXPECT_EQ(action->width(), 48);
      }
    }
    for (auto* row : page->findChildren<QWidget*>("NotificationRow")) {
      int boldSmall = 0;  // the message: grey, small and bold
      for (auto* l : row->findChildren<QLabel*>()) boldSmall += l->font().pixelSize() == 12 && l->font().bold();
      EXPECT_EQ(boldSmall, 1);
    }
    ASSERT_NE(button(page.get(), "Update"), nullptr);
    button(page.get(), "Update")->click();
    EXPECT_EQ(preferencesOpened, 1);
    button(page.get(), "View")->click();  // the newest: a new playtest
    EXPECT_EQ(opened, std::vector<int64_t>{955});
  }
  {
    hang(kNotifications);
    auto page = notifications();
    pump();
    EXPECT_TRUE(has<CustomLoadingIndicator>(page.get()));
  }
  {
    failOnce(kNotifications);
    auto page = notifications();
    ASSERT_TRUE(pumpUntil([&] { return button(page.get(), "Retry") != nullptr; }));
    button(page.get(), "Retry")->click();
    EXPECT_TRUE(pumpUntil([&] { return showsText(page.get(), "Session 2 unlocked"); }));
  }
  {
    service().setState({{"notifications", Json::array()}});
    auto page = notifications();
    EXPECT_TRUE(pumpUntil([&] { return showsText(page.get(), "NO NEW NOTIFICATIONS FOR NOW!"); }));
  }
}

// A notification's picture loads from any web address, plain http included; an address that is
// refused (a local file) or that fails shows the default game picture in its place.
TEST_F(ShellPagesTest, NotificationPicturesLoadFromAnyWebAddressAndShowTheDefaultOtherwise) {
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  red.save(&buffer, "PNG");
  testing_support::LoopbackHttpServer pictures(200, png.toStdString());
  pictures.answerWith(200, png.toStdString(), "image/png");
  auto row = [](int64_t id, const std::string& title, const std::string& icon) {
    return Json{{"id", id},
                {"title", title},
                {"message", "m"},
                {"notification_type", 1},
                {"priority", "HIGH"},
                {"created_at", "2026-12-02T09:00:00Z"},
                {"extra_data", {{"type", 1}, {"id", 812}, {"icon", icon}}}};
  };
  const std::string http = pictures.baseUrl() + "/icon.png";
  service().setState({{"notifications", Json::array({row(1, "Plain http", http), row(2, "A file", "file:///etc/passwd"),
                                                     row(3, "None", "")})}});
  NetworkImageCache images;
  NotificationBloc::Deps deps;
  deps.prefs = &prefs();
  deps.notifications = std::make_shared<NotificationRepositoryImpl>(api, services().deviceInfo());
  deps.studios = std::make_shared<StudioRepositoryImpl>(api);
  deps.ui = &ui;
  auto page = show(new NotificationPage(std::make_unique<NotificationBloc>(deps), {}, {}, nullptr, &images));
  ASSERT_TRUE(pumpUntil([&] { return page->findChildren<QWidget*>("NotificationRow").size() == 3; }));
  ASSERT_TRUE(pictures.waitForRequests(1));
  EXPECT_EQ(pictures.requests()[0].path, "/icon.png");
  ASSERT_TRUE(pumpUntil([&] { return !images.image(QUrl(QString::fromStdString(http)), QSize(4096, 4096)).isNull(); }));
  pump();
  // The rows in order; each picture as it is drawn.
  std::vector<QImage> drawn;
  for (auto* r : page->findChildren<QWidget*>("NotificationRow")) {
    auto* view = r->findChild<NetworkImageView*>();
    ASSERT_NE(view, nullptr);
    drawn.push_back(view->grab().toImage());
  }
  // Inside the rounded corners (outside them the row's background shows).
  auto middle = [](const QImage& i) { return i.copy(12, 12, 36, 36).convertToFormat(QImage::Format_RGB32); };
  NetworkImageView fallback({ImageSource::Kind::asset, kDefaultGameImage}, QSize(60, 60), 10);
  const QImage standIn = middle(fallback.grab().toImage());
  EXPECT_EQ(drawn[0].pixelColor(30, 30), QColor(Qt::red));
  EXPECT_EQ(middle(drawn[1]), standIn);
  EXPECT_EQ(middle(drawn[2]), standIn);
  EXPECT_EQ(pictures.requests().size(), 1u);  // nothing but the web address was fetched
}

// The shell controller over the test's store, socket and dialogs; every other call answers at once.
BottomNavBloc::Deps shellDeps(SharedPrefsHelper& prefs, FakeSocket& socket, FakeUi& ui) {
  BottomNavBloc::Deps deps;
  deps.prefs = &prefs;
  deps.socket = &socket;
  deps.ui = &ui;
  deps.deviceId = []() -> QCoro::Task<std::string> { co_return "hashed-device"; };
  deps.registerToken = [](int64_t, std::string) -> QCoro::Task<Json> { co_return Json::object(); };
  deps.mapUser = [](Json) -> QCoro::Task<Json> { co_return Json::object(); };
  return deps;
}

// The shell with a real controller: tab pages are named stand-ins.
class ShellScreenTest : public testing_support::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    signIn();
    // The shell the banner's action opens stands in for itself: this test looks at the route.
    services().navigator().registerPage("BottomNavPage", [](const QVariantMap&) { return new QWidget; });
    BottomNavBloc::Deps deps = shellDeps(prefs(), socket, ui);
    deps.clock = &clock;
    deps.session = services().homeServices().session;
    bloc = std::make_unique<BottomNavBloc>(deps);
    page = std::make_unique<BottomNavPage>(
        services().homeServices(), *bloc, QVariantMap{}, [this](int tab, int64_t requestId) -> QWidget* {
          built.emplace_back(tab, requestId);
          if (tab == shell::support)
            return new WebViewPage({"https://studio.example/freshWidget", false},
                                   WebViewServices{pages, web.recorder().get(), webChannel});
          auto* w = new QWidget;
          w->setObjectName(QString("Tab%1").arg(tab));
          return w;
        });
    page->resize(1280, 800);
    page->show();
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    pumpUntil([&] { return socket.callback != nullptr; });
  }
  void TearDown() override {
    page.reset();
    bloc.reset();
    ServiceTest::TearDown();
  }
  int selected() { return bloc->state().selectedIndex; }
  QString shown() { return page->currentTabPage()->objectName(); }
  // Presses `key` on whatever has the focus, as the keyboard does.
  static void press(Qt::Key key) {
    QTest::keyClick(QApplication::focusWidget(), key);
    testing_support::WebHostFake::settle();
  }

  testing_support::WebHostFake web;
  std::shared_ptr<WebViewChannel> webChannel = std::make_shared<WebViewChannel>(web.messenger());
  Navigator pages;
  FakeUi ui;
  FakeSocket socket;
  ManualClock clock;  // the banners' gap
  std::unique_ptr<BottomNavBloc> bloc;
  std::unique_ptr<BottomNavPage> page;
  std::vector<std::pair<int, int64_t>> built;
};

TEST_F(ShellScreenTest, TheRailMovesWithUpAndDownAndSelectsWithEnterOrSpace) {
  page->railButton(0)->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Down);
  EXPECT_TRUE(page->railButton(1)->hasFocus());
  EXPECT_EQ(selected(), shell::home);  // moving is not choosing
  press(Qt::Key_Return);
  EXPECT_EQ(selected(), shell::playtests);
  EXPECT_EQ(shown(), "Tab1");
  EXPECT_TRUE(page->railButton(1)->isChecked());

  press(Qt::Key_Up);
  press(Qt::Key_Up);  // wraps round to the last item
  EXPECT_TRUE(page->railButton(3)->hasFocus());
  press(Qt::Key_Space);
  EXPECT_EQ(selected(), shell::profile);
  EXPECT_EQ(shown(), "Tab3");
}

TEST_F(ShellScreenTest, SupportOpensItsWindowOnlyWhenChosenAndClosesItWhenLeft) {
  // Passing over Support with the arrows opens nothing.
  page->railButton(1)->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  EXPECT_TRUE(page->railButton(3)->hasFocus());
  EXPECT_TRUE(web.methods().empty());

  press(Qt::Key_Up);
  press(Qt::Key_Return);
  ASSERT_EQ(selected(), shell::support);
  EXPECT_EQ(web.methods(), std::vector<std::string>{"openWebView"});

  // Any other tab closes the window; coming back opens a fresh one.
  QTest::mouseClick(page->railButton(1), Qt::LeftButton);
  testing_support::WebHostFake::settle();
  EXPECT_EQ(selected(), shell::playtests);
  EXPECT_EQ(web.methods(), (std::vector<std::string>{"openWebView", "closeWebView"}));
  page->bell()->click();
  QTest::mouseClick(page->railButton(2), Qt::LeftButton);
  testing_support::WebHostFake::settle();
  page->bell()->click();
  testing_support::WebHostFake::settle();
  EXPECT_EQ(web.methods(), (std::vector<std::string>{"openWebView", "closeWebView", "openWebView", "closeWebView"}));
}

TEST_F(ShellScreenTest, AClickOnTheRailTakesTheFocusRingWithIt) {
  page->railButton(0)->setFocus(Qt::TabFocusReason);
  QTest::mouseClick(page->railButton(3), Qt::LeftButton);
  testing_support::WebHostFake::settle();
  EXPECT_EQ(selected(), shell::profile);
  EXPECT_TRUE(page->railButton(3)->hasFocus());
  EXPECT_FALSE(page->railButton(0)->hasFocus());
  // The ring is drawn on the clicked item alone: the item left looks as it does untouched.
  const QImage left = page->railButton(0)->grab().toImage();
  page->railButton(1)->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(page->railButton(0)->grab().toImage(), left);
}

TEST_F(ShellScreenTest, TheBellTogglesBetweenNotificationsAndHome) {
  page->railButton(1)->click();
  pump();
  page->bell()->click();
  pump();
  EXPECT_EQ(selected(), shell::notifications);
  EXPECT_EQ(shown(), "Tab4");
  EXPECT_TRUE(page->railButton(0)->isChecked());  // the notifications light "Home"
  page->bell()->click();
  pump();
  EXPECT_EQ(selected(), shell::home);
  EXPECT_EQ(shown(), "Tab0");
}

// The banners a flood from the socket replaced before they could show are counted on the bell
// until its page opens.
TEST_F(ShellScreenTest, TheBellCountsTheBannersAFloodReplacedUntilItsPageOpens) {
  auto* count = page->bell()->findChild<QLabel*>("ShellBellCount");
  ASSERT_NE(count, nullptr);
  EXPECT_FALSE(count->isVisible());
  for (int64_t id = 1; id <= 5; ++id) socket.callback(note(1, id));
  ASSERT_TRUE(pumpUntil([&] { return page->banner()->isShown(); }));
  testing_support::waitFor(kv().persist());
  pump();
  EXPECT_FALSE(count->isVisible());
  clock.advance(BottomNavBloc::kBannerGap);
  ASSERT_TRUE(pumpUntil([&] { return count->isVisible(); }));
  EXPECT_EQ(count->text(), "3");  // 2, 3 and 4: the fifth is on the banner now
  EXPECT_EQ(page->bell()->accessibleName(), "Notifications, 3 unseen");
  EXPECT_EQ(bloc->state().notification->customData.id, 5);
  page->bell()->click();
  ASSERT_TRUE(pumpUntil([&] { return !count->isVisible(); }));
  EXPECT_EQ(page->bell()->accessibleName(), "Notifications");
}

// The shell's controller outlives a sign-out: what it counted and held for one tester goes with
// them, so the next one's bell counts only their own banners.
TEST_F(ShellScreenTest, TheBellCountsOnlyTheSignedInTestersBanners) {
  auto* count = page->bell()->findChild<QLabel*>("ShellBellCount");
  ASSERT_NE(count, nullptr);
  // A flood for the first tester: three replaced unseen, and a fourth held when they leave.
  for (int64_t id = 1; id <= 5; ++id) socket.callback(note(1, id));
  ASSERT_TRUE(pumpUntil([&] { return page->banner()->isShown(); }));
  testing_support::waitFor(kv().persist());
  pump();
  clock.advance(BottomNavBloc::kBannerGap);
  ASSERT_TRUE(pumpUntil([&] { return count->isVisible(); }));
  EXPECT_EQ(count->text(), "3");
  // Those the socket itself dropped in the flood count with them.
  socket.dropped(4);
  ASSERT_TRUE(pumpUntil([&] { return count->text() == "7"; })) << count->text().toStdString();
  for (int64_t id = 6; id <= 7; ++id) socket.callback(note(1, id));
  ASSERT_TRUE(pumpUntil([&] {
    const auto stored = testing_support::waitFor(prefs().getNotification(1));
    return stored && stored->customData.id == 7;
  }));
  pump();

  testing_support::waitFor(services().graphQL().rebuild());  // the sign-out tells the service
  account::LogoutService::Deps leave;
  leave.disconnectSocket = [] {};
  leave.showLogin = [] {};
  testing_support::waitFor(account::LogoutService::logout(services().accountServices(), leave));
  pump();
  EXPECT_FALSE(count->isVisible());
  EXPECT_EQ(page->bell()->accessibleName(), "Notifications");
  EXPECT_FALSE(page->banner()->isShown());
  // The banner held for the first tester never shows to anyone, and what the socket drops
  // with no tester signed in is nobody's.
  clock.advance(BottomNavBloc::kBannerGap);
  socket.dropped(5);
  testing_support::waitFor(kv().persist());
  pump();
  EXPECT_FALSE(page->banner()->isShown());
  EXPECT_FALSE(count->isVisible());

  // The next tester's own flood: the first shows at once, one is replaced unseen.
  Json tokens = service().session();
  OnResponseCurrentUser next;
  next.user.id = 5120;
  next.user.username = "grace_plays";
  testing_support::waitFor(prefs().saveUser(next));
  testing_support::waitFor(
      prefs().saveTokens(tokens["accessToken"].get<std::string>(), tokens["refreshToken"].get<std::string>()));
  emit session().signedIn();  // as the login page tells it
  for (int64_t id = 11; id <= 13; ++id) socket.callback(note(1, id));
  ASSERT_TRUE(pumpUntil([&] { return page->banner()->isShown(); }));
  EXPECT_EQ(bloc->state().notification->customData.id, 11);
  testing_support::waitFor(kv().persist());
  pump();
  EXPECT_FALSE(count->isVisible());
  clock.advance(BottomNavBloc::kBannerGap);
  ASSERT_TRUE(pumpUntil([&] { return bloc->state().notification->customData.id == 13; }));
  pump();
  EXPECT_TRUE(count->isVisible());
  EXPECT_EQ(count->text(), "1");
  EXPECT_EQ(page->bell()->accessibleName(), "Notifications, 1 unseen");
  socket.dropped(2);
  ASSERT_TRUE(pumpUntil([&] { return count->text() == "3"; })) << count->text().toStdString();
  EXPECT_EQ(page->bell()->accessibleName(), "Notifications, 3 unseen");
}

TEST_F(ShellScreenTest, BannerCloseForgetsTheNotificationAndItsActionOpensTheRequest) {
  socket.callback(note(1, 812, "Stellar Drift"));
  ASSERT_TRUE(pumpUntil([&] { return page->banner()->isShown(); }));
  ASSERT_TRUE(testing_support::waitFor(prefs().getNotification(1)).has_value());
  QTest::mouseClick(page->banner()->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !page->banner()->isShown(); }));
  EXPECT_TRUE(pumpUntil([&] { return !testing_support::waitFor(prefs().getNotification(1)).has_value(); }));

  socket.callback(note(1, 907, "Kingdom Forge"));
  ASSERT_TRUE(pumpUntil([&] { return page->banner()->isShown() && page->banner()->actionButton(); }));
  auto* navigator = &services().navigator();
  ASSERT_NE(navigator, nullptr);
  page->banner()->actionButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return navigator->currentRoute() != nullptr; }));
  EXPECT_EQ(navigator->currentRoute()->name, "HomePage");
  const QVariantMap args = navigator->currentRoute()->arguments();
  EXPECT_EQ(args.value("requestId").toLongLong(), 907);
  EXPECT_EQ(args.value("routeFrom").toString(), "Notification");
  EXPECT_EQ(args.value("initialTabIndex").toInt(), 5);
  EXPECT_FALSE(bloc->state().bannerVisible());
}

TEST_F(ShellScreenTest, StoredBannersComeBackAtEveryStartOfTheShell) {
  // Banners that earlier runs stored and the tester never answered.
  for (int64_t type : {1, 8, 16, 40, 3})
    testing_support::waitFor(prefs().saveNotification(note(type, 812, "Banner " + std::to_string(type)), int(type)));
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    // Each run has a controller of its own and opens the shell as sign-in and the splash do:
    // through the route that always names a first tab.
    BottomNavBloc runBloc(shellDeps(prefs(), socket, ui));
    socket.callback = nullptr;
    BottomNavPage shell(services().homeServices(), runBloc,
                        QVariantMap{{"requestId", 0}, {"routeFrom", "Notification"}, {"initialTabIndex", 0}},
                        [](int, int64_t) { return new QWidget; });
    shell.resize(1280, 800);
    shell.show();
    ASSERT_TRUE(pumpUntil([&] { return socket.callback != nullptr; }));  // the start has run
    pump();
    // The last of the replay order is the one on screen, over the first tab.
    EXPECT_EQ(runBloc.state().selectedIndex, shell::home);
    ASSERT_TRUE(shell.banner()->isShown());
    EXPECT_EQ(shell.banner()->findChild<QLabel*>("BannerTitle")->text(), "Banner 40");
    ASSERT_NE(shell.banner()->actionButton(), nullptr);
    EXPECT_EQ(shell.banner()->actionButton()->text(), "Playtest Now");
  }
}

}  // namespace

namespace {

TEST(UserNameFinishTest, EachFieldStateAsksForOneEventOrNone) {
  using K = UserNameFinish::Kind;
  struct Case {
    std::string username, dob;
    std::optional<std::string> error;
    UserNameFinish expected;
  } cases[] = {
      {"", "01/02/2000", std::nullopt, {K::usernameChanged, "", ""}},
      {"12345", "01/02/2000", std::nullopt, {K::usernameChanged, "12345", ""}},
      {"ada_new", "", std::nullopt, {K::dateOfBirthChanged, "", ""}},
      {"ada_new", "01/02/2000", std::string("User name is not available"), {}},
      {"ada_new", "01/02/2000", std::nullopt, {K::submit, "ada_new", "01/02/2000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(userNameFinish(c.username, c.dob, c.error), c.expected) << c.username;
}

// The preferences prompt of a type-35 notification: either way out forgets the notification,
// only "Update Preferences" opens the chooser, and a second prompt never stacks on the first.
TEST_F(ShellPagesTest, PreferencesPromptForgetsTheNotificationAndOpensTheChooserOnlyOnUpdate) {
  auto* navigator = &services().navigator();
  ASSERT_NE(navigator, nullptr);
  QWidget host;
  host.resize(1280, 800);
  host.show();
  for (const bool update : {false, true}) {
    testing_support::waitFor(prefs().saveNotification(note(35, 1), 35));
    KitDialog* d =
        UpdateGenreRecentGamesDialog::show(&host, {*navigator, prefs()}, "Share your genres", "Update Profile");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(UpdateGenreRecentGamesDialog::show(&host, {*navigator, prefs()}, "again", "again"), nullptr);
    QPointer<KitDialog> alive(d);
    auto* pressed = d->findChild<QAbstractButton*>(update ? "PreferencesButton" : "CloseButton");
    ASSERT_NE(pressed, nullptr);
    pressed->click();
    ASSERT_TRUE(pumpUntil([&] { return alive.isNull(); }));
    EXPECT_FALSE(UpdateGenreRecentGamesDialog::isShowing());
    EXPECT_TRUE(pumpUntil([&] { return !testing_support::waitFor(prefs().getNotification(35)).has_value(); }));
    const bool chooser = navigator->currentRoute() && navigator->currentRoute()->name == "ChooseGameGenrePage";
    EXPECT_EQ(chooser, update);
  }
}

// The username prompt labels its fields as every form of the kit, with the red required-field
// star, and hints what to type; its date field opens the picker on Space as on Enter. The
// preferences prompt closes by the kit's cancel icon, from the keyboard too.
TEST_F(ShellPagesTest, HomeDialogsWearTheKitsLabelsHintAndCancelIcon) {
  HomeBloc bloc(homeDeps());
  QWidget host;
  showHost(host);
  QPointer<KitDialog> d = UserNameInputDialog::show(&host, bloc, std::nullopt, {});
  ASSERT_FALSE(d.isNull());
  EXPECT_EQ(d->findChild<CustomTextFieldWidget*>("UsernameField")->lineEdit()->placeholderText(),
            "Enter Your User Name");
  for (const QString name : {"Username", "Date of Birth"}) {
    QWidget* row = nullptr;
    for (auto* l : d->findChildren<QLabel*>("label"))
      if (shownText(l) == name && l->isVisibleTo(d)) row = l->parentWidget();
    ASSERT_NE(row, nullptr) << name.toStdString();
    auto* star = row->findChild<QWidget*>("star");
    ASSERT_NE(star, nullptr) << name.toStdString();
    EXPECT_TRUE(star->isVisibleTo(d)) << name.toStdString();
  }
  QLineEdit* dob = d->findChild<CustomTextFieldWidget*>("DobField")->lineEdit();
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
    dob->setFocus();
    QTest::keyClick(dob, key);
    DatePickerDialog* picker = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (picker = host.window()->findChild<DatePickerDialog*>()) != nullptr; })) << key;
    QPointer<DatePickerDialog> open(picker);
    picker->closeDialog();
    ASSERT_TRUE(pumpUntil([&] { return open.isNull(); }));
  }
  delete d;

  auto* navigator = &services().navigator();
  testing_support::waitFor(prefs().saveNotification(note(35, 1), 35));
  QPointer<KitDialog> prompt =
      UpdateGenreRecentGamesDialog::show(&host, {*navigator, prefs()}, "Share your genres", "Update Profile");
  ASSERT_FALSE(prompt.isNull());
  auto* close = prompt->findChild<SvgIconButton*>("CloseButton");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->asset(), "assets/images/cancel.svg");
  EXPECT_TRUE(close->text().isEmpty());
  close->setFocus();
  QTest::keyClick(close, Qt::Key_Space);
  ASSERT_TRUE(pumpUntil([&] { return prompt.isNull(); }));
  EXPECT_TRUE(pumpUntil([&] { return !testing_support::waitFor(prefs().getNotification(35)).has_value(); }));
}

TEST_F(ShellPagesTest, UsernamePromptShowsOnceAndIsShowableAgainAfterAnyClose) {
  HomeBloc bloc(homeDeps());
  QWidget host;
  showHost(host);
  std::vector<std::string> results;
  auto record = [&](const std::string& r) { results.push_back(r); };
  KitDialog* d = UserNameInputDialog::show(&host, bloc, std::string("1234"), record);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(UserNameInputDialog::show(&host, bloc, std::nullopt, record), nullptr);
  QTest::keyClick(d, Qt::Key_Escape);  // not dismissible
  pump();
  EXPECT_TRUE(UserNameInputDialog::isShowing());
  delete d;  // gone another way (the shell replaced)
  EXPECT_FALSE(UserNameInputDialog::isShowing());
  EXPECT_EQ(results, std::vector<std::string>{""});

  d = UserNameInputDialog::show(&host, bloc, std::string("1234"), record);
  ASSERT_NE(d, nullptr);
  QLineEdit* name = d->findChild<CustomTextFieldWidget*>("UsernameField")->lineEdit();
  name->clear();
  QTest::keyClicks(name, "ada new!");  // only letters, digits, '.', '_' and '-' are taken
  EXPECT_EQ(name->text(), "adanew");
  delete d;
}

// The whole way through: a taken name is refused, a free one is confirmed, the date comes from
// the picker opened by a click, and Finish saves both and closes with "Success".
TEST_F(ShellPagesTest, UsernamePromptSavesAFreeNameWithTheDateAndClosesWithSuccess) {
  HomeBloc bloc(homeDeps());
  QWidget host;
  showHost(host);
  std::vector<std::string> results;
  QPointer<KitDialog> d =
      UserNameInputDialog::show(&host, bloc, std::string("1234"), [&](const std::string& r) { results.push_back(r); });
  ASSERT_FALSE(d.isNull());
  auto* field = d->findChild<CustomTextFieldWidget*>("UsernameField");
  auto* available = d->findChild<QLabel*>("UsernameAvailable");
  QLineEdit* name = field->lineEdit();
  name->clear();
  QTest::keyClicks(name, "ada_plays");
  ASSERT_TRUE(pumpUntil([&] { return field->errorText() == QString("User name is not available"); }));
  EXPECT_FALSE(available->isVisibleTo(d));

  name->clear();
  QTest::keyClicks(name, "ada_new");
  ASSERT_TRUE(pumpUntil([&] { return available->isVisibleTo(d); }));
  EXPECT_EQ(field->errorText(), std::nullopt);
  EXPECT_EQ(bloc.state().isUserNameAvailable, true);

  auto* dob = d->findChild<CustomTextFieldWidget*>("DobField");
  QTest::mouseClick(dob->lineEdit(), Qt::LeftButton);
  DatePickerDialog* picker = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (picker = host.window()->findChild<DatePickerDialog*>()) != nullptr; }));
  picker->calendar()->setSelectedDate(QDate(2000, 2, 1));
  picker->accept();
  ASSERT_TRUE(pumpUntil([&] { return dob->text() == "01/02/2000"; }));

  d->findChild<QAbstractButton*>("FinishButton")->click();
  ASSERT_TRUE(pumpUntil([&] { return d.isNull(); }));
  EXPECT_EQ(results, std::vector<std::string>{"Success"});
  EXPECT_FALSE(UserNameInputDialog::isShowing());
  auto stored = testing_support::waitFor(prefs().getUser());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->username, std::optional<std::string>("ada_new"));
  ASSERT_TRUE(stored->dob.has_value());
}

// A page the shell keeps, counting the visits that asked it to load again.
class CountingTab : public QWidget, public ReloadsOnVisit {
 public:
  void reloadOnVisit() override { ++reloads; }
  int reloads = 0;
};

// Every visit to a tab loads it again, as a fresh page would, while the page keeps what it shows
// until the new answer is there. The details tab of the same request reloads; another request
// gets a page of its own.
TEST_F(ShellPagesTest, EveryVisitToATabLoadsItAgainAndKeepsItsContentMeanwhile) {
  FakeSocket socket;
  BottomNavBloc bloc(shellDeps(prefs(), socket, ui));
  std::vector<QPointer<CountingTab>> details;
  BottomNavPage shell(services().homeServices(), bloc, QVariantMap{}, [&](int tab, int64_t) -> QWidget* {
    switch (tab) {
      case shell::playtests:
        return new PlaytestsPage(nullptr,
                                 std::make_unique<PlaytestsBloc>(std::make_shared<HomepageRepositoryImpl>(api)), {});
      case shell::studios:
        return new StudioPage(std::make_unique<StudioBloc>(std::make_shared<StudioRepositoryImpl>(api)));
      case shell::details:
        details.push_back(new CountingTab);
        return details.back();
      default:
        return new QWidget;
    }
  });
  shell.resize(1280, 800);
  shell.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
  auto visit = [&](int tab, int64_t request = 0) {
    if (tab < 4)
      QTest::mouseClick(shell.railButton(tab), Qt::LeftButton);
    else
      bloc.add(ChangeTabEvent{tab, request});
    pump();
  };

  struct Tab {
    int tab;
    const char* path;
    const char* loaded;  // a text of the answer
  };
  for (const Tab& c : {Tab{shell::playtests, kPlaytests, "PLAYTESTS"},
                       Tab{shell::studios, kStudios, "YOU ARE PART OF 2 GAME STUDIOS"}}) {
    const int tab = c.tab;
    const char* path = c.path;
    const char* loaded = c.loaded;
    SCOPED_TRACE(path);
    const int before = service().count(path);
    visit(tab);
    ASSERT_TRUE(pumpUntil([&] { return showsText(shell.currentTabPage(), loaded); }));
    QWidget* page = shell.currentTabPage();
    ASSERT_TRUE(pumpUntil([&] { return tab != shell::playtests || has<RequestCard>(page); }));
    visit(shell::home);
    hang(path);
    visit(tab);
    ASSERT_TRUE(pumpUntil([&] { return service().count(path) == before + 2; }));
    EXPECT_EQ(shell.currentTabPage(), page);
    // The second load is still out: the first answer stays on screen, without a spinner.
    EXPECT_TRUE(showsText(page, loaded));
    if (tab == shell::playtests) {
      EXPECT_TRUE(has<RequestCard>(page));
    }
    EXPECT_FALSE(has<CustomLoadingIndicator>(page));
    service().rules(Json::array());
  }

  visit(shell::details, 42);
  ASSERT_EQ(details.size(), 1u);
  visit(shell::home);
  visit(shell::details, 42);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0]->reloads, 1);
  visit(shell::details, 43);
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[1]->reloads, 0);
  // Events that keep the tab (a banner, the same selection) are no visit.
  visit(shell::details, 43);
  EXPECT_EQ(details[1]->reloads, 0);
}

}  // namespace

TEST_F(ShellPagesTest, TimeZoneIsSentWithoutAResponseAndStoredOnlyOnceTaken) {
  constexpr const char* kTimeZone = "playtest/api/user/set-timezone";
  HomeBloc::Deps deps = homeDeps();
  deps.timeZoneName = [] { return std::string("Asia/Kolkata"); };
  HomeBloc bloc(deps);
  auto stored = [&] { return testing_support::waitFor(prefs().getTimeZone()); };

  testing_support::waitFor(bloc.checkTimeZone());
  ASSERT_TRUE(pumpUntil([&] { return stored().has_value(); }));
  ASSERT_EQ(service().count(kTimeZone), 1);
  EXPECT_EQ(service().requests(kTimeZone)[0]["body"], Json({{"timezone", "Asia/Kolkata"}, {"response_id", nullptr}}));
  EXPECT_EQ(stored(), "Asia/Kolkata");

  // Stored: nothing is sent again.
  testing_support::waitFor(bloc.checkTimeZone());
  pump();
  EXPECT_EQ(service().count(kTimeZone), 1);

  // Refused: the stored name is emptied, so the next visit sends it again. The key is removed
  // first so the wait below ends only once the refusal has been handled.
  testing_support::waitFor(kv().remove(prefs().timeZone));
  failOnce(kTimeZone);
  testing_support::waitFor(bloc.checkTimeZone());
  ASSERT_TRUE(pumpUntil([&] { return stored().has_value(); }));
  EXPECT_EQ(service().count(kTimeZone), 2);
  EXPECT_EQ(stored(), "");
}

// The answer to a time-zone send, taken or refused, can come after the page and its bloc are
// gone (and at the end of a run, the store with them): the closed bloc stores nothing.
TEST_F(ShellPagesTest, ATimeZoneAnswerAfterItsBlocIsGoneStoresNothing) {
  constexpr const char* kTimeZone = "playtest/api/user/set-timezone";
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "taken");
    testing_support::waitFor(kv().remove(prefs().timeZone));
    if (refused) failOnce(kTimeZone);
    const int before = service().count(kTimeZone);
    std::weak_ptr<HomepageRepository> repository;
    {
      HomeBloc::Deps deps = homeDeps();
      deps.timeZoneName = [] { return std::string("Asia/Kolkata"); };
      repository = deps.homepage;
      HomeBloc bloc(deps);
      testing_support::waitFor(bloc.checkTimeZone());
    }  // gone before the event loop can read the answer
    // The send holds its repository until the answer has been handled.
    ASSERT_TRUE(pumpUntil([&] { return repository.expired(); }));
    EXPECT_EQ(service().count(kTimeZone), before + 1);
    EXPECT_EQ(testing_support::waitFor(prefs().getTimeZone()), std::nullopt);
  }
}

#pragma GCC diagnostic pop
