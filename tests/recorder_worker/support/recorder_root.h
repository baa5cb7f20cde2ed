#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <utility>
#include <vector>

namespace worker_test {

// A folder of a test's own that every folder the recorder and the recovery resolve (temporary,
// recordings under "data", log under "state") lies in, so no session of an earlier test can be
// mistaken for this one; the environment is put back and the folder removed at the end. Orphans
// of a killed recorder become this process's children, so none can hide from a test.
class RecorderRoot {
 public:
  explicit RecorderRoot(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    if (!::mkdtemp(tmpl.data())) return;
    root_ = tmpl;
    for (const char* name : {"TMPDIR", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("TMPDIR", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~RecorderRoot() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    if (!root_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }
  RecorderRoot(const RecorderRoot&) = delete;
  RecorderRoot& operator=(const RecorderRoot&) = delete;

  bool ok() const { return !root_.empty(); }
  const std::string& path() const { return root_; }

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace worker_test
