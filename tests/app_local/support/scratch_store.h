#pragma once

// A private per-test home for the key-value store and the protection key: XDG_DATA_HOME and
// XDG_CONFIG_HOME point into a scratch folder, and the process-wide store is reopened there.

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qcoro_wait.h"
#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/utils/logger.h"
#include "app_graph.h"

namespace testing_support {

// Runs a task to its end in a nested event loop and hands back its result or its exception.
template <typename T>
T await(QCoro::Task<T>&& task) {
  return testing_support::waitFor(std::move(task));
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Collects what the application logger writes while it lives.
class LogCapture {
 public:
  LogCapture() {
    common_utils::logger().setFilter(common_utils::Logger::Filter::development);
    previous_ = common_utils::logger().setSink([this](common_utils::LogLevel level, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(level, line);
    });
  }
  ~LogCapture() { common_utils::logger().setSink(previous_); }
  std::vector<std::pair<common_utils::LogLevel, std::string>> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& text) const {
    for (const auto& [level, line] : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string out;
    for (const auto& [level, line] : lines()) out += line + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<common_utils::LogLevel, std::string>> lines_;
  common_utils::Logger::Sink previous_;
};

class ScratchStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    useDataHome(home_.path().toStdString() + "/data");
    ::setenv("XDG_CONFIG_HOME", (home_.path().toStdString() + "/config").c_str(), 1);
    reopen();
  }
  void TearDown() override { graph_.reset(); }

  void useDataHome(const std::string& dir) { ::setenv("XDG_DATA_HOME", dir.c_str(), 1); }

  // What a fresh run of the program sees: everything built again, the store read again from
  // its file.
  void reopen() {
    if (graph_)
      graph_->rebuild();
    else
      graph_.emplace();
  }

  SharedPrefsHelper& prefs() { return graph_->prefs(); }
  local::KeyValueStore& kv() { return graph_->kv(); }
  std::string scratch() const { return home_.path().toStdString(); }

  QTemporaryDir home_;
  std::optional<AppGraph> graph_;
};

}  // namespace testing_support
