#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/theme/kit_theme.h"

// The kit's widgets run on the offscreen platform unless a test bed display is there (the
// integration tests). Local dates are read in a zone with a half-hour offset so that a
// local/UTC mix-up shows.
int main(int argc, char** argv) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  kit::loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
