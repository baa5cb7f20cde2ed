/*
 * Opens the tutorial by its route name and works it as a tester would, with keys, swipes and
 * clicks. The fixture's open() pushes the route and keeps what the route hands back in results,
 * while shows() tells which texts are on screen. Each page turn is animated, so the tests wait
 * until the index has changed and the slide has ended before they look at either page.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "app/common/form_controls.h"
#include "app/common/page_view.h"
#include "app/playtest/pages/screen_record_tutorial.h"
#include "support/routed_pages.h"

namespace {

class Tutorial : public testing_support::RoutedPages {
 protected:
  // Gives nullptr when the current page is of another type, so each test asserts the result before
  // using it.
  ScreenRecordTutorial* open() {
    navigator().pushNamed("ScreenRecordTutorial", {}, [this](const QVariant& r) { results.push_back(r); });
    return qobject_cast<ScreenRecordTutorial*>(navigator().currentPage());
  }
  // The whole text must match and the label must be visible: a label on a page that is not showing
  // does not count.
  static bool shows(QWidget* page, const QString& text) {
    for (auto* l : page->findChildren<QLabel*>())
      if (l->text() == text && l->isVisible()) return true;
    return false;
  }
  std::vector<QVariant> results;
};

}  // namespace

// The route opens the first page: its title, text and the hint to slide on; "Got it!" is on the
// second page only, and pressing it closes the tutorial with "accepted".
TEST_F(Tutorial, StepsToTheSecondPageWhoseButtonAccepts) {
  ScreenRecordTutorial* page = open();
  ASSERT_NE(page, nullptr) << "no tutorial page for the route";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page->window()));
  const auto& first = screen_record_tutorial::kPages[0];
  const auto& second = screen_record_tutorial::kPages[1];
  EXPECT_TRUE(shows(page, first.title));
  EXPECT_TRUE(shows(page, first.description));
  EXPECT_TRUE(shows(page, screen_record_tutorial::kSlideHint));
  EXPECT_FALSE(shows(page, second.title));
  EXPECT_FALSE(page->gotItButton()->isVisible());

  page->setFocus();
  QTest::keyClick(page, Qt::Key_Right);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->currentIndex() == 1 && !page->pager()->isSliding(); }, 3000));
  EXPECT_TRUE(shows(page, second.title));
  EXPECT_TRUE(shows(page, second.description));
  EXPECT_FALSE(shows(page, first.title));
  EXPECT_FALSE(shows(page, screen_record_tutorial::kSlideHint));
  ASSERT_TRUE(page->gotItButton()->isVisible());
  EXPECT_EQ(page->gotItButton()->text(), "Got it!");
  // Turning the page must not close the route; only the button hands back a result.
  EXPECT_TRUE(results.empty());

  QTest::mouseClick(page->gotItButton(), Qt::LeftButton);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].toString(), screen_record_tutorial::kResult);
  EXPECT_EQ(navigator().pages(), std::vector<std::string>{"LoginPage"});
}

// A swipe to the left turns to the second page, one back returns to the first.
TEST_F(Tutorial, SwipesTurnThePages) {
  ScreenRecordTutorial* page = open();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page->window()));
  PageView* pager = page->pager();
  // Starts at the pager's centre and moves in two steps. With a width of 400, swipe(-200) goes
  // from x 200 through 100 to 0.
  auto swipe = [&](int dx) {
    const QPoint from(pager->width() / 2, pager->height() / 2);
    QTest::mousePress(pager, Qt::LeftButton, {}, from);
    QTest::mouseMove(pager, from + QPoint(dx / 2, 0));
    QTest::mouseMove(pager, from + QPoint(dx, 0));
    QTest::mouseRelease(pager, Qt::LeftButton, {}, from + QPoint(dx, 0));
  };
  swipe(-pager->width() / 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->currentIndex() == 1 && !pager->isSliding(); }, 3000));
  EXPECT_TRUE(page->gotItButton()->isVisible());
  swipe(pager->width() / 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->currentIndex() == 0 && !pager->isSliding(); }, 3000));
  EXPECT_FALSE(page->gotItButton()->isVisible());
}
