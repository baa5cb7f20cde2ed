// The Qt application and the font set-up that idle_memory_bench's widgets need.
#include <QApplication>
#include <gtest/gtest.h>

#include "app/theme/kit_theme.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kit::loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
