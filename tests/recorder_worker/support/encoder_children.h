#pragma once

// What a recording test does to the recorder's surroundings: the ffmpeg children of the test's
// own process (to stop or kill one), and a disk that can be frozen.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_output.h"

namespace worker_test {

// The children of this process, with their names.
inline std::vector<std::pair<pid_t, std::string>> ownChildren() {
  std::vector<std::pair<pid_t, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    const size_t open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) out.emplace_back(std::stoi(name), line.substr(open + 1, close - open - 1));
  }
  return out;
}

// The ffmpeg children of this process.
inline std::vector<pid_t> encoders() {
  std::vector<pid_t> out;
  for (const auto& [pid, name] : ownChildren())
    if (name == "ffmpeg") out.push_back(pid);
  return out;
}

// The command line of the process `pid`, its words joined by blanks.
inline std::string commandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// When the process `pid` started, in clock ticks since boot.
inline unsigned long long startTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t name = line.rfind(')');
  if (name == std::string::npos) return 0;
  std::istringstream rest(line.substr(name + 1));
  std::string field;
  // The fields after the name: state is the 3rd of the line, starttime the 22nd.
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  unsigned long long ticks = 0;
  rest >> ticks;
  return ticks;
}

// An ext4 file system in an image on a loop device, mounted at `mountPoint`, that can be
// frozen (no write reaches it until it is thawed, as with `fsfreeze`). Empty `why()` when it
// is there.
class FreezableDisk {
 public:
  explicit FreezableDisk(const std::string& root) : root_(root) {
    if (::geteuid() != 0) {
      why_ = "needs root for a loop device";
      return;
    }
    if (!std::filesystem::exists("/sbin/losetup") || !std::filesystem::exists("/sbin/mkfs.ext4")) {
      why_ = "needs losetup and mkfs.ext4";
      return;
    }
    std::filesystem::create_directories(root_);
    const std::string image = root_ + "/disk.img";
    { std::ofstream(image).close(); }
    std::filesystem::resize_file(image, 256ull << 20);
    testing_support::outputOf({"/sbin/mkfs.ext4", "-q", "-F", image});
    loop_ = testing_support::outputOf({"/sbin/losetup", "-f", "--show", image});
    loop_ = loop_.substr(0, loop_.find('\n'));
    if (loop_.rfind("/dev/loop", 0) != 0) {
      why_ = "losetup: " + loop_;
      loop_.clear();
      return;
    }
    mountPoint_ = root_ + "/disk";
    std::filesystem::create_directories(mountPoint_);
    if (::mount(loop_.c_str(), mountPoint_.c_str(), "ext4", 0, nullptr) != 0) {
      why_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    ::chmod(mountPoint_.c_str(), 0700);
    // The kernel may refuse to freeze here: then the test cannot run.
    if (!freeze()) {
      why_ = std::string("the kernel refuses to freeze the file system: ") + std::strerror(errno);
    } else if (!thaw()) {
      why_ = std::string("the kernel refuses to thaw the file system: ") + std::strerror(errno);
    }
  }
  ~FreezableDisk() {
    if (frozen_) thaw();
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!loop_.empty()) testing_support::outputOf({"/sbin/losetup", "-d", loop_});
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& why() const { return why_; }
  const std::string& mountPoint() const { return mountPoint_; }

  bool freeze() { return frozen_ = request(FIFREEZE); }
  bool thaw() {
    const bool thawed = request(FITHAW);
    if (thawed) frozen_ = false;
    return thawed;
  }

 private:
  bool request(unsigned long what) {
    const int fd = ::open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::ioctl(fd, what, 0) == 0;
    ::close(fd);
    return ok;
  }

  std::string root_, loop_, mountPoint_, why_;
  bool mounted_ = false;
  bool frozen_ = false;
};

}  // namespace worker_test
