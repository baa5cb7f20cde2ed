#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A fresh folder under /tmp that TMPDIR and the XDG data, state and runtime folders point into
// for the life of the object, so each test gets its own recordings folder and log. Removed
// with its contents afterwards.
class ScratchTmpDir {
 public:
  ScratchTmpDir();
  ~ScratchTmpDir();
  ScratchTmpDir(const ScratchTmpDir&) = delete;
  ScratchTmpDir& operator=(const ScratchTmpDir&) = delete;

  const std::string& root() const { return root_; }
  // The private temporary folder the code under test resolves inside root(), with a trailing '/'.
  std::string privateDir() const;
  // The recordings folder and the recorder log's path inside root().
  std::string recordingsDir() const;
  std::string logPath() const;
  std::string logText() const;

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sends fd 2 into a file while alive; text() returns what was written so far.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text() const;

 private:
  int saved_ = -1;
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
