/*
 * Gives a test its own folder and log by repointing environment variables, and catches stderr in a
 * file. The constructors save the old state and the destructors put it back, so both objects rely
 * on scope. The stderr file goes straight under /tmp, so it does not depend on a scratch folder
 * being alive.
 */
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
  // The old values are copied before the first setenv, which may invalidate getenv's pointers. An
  // unset variable is kept as nullopt, apart from an empty one, so the destructor can unset it
  // again.
  for (const char* name : {"TMPDIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  setenv("TMPDIR", root_.c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
}

ScratchTmpDir::~ScratchTmpDir() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string ScratchTmpDir::privateDir() const { return platform::privateTempDir(); }

std::string ScratchTmpDir::recordingsDir() const { return platform::recordingsDir(); }

std::string ScratchTmpDir::logPath() const { return platform::stateDir() + "vorla_recorder.log"; }

std::string ScratchTmpDir::logText() const { return readFile(root_ + "/state/vorla/vorla_recorder.log"); }

StderrCapture::StderrCapture() {
  char tmpl[] = "/tmp/vorla_stderr_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = tmpl;
  // Text already buffered must go to the old stderr, so it is flushed before fd 2 changes.
  fflush(stderr);
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  // Flushed while fd 2 is still the file, or the last text would reach the restored stderr.
  fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  unlink(path_.c_str());
}

std::string StderrCapture::text() const { return readFile(path_); }

// A file that cannot be opened reads as an empty string, the same as an empty file.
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
