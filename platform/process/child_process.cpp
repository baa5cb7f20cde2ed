#include "platform/process/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

int remainingMs(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
}

}  // namespace

void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  });
}

ChildProcess::~ChildProcess() { reset(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    pidFd_ = std::exchange(other.pidFd_, -1);
    outFd_ = std::exchange(other.outFd_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    exitCode_ = std::exchange(other.exitCode_, std::nullopt);
    usage_ = std::exchange(other.usage_, rusage{});
  }
  return *this;
}

void ChildProcess::reset() {
  if (pid_ > 0) kill();
  if (pidFd_ >= 0) ::close(pidFd_);
  if (outFd_ >= 0) ::close(outFd_);
  pid_ = pidFd_ = outFd_ = -1;
  reaped_ = false;
  exitCode_.reset();
  usage_ = rusage{};
}

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv, int* err) {
  ignoreSigpipe();
  ChildProcess child;
  if (argv.empty()) {
    if (err) *err = EINVAL;
    return child;
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    if (err) *err = errno;
    return child;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);

  // The child starts with default signal handling and nothing blocked, whatever this
  // process (which ignores SIGPIPE) and the spawning thread had.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    if (err) *err = rc;
    return child;
  }
  child.pid_ = pid;
  child.outFd_ = out[0];
  child.pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1 on old kernels: waits then poll waitpid instead
  if (child.pidFd_ >= 0) fcntl(child.pidFd_, F_SETFD, FD_CLOEXEC);
  if (err) *err = 0;
  return child;
}

int ChildProcess::releaseOutputFd() { return std::exchange(outFd_, -1); }

bool ChildProcess::reap(bool block) {
  if (pid_ <= 0) return true;
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::wait4(pid_, &status, block ? 0 : WNOHANG, &usage_);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  reaped_ = true;
  if (r < 0) {
    exitCode_ = 1;  // reaped elsewhere: its status is lost, so it counts as failed
  } else if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exitCode_ = 128 + WTERMSIG(status);
  } else {
    exitCode_ = 1;
  }
  return true;
}

bool ChildProcess::hasExited() { return reap(false); }

bool ChildProcess::waitUntil(Deadline deadline) {
  while (true) {
    if (reap(false)) return true;
    int ms = remainingMs(deadline);
    if (ms <= 0) return false;
    if (pidFd_ >= 0) {
      pollfd p{pidFd_, POLLIN, 0};
      ::poll(&p, 1, ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
    }
  }
}

void ChildProcess::kill() {
  if (pid_ <= 0 || reaped_) return;
  if (!reap(false)) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
}

void ChildProcess::signalKill() const {
  if (pidFd_ >= 0) {
    ::syscall(SYS_pidfd_send_signal, pidFd_, SIGKILL, nullptr, 0);
  } else if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
  }
}

void appendTail(std::string* text, const char* data, size_t size, size_t maxKeep) {
  if (size >= maxKeep) {
    text->assign(data + (size - maxKeep), maxKeep);
    return;
  }
  text->append(data, size);
  if (text->size() > maxKeep) text->erase(0, text->size() - maxKeep);
}

bool readUntilEof(int fd, Deadline deadline, std::string* text, size_t maxKeep) {
  char buf[4096];
  while (true) {
    int ms = remainingMs(deadline);
    if (ms <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, ms);
    if (pr < 0 && errno != EINTR) return true;
    if (pr <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return true;
    }
    appendTail(text, buf, static_cast<size_t>(n), maxKeep);
  }
}

bool setNonBlocking(int fd, bool nonBlocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

bool setPipeSize(int fd, int bytes) { return fcntl(fd, F_SETPIPE_SZ, bytes) >= bytes; }

int writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

TimedWrite writeWithDeadline(int fd, const void* data, size_t size, Deadline deadline) {
  TimedWrite result;
  const char* p = static_cast<const char*>(data);
  while (result.written < size) {
    ssize_t n = ::write(fd, p + result.written, size - result.written);
    if (n > 0) {
      result.written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      result.error = errno;
      return result;
    }
    int ms = remainingMs(deadline);
    if (ms <= 0) {
      result.timedOut = true;
      return result;
    }
    pollfd pfd{fd, POLLOUT, 0};
    ::poll(&pfd, 1, ms);
  }
  return result;
}

}  // namespace platform
