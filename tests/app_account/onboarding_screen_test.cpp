#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include "app/account/onboarding_screen.h"
#include "app/common/page_view.h"

using account::OnboardingScreen;

namespace {

class Intro : public ::testing::Test {
 protected:
  void SetUp() override {
    screen.resize(1000, 700);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    pager = screen.pager();
  }
  bool settledOn(int page) const {
    return !pager->isSliding() && screen.currentPage() == page && pager->page(page)->x() == 0 &&
           pager->page(page)->isVisible();
  }
  // Drags across the pages by `fraction` of their width (positive: towards the next page).
  void drag(double fraction) {
    const QPoint from(pager->width() / 2, pager->height() / 2);
    const QPoint to = from - QPoint(int(fraction * pager->width()), 0);
    QTest::mousePress(pager, Qt::LeftButton, {}, from);
    QTest::mouseMove(pager, (from + to) / 2);
    QTest::mouseMove(pager, to);
    QTest::mouseRelease(pager, Qt::LeftButton, {}, to);
  }

  int finished = 0;
  OnboardingScreen screen{[this] { ++finished; }};
  PageView* pager = nullptr;
};

// "NEXT" slides the next page in from the right: on the way both pages are on the screen, side
// by side, and at the end only the new one is.
TEST_F(Intro, NextSlidesTheNextPageIn) {
  QTest::mouseClick(screen.nextButton(), Qt::LeftButton);
  bool sideBySide = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QWidget* first = pager->page(0);
        QWidget* second = pager->page(1);
        if (first->isVisible() && second->isVisible() && second->x() > 0 && second->x() < pager->width() &&
            second->x() == first->x() + pager->width())
          sideBySide = true;
        return settledOn(1);
      },
      3000));
  EXPECT_TRUE(sideBySide);
  EXPECT_FALSE(pager->page(0)->isVisible());
  EXPECT_EQ(finished, 0);
}

// A drag past a quarter of the width goes on to the neighbour; a shorter one springs back, and
// there is nothing before the first page. After the last page "NEXT" leaves.
TEST_F(Intro, DragsTurnPagesOnlyPastAQuarter) {
  const struct {
    double fraction;
    int page;
  } drags[] = {{0.1, 0}, {-0.5, 0}, {0.4, 1}, {0.6, 2}, {0.2, 2}, {-0.3, 1}};
  for (const auto& d : drags) {
    SCOPED_TRACE(d.fraction);
    drag(d.fraction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settledOn(d.page); }, 3000)) << screen.currentPage();
  }
  QTest::mouseClick(screen.nextButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return settledOn(2); }, 3000));
  EXPECT_EQ(finished, 0);
  QTest::mouseClick(screen.nextButton(), Qt::LeftButton);
  EXPECT_EQ(finished, 1);
}

}  // namespace
