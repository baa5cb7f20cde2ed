#include "recorder/support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "platform/paths/paths.h"

ScratchTmpDir::ScratchTmpDir() {
  char tmpl[] = "/tmp/vorla_test_XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  if (const char* old = std::getenv("TMPDIR")) {
    hadTmpdir_ = true;
    oldTmpdir_ = old;
  }
  setenv("TMPDIR", root_.c_str(), 1);
}

ScratchTmpDir::~ScratchTmpDir() {
  if (hadTmpdir_) setenv("TMPDIR", oldTmpdir_.c_str(), 1);
  else unsetenv("TMPDIR");
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string ScratchTmpDir::privateDir() const { return platform::privateTempDir(); }

std::string ScratchTmpDir::logText() const { return readFile(root_ + "/vorla-" + std::to_string(geteuid()) + "/vorla_recorder.log"); }

StderrCapture::StderrCapture() {
  char tmpl[] = "/tmp/vorla_stderr_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = tmpl;
  fflush(stderr);
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  unlink(path_.c_str());
}

std::string StderrCapture::text() const { return readFile(path_); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}
