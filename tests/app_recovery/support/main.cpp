#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  // Storage keys carry local times: pin the zone so the expected texts hold everywhere.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
