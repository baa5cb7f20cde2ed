#pragma once

#include <string>

// A fresh folder under /tmp that TMPDIR points at for the life of the object, so each test
// gets its own private temporary folder and log. Removed with its contents afterwards.
class ScratchTmpDir {
 public:
  ScratchTmpDir();
  ~ScratchTmpDir();
  ScratchTmpDir(const ScratchTmpDir&) = delete;
  ScratchTmpDir& operator=(const ScratchTmpDir&) = delete;

  const std::string& root() const { return root_; }
  // The private folder the code under test resolves inside root(), with a trailing '/'.
  std::string privateDir() const;
  std::string logText() const;

 private:
  std::string root_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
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
