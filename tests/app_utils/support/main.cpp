#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <gtest/gtest.h>

// Toast tests need widgets; without a display they run on the offscreen platform. Local dates
// are read in a fixed zone with a non-zero offset so that a local/UTC mix-up shows.
int main(int argc, char** argv) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
