// The Qt application, and what the application's start sets up for the process: the font set-up
// that idle_memory_bench's widgets need and the allocator's policy.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/theme/kit_theme.h"
#include "app/utils/allocator_policy.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kit::loadFonts();
  if (!std::getenv("VORLA_BENCH_DEFAULT_ALLOCATOR")) allocator_policy::apply();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
