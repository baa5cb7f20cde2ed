#pragma once

// A small disk for tests of what happens when it fills: a tmpfs of a given size mounted over a
// folder for the life of the object.

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace testing_support {

// Mounts a tmpfs of `size` over `dir`: directly when we may (root on the CI machine), else in
// a user and mount namespace of our own (only possible while the process has one thread).
// Returns why it could not.
inline std::string mountTmpfs(const std::string& dir, const std::string& size) {
  const std::string options = "size=" + size + ",mode=0700";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) return {};
  const int direct = errno;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("mount: ") + std::strerror(direct) + "; unshare: " + std::strerror(errno);
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) return {};
  return std::string("mount in a user namespace: ") + std::strerror(errno);
}

// The tmpfs over `dir` while it lives; `failure` says why there is none.
struct SmallDisk {
  SmallDisk(std::string dir, const std::string& size) : dir(std::move(dir)) { failure = mountTmpfs(this->dir, size); }
  ~SmallDisk() {
    if (failure.empty()) ::umount2(dir.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  std::string dir;
  std::string failure;
};

}  // namespace testing_support
