#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <memory>
#include <unistd.h>

// Like the host: no shared GL contexts asked for before the application object exists, so the
// web view module has to set them up itself when it is first used. The web engine refuses to
// start as root unless its sandbox is off.
int main(int argc, char** argv) {
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  std::unique_ptr<QCoreApplication> app;
  if (std::getenv("DISPLAY")) {
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
