#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <memory>
#include <unistd.h>

// The body of a test program's main whose widget tests need a display while its model tests
// run without one. The web engine refuses to start as root unless its sandbox is off; with
// `sharedGlContexts` Qt sets up the GL context the engine shares before the application object
// exists, as a program linking the engine gets it.
inline int runGuiTests(int argc, char** argv, bool sharedGlContexts) {
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  if (sharedGlContexts) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  std::unique_ptr<QCoreApplication> app;
  if (std::getenv("DISPLAY")) {
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
