#include "platform/process/system_library.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::vector<std::string> systemLibraryDirs() {
#if defined(__x86_64__)
  const char* multiarch = "/usr/lib/x86_64-linux-gnu/";
#elif defined(__aarch64__)
  const char* multiarch = "/usr/lib/aarch64-linux-gnu/";
#else
  const char* multiarch = nullptr;
#endif
  std::vector<std::string> dirs;
  if (multiarch) dirs.emplace_back(multiarch);
  dirs.emplace_back("/usr/lib64/");
  dirs.emplace_back("/usr/lib/");
  return dirs;
}

namespace {

// Owned by root or by this user, and writable by neither its group nor others.
bool outOfOthersReach(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::string> findSystemLibrary(const std::string& name, const std::vector<std::string>& dirs) {
  for (std::string dir : dirs) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string path = dir + name;
    // stat follows the links the packages install (libx.so.2 -> libx.so.2.0.1); the file itself
    // and its folder must both be out of other users' reach.
    struct stat file {};
    struct stat folder {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || ::stat(dir.c_str(), &folder) != 0) continue;
    if (outOfOthersReach(file) && outOfOthersReach(folder)) return path;
  }
  return std::nullopt;
}

}  // namespace platform
