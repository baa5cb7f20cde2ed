#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "app/practice/widgets/connect_headphones_dialog.h"
#include "support/practice_fakes.h"
#include "window_corners.h"

// The dialog's card has rounded corners. On the test bed's X server, which has no compositor
// (as many desktops run), a see-through corner is black on the screen: the corners must show
// the window under the dialog, as the screen has them. That window is dimmed while the dialog
// stands over it, as under every other dialog, and shows as before once it is gone.
TEST(ConnectHeadphonesDialogOnScreen, DimsTheWindowUnderItAndItsCornersShowIt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display (run under scripts/testbed.sh)";
  testing_support::PracticeFakes fakes;
  PlaytestPracticeBloc bloc(fakes.services());
  const QColor under(0x2E, 0x8B, 0x57);
  // The kit's backdrop: black at 0x99 over the window.
  const auto dim = [](int c) { return c * (255 - 0x99) / 255; };
  const QColor dimmed(dim(under.red()), dim(under.green()), dim(under.blue()));
  QWidget window;
  testing_support::showPlainWindow(window, under, QRect(40, 40, 900, 700));
  if (HasFatalFailure()) return;
  QScreen* screen = window.screen();
  const QPoint aside = window.mapToGlobal(QPoint(12, 12));
  const auto onScreen = [&](QPoint at) {
    return screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
  };
  auto* dialog = new ConnectHeadphonesDialog(bloc, fakes.analytics, {}, &window);
  dialog->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_TRUE(QTest::qWaitFor([&] { return testing_support::nearColour(onScreen(aside), dimmed, 12); }, 2000))
      << "beside the dialog: " << onScreen(aside).name().toStdString();
  testing_support::expectCornersShow(dialog, dimmed);
  delete dialog;
  EXPECT_TRUE(QTest::qWaitFor([&] { return testing_support::nearColour(onScreen(aside), under, 12); }, 2000))
      << "after the dialog: " << onScreen(aside).name().toStdString();
}
