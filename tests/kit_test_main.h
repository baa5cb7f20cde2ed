#pragma once

#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/theme/kit_theme.h"

// The body of a test program's main for the kit's widgets and pages: they run on the offscreen
// platform unless a test bed display is there (the integration tests and the walk). Local
// dates are read in a zone with a half-hour offset so that a local/UTC mix-up shows.
inline int runKitTests(int argc, char** argv) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  kit::loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
