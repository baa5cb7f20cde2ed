#pragma once

#include <chrono>
#include <string>

#include "platform/process/child_process.h"

namespace platform {

// A named pipe for handing a stream to a child process: a FIFO of mode 0600 inside its own
// private folder made by mkdtemp (0700), so no other user can open it or guess its path. Both
// are removed when the object goes: unlike Windows pipes, FIFOs stay on disk. The folder is
// locked (flock) for as long as the object holds it, so a folder left by a process that died
// is told apart from one in use and removed by sweepStale().
class Fifo {
 public:
  Fifo() = default;
  ~Fifo();
  Fifo(Fifo&& other) noexcept;
  Fifo& operator=(Fifo&& other) noexcept;
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  // Creates "<private folder>/<name>". On failure returns an empty object and, when `error` is
  // given, says why there.
  static Fifo create(const std::string& name, std::string* error);

  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Opens the write end once the child has opened the FIFO for reading, polling every 10 ms.
  // Gives up at the deadline or as soon as the child has exited. Returns a non-blocking,
  // close-on-exec fd, or -1.
  int connectWriter(ChildProcess& child, Deadline deadline);
  // One try of the same, without waiting: the fd, or -1 with errno (ENXIO while the child has
  // not opened the FIFO yet).
  int tryConnectWriter();

  // Removes the FIFO and its folder (an open write end stays usable).
  void remove();

  // Removes the pipe folders in the private temporary folder that no living process holds
  // (left by a process that was killed). Returns how many went.
  static int sweepStale();

 private:
  int lockFd_ = -1;
  std::string dir_;
  std::string path_;
};

}  // namespace platform
