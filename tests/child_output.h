#pragma once

// Test helper: runs a program (ffmpeg, ffprobe ...) and returns what it printed.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_process.h"

namespace testing_support {

// Standard output and error of argv[0] run with these arguments, once it has ended (or after a
// minute); empty when it cannot start.
inline std::string outputOf(const std::vector<std::string>& argv) {
  std::string err;
  auto child = platform::ChildProcess::spawn(argv, &err);
  std::string out;
  if (!child.valid()) return out;
  const auto deadline = platform::deadlineAfter(std::chrono::seconds(60));
  platform::readUntilEof(child.outputFd(), deadline, &out, 1 << 24);
  child.waitUntil(deadline);
  return out;
}

// Lengths of the picture and sound streams of a media file, as ffprobe reads them.
struct Streams {
  double video = 0, audio = 0;
};
inline Streams streamsOf(const std::string& file) {
  std::istringstream text(outputOf(
      {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0", file}));
  Streams s;
  std::string line;
  while (std::getline(text, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const double d = std::atof(line.substr(comma + 1).c_str());
    if (line.rfind("video", 0) == 0) s.video += d;
    if (line.rfind("audio", 0) == 0) s.audio += d;
  }
  return s;
}

// Lines a child prints, read with a deadline.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next whole line, or nullopt at the deadline or the end of the output (then ended()).
  std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline) {
    while (true) {
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (ended_) return std::nullopt;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof(buf));
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // The next line that starts with `prefix`, or "" at the deadline or end of output.
  std::string waitFor(const std::string& prefix, std::chrono::steady_clock::time_point deadline) {
    while (auto line = nextLine(deadline))
      if (line->rfind(prefix, 0) == 0) return *line;
    return {};
  }
  bool ended() const { return ended_; }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace testing_support
