// Pieces every benchmark program here shares: a scratch folder removed when the program ends,
// and CPU time and peak memory read from getrusage.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

inline rusage usageOf(int who) {
  rusage r{};
  getrusage(who, &r);
  return r;
}

inline double cpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
inline double cpuSeconds(int who) { return cpuSeconds(usageOf(who)); }

inline double peakMiB(const rusage& r) { return r.ru_maxrss / 1024.0; }  // kilobytes on Linux
inline double peakMiB(int who) { return peakMiB(usageOf(who)); }

// Runs the registered benchmarks, then removes the scratch folder.
inline int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch());
  return 0;
}

}  // namespace bench_support
