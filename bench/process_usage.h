// What a process used: CPU time and peak memory read from getrusage, and its present memory
// read from /proc. Free of the benchmark library, for the programs a benchmark starts too.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench_support {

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

// What a process holds in memory: its resident bytes (every page it maps, shared library pages
// counted in full in each process that maps them) and its proportional share (each page
// divided among the processes that map it, so that summed over several processes the shared
// ffmpeg and system libraries count once).
struct Memory {
  long resident = 0;
  long proportional = 0;
  Memory& operator+=(const Memory& o) {
    resident += o.resident;
    proportional += o.proportional;
    return *this;
  }
};

inline Memory memoryOf(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  // "Rss:   1234 kB" lines after a first line naming the range.
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Rss:")) m.resident = std::atol(line.c_str() + 4) * 1024;
    if (line.starts_with("Pss:")) m.proportional = std::atol(line.c_str() + 4) * 1024;
  }
  return m;
}

}  // namespace bench_support
