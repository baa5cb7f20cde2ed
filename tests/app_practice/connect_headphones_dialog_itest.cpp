#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "app/practice/widgets/connect_headphones_dialog.h"
#include "pixels.h"
#include "support/practice_fakes.h"

using testing_support::nearColour;

// The dialog's card has rounded corners. On the test bed's X server, which has no compositor
// (as many desktops run), a see-through corner is black on the screen: the corners must show
// the window under the dialog, as the screen has them.
TEST(ConnectHeadphonesDialogOnScreen, ItsCornersShowTheWindowUnderIt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display (run under scripts/testbed.sh)";
  testing_support::PracticeFakes fakes;
  PlaytestPracticeBloc bloc(fakes.services());
  const QColor under(0x2E, 0x8B, 0x57);
  QWidget window;
  window.setAutoFillBackground(true);
  QPalette p = window.palette();
  p.setColor(QPalette::Window, under);
  window.setPalette(p);
  window.setGeometry(40, 40, 900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* dialog = new ConnectHeadphonesDialog(bloc, fakes.analytics, {}, &window);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  const QRect card(dialog->mapToGlobal(QPoint()), dialog->size());
  QScreen* screen = dialog->screen();
  const auto onScreen = [&](QPoint at) {
    return screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
  };
  // The outermost pixel of each corner lies outside the rounded card; the middle of the top
  // edge inside it.
  for (const QPoint corner : {card.topLeft(), card.topRight(), card.bottomLeft(), card.bottomRight()}) {
    SCOPED_TRACE(testing::Message() << corner.x() << "," << corner.y());
    EXPECT_TRUE(QTest::qWaitFor([&] { return nearColour(onScreen(corner), under, 12); }, 2000))
        << onScreen(corner).name().toStdString();
  }
  const QColor edge = onScreen(QPoint(card.center().x(), card.top() + 6));
  EXPECT_FALSE(nearColour(edge, under, 40)) << "the card is not on the screen: " << edge.name().toStdString();
  delete dialog;
}
