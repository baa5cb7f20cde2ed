#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // Fonts and palettes need a GUI application; no display is needed for them.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
