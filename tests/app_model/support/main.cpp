#include <cstdlib>
#include <ctime>

#include <QCoreApplication>
#include <gtest/gtest.h>

// Local dates in these tests are read in a fixed zone with a non-zero offset, so a mix-up of
// local and UTC time shows.
int main(int argc, char** argv) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
