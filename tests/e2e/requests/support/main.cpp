#include <unistd.h>

#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/theme/kit_theme.h"

// The walk runs on the test bed's display (offscreen without one, where it skips itself).
int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The host does the same: web windows cannot use Chromium's sandbox when run as root.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QApplication app(argc, argv);
  kit::loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
