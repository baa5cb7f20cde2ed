#include "platform/process/fifo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/paths/paths.h"

namespace platform {

Fifo::~Fifo() { remove(); }

Fifo::Fifo(Fifo&& other) noexcept { *this = std::move(other); }

Fifo& Fifo::operator=(Fifo&& other) noexcept {
  if (this != &other) {
    remove();
    dir_ = std::exchange(other.dir_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Fifo Fifo::create(const std::string& name, int* err) {
  Fifo fifo;
  std::string base = privateTempDir();
  if (base.empty()) base = "/tmp/";
  std::string tmpl = base + "vorla_pipes_XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    if (err) *err = errno;
    return fifo;
  }
  std::string path = tmpl + "/" + name;
  if (mkfifo(path.c_str(), 0600) != 0) {
    if (err) *err = errno;
    rmdir(tmpl.c_str());
    return fifo;
  }
  fifo.dir_ = tmpl;
  fifo.path_ = path;
  if (err) *err = 0;
  return fifo;
}

int Fifo::connectWriter(ChildProcess& child, Deadline deadline) {
  if (path_.empty()) return -1;
  ignoreSigpipe();
  while (true) {
    // Fails with ENXIO until the child has the FIFO open for reading; a reader still blocked
    // in its open() counts, and our open releases it.
    int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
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
  path_.clear();
  dir_.clear();
}

}  // namespace platform
