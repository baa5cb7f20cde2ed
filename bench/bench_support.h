// Pieces every benchmark program here shares: a scratch folder removed when the program ends,
// and what process_usage.h measures.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/process_usage.h"

namespace bench_support {

// A private folder under /tmp for this run's files, with a trailing slash.
inline const std::string& scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vorla_bench_XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) std::abort();
    return std::string(made) + "/";
  }();
  return dir;
}

// Runs the registered benchmarks, then removes the scratch folder.
inline int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch());
  return 0;
}

}  // namespace bench_support
