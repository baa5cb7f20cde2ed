// The bell page against a fake service whose history holds thousands of entries: the page shows
// the newest rows at once, builds about what its view needs, and builds them once per load.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>

#include "app/common/display_components.h"
#include "app/data/graphql/graphql_service.h"
#include "app/data/remote/api_service.h"
#include "app/data/repository/notification_repository.h"
#include "app/data/repository/studio_repository.h"
#include "app/home/pages/home_tabs.h"
#include "app/utils/plain_label.h"
#include "app_home/support/shell_fakes.h"
#include "app_remote/support/fake_service.h"

using testing_support::Json;
using testing_support::pump;
using testing_support::pumpUntil;
using testing_support::shownText;

namespace {

constexpr const char* kHistory = "api/push-notification/message/4217";
constexpr const char* kStudios = "playtest/api/company/list";

class NotificationHistory : public testing_support::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    signIn();
    testing_support::waitFor(services().graphQL().rebuild());
    api_ = services().makeApi();
  }
  std::unique_ptr<NotificationPage> open() {
    NotificationBloc::Deps deps;
    deps.prefs = &prefs();
    deps.notifications = std::make_shared<NotificationRepositoryImpl>(api_, services().deviceInfo());
    deps.studios = std::make_shared<StudioRepositoryImpl>(api_);
    deps.ui = &ui_;
    auto page = std::make_unique<NotificationPage>(
        std::make_unique<NotificationBloc>(deps), [](int64_t) {}, [] {});
    page->resize(1184, 740);
    page->show();
    return page;
  }
  static QList<QWidget*> rows(QWidget& page) { return page.findChildren<QWidget*>("NotificationRow"); }
  static bool shows(QWidget& page, const QString& text) {
    for (auto* l : page.findChildren<QLabel*>())
      if (shownText(l) == text && l->isVisibleTo(&page)) return true;
    return false;
  }

 private:
  std::shared_ptr<ApiService> api_;
  testing_support::FakeUi ui_;
};

// 3 000 entries (the seeded five, over and over): the newest show at once, the rows built reach
// about two screens, not the whole history, and the studio check that answers after the list
// brings the invitation in above the same rows instead of building them all again.
TEST_F(NotificationHistory, ThousandsOfEntriesBuildTheRowsInViewOncePerLoad) {
  testing_support::waitFor(kv().setBool(prefs().vorlaDashboard, true));
  service().rules(Json::array({{{"method", "GET"}, {"path", kHistory}, {"times", -1}, {"hostile", "lists"}},
                               {{"method", "GET"}, {"path", kStudios}, {"park", true}}}));
  auto page = open();
  ASSERT_TRUE(pumpUntil([&] { return shows(*page, "New playtest") && shows(*page, "Session 2 unlocked"); }, 20000));
  ASSERT_TRUE(pumpUntil([&] { return service().count(kStudios) == 1; }));
  pump();
  const QList<QWidget*> built = rows(*page);
  // Each slice of rows spans a screen; a second one is ready below the view, and no more.
  const int screen = page->screen()->geometry().height();
  int height = 0, tallest = 0;
  for (QWidget* row : built) {
    height += row->height();
    tallest = std::max(tallest, row->height());
  }
  EXPECT_GT(height, page->findChild<QScrollArea*>()->viewport()->height());
  EXPECT_LE(height, 2 * screen + 2 * tallest) << built.size() << " rows built";
  EXPECT_EQ(page->findChild<VorlaInvite*>(), nullptr);

  std::vector<QPointer<QWidget>> kept(built.begin(), built.end());
  service().release(kStudios);
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<VorlaInvite*>() != nullptr; }));
  pump();
  EXPECT_TRUE(page->findChild<VorlaInvite*>()->isVisibleTo(page.get()));
  EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](const QPointer<QWidget>& r) { return !r.isNull(); }))
      << "the rows were built again for the invitation";
  EXPECT_EQ(rows(*page).size(), built.size());
  EXPECT_TRUE(shows(*page, "New playtest"));
}

// Titles and messages as long as the answer allows: each row shows them cut for the screen and
// whole, and the page lays each of them out a few times while it settles, not at
// every question its layouts ask (a thousand characters laid out thousands of times held the
// window).
TEST_F(NotificationHistory, TextsAsLongAsTheAnswerAllowsAreCutAndLaidOutAFewTimes) {
  service().rules(Json::array({{{"method", "GET"}, {"path", kHistory}, {"times", -1}, {"hostile", "texts"}}}));
  const int measuresBefore = PlainLabel::measures();
  auto page = open();
  ASSERT_TRUE(pumpUntil([&] { return rows(*page).size() == 5; }, 20000));
  pump();
  QList<QLabel*> long_;
  for (QWidget* row : rows(*page))
    for (QLabel* l : row->findChildren<QLabel*>())
      if (l->text().size() > 100) long_.push_back(l);
  ASSERT_EQ(long_.size(), 10);  // each row's title and message
  EXPECT_TRUE(long_[0]->text().startsWith("New playtest")) << long_[0]->text().left(40).toStdString();
  for (QLabel* l : long_) {
    EXPECT_EQ(l->text().size(), 1001);
    EXPECT_TRUE(l->text().endsWith(QChar(0x2026)));
    EXPECT_GE(l->height(), l->heightForWidth(l->width()));
  }
  EXPECT_LE(PlainLabel::measures() - measuresBefore, 8 * long_.size());
}

// What the history answers decides what the page shows: a list, the empty view, or, for an
// answer that is not a history, the message with Retry.
TEST_F(NotificationHistory, AnswersThatAreNoHistoryShowTheMessage) {
  Json seeded = service().state()["notifications"];
  Json untitled = seeded;
  untitled[3].erase("title");
  struct Case {
    const char* name;
    Json history;
    const char* shown;
  } cases[] = {
      {"seeded", seeded, "Session 2 unlocked"},
      {"empty", Json::array(), "NO NEW NOTIFICATIONS FOR NOW!"},
      {"an entry without a title", untitled, "Your notifications could not be loaded."},
      {"not a list", Json::object(), "Your notifications could not be loaded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service().setState({{"notifications", c.history}});
    auto page = open();
    ASSERT_TRUE(pumpUntil([&] { return shows(*page, c.shown); }));
    EXPECT_EQ(rows(*page).size(), QString(c.shown) == "Session 2 unlocked" ? 5 : 0);
  }
}

}  // namespace
