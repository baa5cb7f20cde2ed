#pragma once

#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace testing_support {

// The resident memory of this process, in bytes, after the allocator gave back what it could.
inline int64_t residentBytes() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

}  // namespace testing_support
