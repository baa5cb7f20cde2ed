#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/theme/kit_theme.h"

// The walk runs on the test bed's display; local dates are read in a zone with a half-hour
// offset, as in the account tests, so that a local/UTC mix-up shows.
int main(int argc, char** argv) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  kit::loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
