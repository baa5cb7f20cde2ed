#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "app/practice/widgets/connect_headphones_dialog.h"
#include "support/practice_fakes.h"
#include "window_corners.h"

// The dialog's card has rounded corners. On the test bed's X server, which has no compositor
// (as many desktops run), a see-through corner is black on the screen: the corners must show
// the window under the dialog, as the screen has them.
TEST(ConnectHeadphonesDialogOnScreen, ItsCornersShowTheWindowUnderIt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display (run under scripts/testbed.sh)";
  testing_support::PracticeFakes fakes;
  PlaytestPracticeBloc bloc(fakes.services());
  const QColor under(0x2E, 0x8B, 0x57);
  QWidget window;
  testing_support::showPlainWindow(window, under, QRect(40, 40, 900, 700));
  if (HasFatalFailure()) return;
  auto* dialog = new ConnectHeadphonesDialog(bloc, fakes.analytics, {}, &window);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  testing_support::expectCornersShow(dialog, under);
  delete dialog;
}
