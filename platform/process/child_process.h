#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadlineAfter(std::chrono::milliseconds timeout) { return std::chrono::steady_clock::now() + timeout; }

// Ignores SIGPIPE for the whole process (once). A child that exits while we still write to its
// pipe must turn into a failed write (EPIPE), not kill the application.
void ignoreSigpipe();

// One child process started from an argument vector (never through a shell). Its stdin is
// /dev/null; stdout and stderr share one pipe whose read end this object owns. Every fd we
// open is close-on-exec, so a child never holds another child's pipe open. The destructor kills
// a child still running and always reaps it. A child never outlives the thread that started
// it: it is killed (SIGKILL) when that thread or the whole process ends, even by SIGKILL.
// Children write recordings and logs: what they create is private to the user (umask 077).
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is the program path. On failure returns an empty object and, when `error` is given,
  // says why there (for example that the program does not exist or may not be run). The child
  // gets this process's environment, with the "NAME=value" entries of `extraEnv` set on top of it.
  static ChildProcess spawn(const std::vector<std::string>& argv, std::string* error,
                            const std::vector<std::string>& extraEnv = {});

  // How a child is scheduled against the rest of the machine. A negative nice value raises its
  // share of the processors, where the user may (the privilege, or a nice limit that allows
  // it); where not, the child keeps this process's. `diskFirst`: the highest level of the
  // disk's best-effort class.
  struct Priority {
    int nice = 0;
    bool diskFirst = false;
  };
  static ChildProcess spawn(const std::vector<std::string>& argv, std::string* error,
                            const std::vector<std::string>& extraEnv, Priority priority);
  // Gives the calling thread the nice value of `priority` (and the threads it starts after),
  // where the user may; false, and nothing changed, where not.
  static bool raiseCallingThread(Priority priority);

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Read end of the child's combined stdout/stderr; -1 once released or closed.
  int outputFd() const { return outFd_; }
  // Hands the read end to the caller (who must close it).
  int releaseOutputFd();

  // True once the child has ended (reaps it without blocking).
  bool hasExited();
  // Waits until the child ends or the deadline passes; true when it ended.
  bool waitUntil(Deadline deadline);
  // SIGKILL and reap; nothing when it already ended.
  void kill();
  // SIGKILL without reaping, so another thread may call it while the owner waits on the child;
  // the owner must not move, replace or destroy the object meanwhile. Through the pidfd the
  // signal can never reach an unrelated process that reused the pid.
  void signalKill() const;
  // True when the child is not stopped and one of its threads waits in the kernel in a sleep
  // that no signal breaks: what a write to a disk that takes none (frozen, or far behind)
  // looks like. A child that is stopped, or that sleeps in an ordinary wait, is not waiting on
  // the disk.
  bool waitsOnDisk() const;
  // Exit code once ended: the exit status, or 128 + signal number when killed by a signal.
  std::optional<int> exitCode() const { return exitCode_; }
  // CPU time and peak memory of the child, once it has been reaped (zeros before).
  const rusage& resourceUsage() const { return usage_; }

 private:
  void reset();
  bool reap(bool block);

  pid_t pid_ = -1;
  int pidFd_ = -1;
  int outFd_ = -1;
  bool reaped_ = false;
  std::optional<int> exitCode_;
  rusage usage_{};
};

// Reads fd into *text (keeping only its last maxKeep bytes) until end of file or the deadline.
// Returns true at end of file.
bool readUntilEof(int fd, Deadline deadline, std::string* text, size_t maxKeep);

// Appends data to *text and drops its beginning so that at most maxKeep bytes remain.
void appendTail(std::string* text, const char* data, size_t size, size_t maxKeep);

// Sets or clears O_NONBLOCK; false on failure.
bool setNonBlocking(int fd, bool nonBlocking);

// Asks the kernel for a pipe buffer of the given size (the default maximum is 1 MiB); false
// when refused, in which case the pipe keeps its current size.
bool setPipeSize(int fd, int bytes);

// The bytes the pipe `fd` holds (its buffer size); 0 when `fd` is not a pipe.
size_t pipeSize(int fd);

// Hands up to `size` bytes at `data` to the pipe `fd`, whose buffer holds `pipeBytes` (see
// pipeSize), as one write(2) would, and returns as write(2) does. What lies before the last
// `pipeBytes` bytes goes in by reference (vmsplice), not copied: the reader copies those bytes
// out of the caller's own pages. The last `pipeBytes` bytes are copied as by write(2); they fill
// the whole pipe, so they cannot all be in it before every referenced page has been read. Once
// the caller has handed over the whole block, with as many calls as it takes, it may change or
// free that memory. A pipe that cannot take pages by reference is written to.
ssize_t writeToPipe(int fd, const void* data, size_t size, size_t pipeBytes);

// Writes all of data to a blocking fd; returns 0 or the errno of the failed write.
int writeAll(int fd, const void* data, size_t size);

// Writes to a non-blocking fd, waiting for room with poll() until the deadline.
struct TimedWrite {
  size_t written = 0;
  int error = 0;  // errno of a failed write (EPIPE when the reader has gone)
  bool timedOut = false;
};
TimedWrite writeWithDeadline(int fd, const void* data, size_t size, Deadline deadline);

}  // namespace platform
