#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/common/focus_ring.h"

// A scroll pane with a button above it: Tab stops on the pane only while its text overflows,
// and the pane looks different while it has the focus.
TEST(ScrollPane, IsAStopOnlyWhileItScrollsAndThenShowsItsFocus) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* button = new QPushButton("Before", &window);
  column->addWidget(button);
  auto* pane = new ScrollPane(&window);
  pane->setWidgetResizable(true);
  auto* text = new QLabel("A short text.");
  text->setWordWrap(true);
  pane->setWidget(text);
  column->addWidget(pane);
  window.resize(300, 200);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), button) << "a pane with nothing to scroll is no stop";

  text->setText(QString("A line of the terms. ").repeated(200));
  QTest::qWait(20);
  const QImage unfocused = pane->grab().toImage();
  QTest::keyClick(button, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), pane);
  EXPECT_NE(pane->grab().toImage(), unfocused);
  const int top = pane->verticalScrollBar()->value();
  QTest::keyClick(pane, Qt::Key_PageDown);
  EXPECT_GT(pane->verticalScrollBar()->value(), top);
}
