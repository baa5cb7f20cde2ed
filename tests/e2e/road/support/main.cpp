#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/theme/kit_theme.h"

// The road runs on the test bed's display; local dates are read in a zone with a half-hour
// offset, as in the account tests, so that a local/UTC mix-up shows.
int main(int argc, char** argv) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The host does the same: web windows cannot use Chromium's sandbox when run as root.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  // The survey's web window wants shared GL contexts set up before the application object.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kit::loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
