#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

#include "app/theme/kit_theme.h"

// The body of a test program's main whose tests drive the product's widgets: on the test bed's
// display, offscreen without one, with the kit's fonts loaded. The host does the same as below:
// web windows cannot use Chromium's sandbox when run as root, and a program that opens a web
// window wants shared GL contexts set up before the application object.
inline int runWidgetTests(int argc, char** argv, bool sharedGlContexts = false) {
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  if (sharedGlContexts) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kit::loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
