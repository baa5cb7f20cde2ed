#include "platform/process/fifo.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <vector>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/paths/paths.h"

namespace platform {

namespace {
const std::string kFolderPrefix = "vorla_pipes_";
}  // namespace

Fifo::~Fifo() { remove(); }

Fifo::Fifo(Fifo&& other) noexcept { *this = std::move(other); }

Fifo& Fifo::operator=(Fifo&& other) noexcept {
  if (this != &other) {
    remove();
    lockFd_ = std::exchange(other.lockFd_, -1);
    dir_ = std::exchange(other.dir_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Fifo Fifo::create(const std::string& name, std::string* error) {
  Fifo fifo;
  if (error) error->clear();
  const auto fail = [error](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
  };
  std::string base = privateTempDir();
  if (base.empty()) base = "/tmp/";
  std::string tmpl = base + kFolderPrefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    fail("cannot make a folder for the pipe in " + base);
    return fifo;
  }
  // Locked before the FIFO exists, so a sweep never takes a folder that is being set up.
  const int lockFd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    fail("cannot lock " + tmpl);
    if (lockFd >= 0) ::close(lockFd);
    rmdir(tmpl.c_str());
    return fifo;
  }
  std::string path = tmpl + "/" + name;
  if (mkfifo(path.c_str(), 0600) != 0) {
    fail("cannot make the pipe " + path);
    rmdir(tmpl.c_str());
    ::close(lockFd);
    return fifo;
  }
  fifo.lockFd_ = lockFd;
  fifo.dir_ = tmpl;
  fifo.path_ = path;
  return fifo;
}

int Fifo::tryConnectWriter() {
  if (path_.empty()) {
    errno = ENOENT;
    return -1;
  }
  ignoreSigpipe();
  // Fails with ENXIO until the child has the FIFO open for reading; a reader still blocked in
  // its open() counts, and our open releases it.
  return ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

int Fifo::connectWriter(ChildProcess& child, Deadline deadline) {
  if (path_.empty()) return -1;
  while (true) {
    int fd = tryConnectWriter();
    if (fd >= 0) return fd;
    if (errno != ENXIO && errno != EINTR) return -1;
    if (child.valid() && child.hasExited()) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Fifo::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  path_.clear();
  dir_.clear();
}

int Fifo::sweepStale() {
  const std::string base = privateTempDir();
  if (base.empty()) return 0;
  DIR* d = ::opendir(base.c_str());
  if (!d) return 0;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    const std::string dir = base + name;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Taken only when the process that made it is gone; kept until the folder is removed.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) stale.push_back(dir);
    ::close(fd);
  }
  ::closedir(d);
  int removed = 0;
  for (const std::string& dir : stale) {
    // Only FIFOs are ever made inside; anything else (a link, a folder) is left alone.
    if (DIR* inner = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(inner)) {
        const std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) ::unlink(path.c_str());
      }
      ::closedir(inner);
    }
    if (::rmdir(dir.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace platform
