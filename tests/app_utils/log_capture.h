#pragma once

#include <string>
#include <vector>

#include "app/utils/logger.h"

// Collects what the app logger writes while it is alive.
class LogCapture {
 public:
  LogCapture() {
    previous_ = common_utils::logger().setSink([this](common_utils::LogLevel level, const std::string& m) {
      lines.push_back(m);
      levels.push_back(level);
    });
  }
  ~LogCapture() { common_utils::logger().setSink(previous_); }
  std::vector<std::string> lines;
  std::vector<common_utils::LogLevel> levels;

 private:
  common_utils::Logger::Sink previous_;
};
