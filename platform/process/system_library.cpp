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

std::optional<std::string> findSystemLibrary(const std::string& name, const std::vector<std::string>& dirs) {
  for (std::string dir : dirs) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string path = dir + name;
    struct stat st {};
    // stat follows the links the packages install (libx.so.2 -> libx.so.2.0.1); the file itself
    // and its folder must both be out of other users' reach.
    struct stat folder {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::stat(dir.c_str(), &folder) != 0) continue;
    const auto safe = [](const struct stat& s) {
      return (s.st_uid == 0 || s.st_uid == ::geteuid()) && (s.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    if (safe(st) && safe(folder)) return path;
  }
  return std::nullopt;
}

}  // namespace platform
