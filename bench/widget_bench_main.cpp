// The main of the benchmarks that draw the app's own widgets: a QApplication with the app's
// fonts (offscreen when there is no display), then the benchmarks of the program.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/theme/kit_theme.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  kit::loadFonts();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
