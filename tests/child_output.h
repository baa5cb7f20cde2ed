#pragma once

// Test helper: runs a program (ffmpeg, ffprobe ...) and returns what it printed.

#include <chrono>
#include <string>
#include <vector>

#include "platform/process/child_process.h"

namespace testing_support {

// Standard output and error of argv[0] run with these arguments, once it has ended (or after a
// minute); empty when it cannot start.
inline std::string outputOf(const std::vector<std::string>& argv) {
  int err = 0;
  auto child = platform::ChildProcess::spawn(argv, &err);
  std::string out;
  if (!child.valid()) return out;
  const auto deadline = platform::deadlineAfter(std::chrono::seconds(60));
  platform::readUntilEof(child.outputFd(), deadline, &out, 1 << 24);
  child.waitUntil(deadline);
  return out;
}

}  // namespace testing_support
