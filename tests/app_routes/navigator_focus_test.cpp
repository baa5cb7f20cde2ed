/*
 * Checks that keyboard focus and key presses stay on the page at the top of the navigator, both at
 * rest and while a page slides in or out. Pages are built from buttons that count their clicks, so
 * a key that reaches a covered page shows up as a press on it. The tests push a page, walk round
 * it with Tab and Space, then pop it and look at where the focus went.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <map>
#include <set>

#include "app/routes/navigator.h"

namespace {

// A window with the navigator, whose pages are columns of buttons that count their presses.
class NavigatorFocus : public ::testing::Test {
 protected:
  // Focus is given to widgets in the active window, so nothing here can be tested until activation
  // is confirmed.
  void SetUp() override {
    for (const char* page : {"LoginPage", "StudioPage", "ChooseGameGenrePage"})
      nav_.registerPage(page, [this, page](const QVariantMap&) { return buttons(page); });
    nav_.attach(&window_);
    window_.resize(480, 360);
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  QWidget* buttons(const QString& page) {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    for (int i = 0; i < 2; ++i) {
      auto* b = new QPushButton(QString("%1 %2").arg(page).arg(i), w);
      // The name doubles as the key in presses_, and pressesOn relies on the part before the
      // underscore being the page.
      b->setObjectName(QString("%1_%2").arg(page).arg(i));
      QObject::connect(b, &QPushButton::clicked, [this, name = b->objectName()] { ++presses_[name]; });
      column->addWidget(b);
    }
    column->addWidget(new QLineEdit(w));
    return w;
  }

  // The widgets a full round of Tab visits, each pressed with Space on the way.
  std::set<QWidget*> tabRound() {
    std::set<QWidget*> stops;
    // Eight steps go round three stops more than twice, so a way out to another page would be
    // found.
    for (int i = 0; i < 8; ++i) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window_, Qt::Key_Tab);
      if (QWidget* w = QApplication::focusWidget()) {
        stops.insert(w);
        QTest::keyClick(w, Qt::Key_Space);
      }
    }
    return stops;
  }
  void expectOnlyOn(const std::set<QWidget*>& stops, QWidget* page) {
    // Three stops are the two buttons and the line edit that buttons() puts on a page.
    EXPECT_EQ(stops.size(), 3u);
    for (QWidget* w : stops) {
      EXPECT_TRUE(page->isAncestorOf(w)) << w->objectName().toStdString();
      EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    }
  }
  int pressesOn(const QString& page) {
    int n = 0;
    for (const auto& [name, count] : presses_)
      if (name.startsWith(page + "_")) n += count;
    return n;
  }

  // Declared before nav_ and so destroyed after it: the window outlasts the navigator attached to
  // it.
  QWidget window_;
  Navigator nav_;
  std::map<QString, int> presses_;
};

}  // namespace

TEST_F(NavigatorFocus, TabAndKeysStayOnTheTopPageAndFocusComesBackAfterPop) {
  nav_.pushNamed("LoginPage");
  QWidget* login = nav_.currentPage();
  auto* second = login->findChild<QPushButton*>("LoginPage_1");
  // Focus goes to the second button, so simply focusing the page's first widget after the pop
  // would not pass.
  second->setFocus(Qt::TabFocusReason);

  nav_.pushNamed("StudioPage");
  QWidget* studio = nav_.currentPage();
  EXPECT_FALSE(login->isVisible());
  EXPECT_TRUE(studio->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == studio);
  expectOnlyOn(tabRound(), studio);
  EXPECT_EQ(pressesOn("LoginPage"), 0);
  EXPECT_GT(pressesOn("StudioPage"), 0);

  ASSERT_TRUE(nav_.pop());
  EXPECT_TRUE(login->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), second);  // where the tester left it
}

TEST_F(NavigatorFocus, ASlidingPageCoversAPictureNotTheLivePage) {
  nav_.pushNamed("LoginPage");
  QWidget* login = nav_.currentPage();
  nav_.pushNamed("ChooseGameGenrePage", QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", false}});
  QWidget* genres = nav_.currentPage();
  // While the page slides in, the one under it shows as a picture only.
  auto* slide = genres->findChild<QPropertyAnimation*>();
  ASSERT_NE(slide, nullptr);
  // The checks below mean something only in mid-slide, so the test stops here if the animation
  // isn't running.
  ASSERT_EQ(slide->state(), QAbstractAnimation::Running);
  EXPECT_FALSE(login->isVisible());
  EXPECT_NE(window_.findChild<QWidget*>("PageSnapshot"), nullptr);
  expectOnlyOn(tabRound(), genres);
  EXPECT_EQ(pressesOn("LoginPage"), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_.findChild<QWidget*>("PageSnapshot") == nullptr; }, 5000));

  // Going back: the page leaving is a picture at once, and the keys are the uncovered page's.
  const int genrePresses = pressesOn("ChooseGameGenrePage");
  ASSERT_TRUE(nav_.pop());
  EXPECT_FALSE(genres->isVisible());
  EXPECT_NE(window_.findChild<QWidget*>("PageSnapshot"), nullptr);
  expectOnlyOn(tabRound(), login);
  // The earlier round already pressed buttons on this page, so the count is compared with its
  // value before the pop, not with zero.
  EXPECT_EQ(pressesOn("ChooseGameGenrePage"), genrePresses);
}
