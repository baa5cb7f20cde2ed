#include <QCoreApplication>
#include <gtest/gtest.h>

// The processes the tests start (the bus, the service, the holder) are Qt processes.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
