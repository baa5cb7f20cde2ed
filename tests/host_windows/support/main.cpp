#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <memory>
#include <unistd.h>

// Widget tests need a display; the pure model tests run without one. The web engine refuses
// to start as root unless its sandbox is off, and wants shared GL contexts set up before the
// application object exists.
int main(int argc, char** argv) {
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  std::unique_ptr<QCoreApplication> app;
  if (std::getenv("DISPLAY")) {
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
