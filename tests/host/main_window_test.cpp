#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "windows/host/main_window.h"

// The window opens at 720x720 and a person dragging its edge can make it smaller, down to the
// size every page and dialog is drawn whole at, never below (it went down to the toolkit's own
// limit, where pages and the requirement dialog were cut).
TEST(MainWindow, OpensAt720AndShrinksNoFurtherThanItsSmallestSize) {
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.size(), QSize(720, 720));
  const QSize smallest(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
  EXPECT_LE(smallest.width(), 720);
  EXPECT_LT(smallest.height(), 720);
  struct Case {
    QSize asked;
    QSize got;
  } cases[] = {
      {{158, 394}, smallest},
      {{100, 900}, {smallest.width(), 900}},
      {{900, 100}, {900, smallest.height()}},
      {{800, 640}, {800, 640}},
  };
  for (const Case& c : cases) {
    window.resize(c.asked);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), c.got) << c.asked.width() << "x" << c.asked.height();
  }
}
