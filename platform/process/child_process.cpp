#include "platform/process/child_process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

namespace {

// What the spawned child needs between clone() and exec, prepared by the parent: the child
// shares the parent's memory until it execs and may only make async-signal-safe calls.
struct SpawnContext {
  char* const* argv;
  char* const* envp;
  int outFd;
  pid_t parent;
  int error;  // errno of a failed exec, written by the child
  ChildProcess::Priority priority;
};

// The kernel's form of a signal action: only the handler (the first member) is read, and the
// one written is all zeros but the handler, which needs no more of the layout.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

// Runs in the child between clone() and exec. Raw system calls only: the child shares this
// process's memory, so nothing here may touch a lock, errno's users or a sanitizer's books.
int spawnedChildMain(void* arg) {
  auto* ctx = static_cast<SpawnContext*>(arg);
  // Default handling for every signal this process catches (a handler of ours must never run
  // in the child) and for SIGPIPE, which this process ignores; nothing blocked.
  for (int sig = 1; sig < 65; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction old{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, sizeof(uint64_t)) != 0) continue;
    if (old.handler == SIG_DFL || (old.handler == SIG_IGN && sig != SIGPIPE)) continue;
    KernelSigaction dfl{};
    dfl.handler = SIG_DFL;
    ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(uint64_t));
  }
  const uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(uint64_t));
  // The child dies with the thread that started it: an ffmpeg whose recorder was killed must
  // not live on (blocked opening its FIFO, say, and holding the session lock it inherited).
  // A parent that died before this line is caught by the check after it.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::syscall(SYS_getppid) != ctx->parent) {
    ctx->error = ECHILD;
    ::syscall(SYS_exit_group, 127);
  }
  // Set before exec, so that every thread the program starts has it; refused where the user
  // may not raise it, and then left as it was.
  if (ctx->priority.nice != 0) ::syscall(SYS_setpriority, PRIO_PROCESS, 0, ctx->priority.nice);
  if (ctx->priority.diskFirst) {
    constexpr long kWhoProcess = 1, kBestEffort = 2, kClassShift = 13;
    ::syscall(SYS_ioprio_set, kWhoProcess, 0, kBestEffort << kClassShift);
  }
  // The child has a file-system context of its own (no CLONE_FS): this mask is its alone.
  ::syscall(SYS_umask, 077);
  const long devNull = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY);
  if (devNull < 0 || ::syscall(SYS_dup2, devNull, 0) < 0 || ::syscall(SYS_dup2, ctx->outFd, 1) < 0 ||
      ::syscall(SYS_dup2, ctx->outFd, 2) < 0) {
    ctx->error = errno;
    ::syscall(SYS_exit_group, 127);
  }
  ::syscall(SYS_execve, ctx->argv[0], ctx->argv, ctx->envp);
  ctx->error = errno;
  ::syscall(SYS_exit_group, 127);
  return 127;
}

}  // namespace

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv, std::string* error,
                                 const std::vector<std::string>& extraEnv) {
  return spawn(argv, error, extraEnv, Priority{});
}

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv, std::string* error,
                                 const std::vector<std::string>& extraEnv, Priority priority) {
  ignoreSigpipe();
  ChildProcess child;
  if (error) error->clear();
  if (argv.empty()) {
    if (error) *error = "no program to run";
    return child;
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    if (error) *error = "no pipe for " + argv[0] + ": " + std::strerror(errno);
    return child;
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Prepared here: between clone() and exec the child may not allocate.
  std::vector<char*> env;
  if (!extraEnv.empty()) {
    auto overridden = [&](const char* entry) {
      for (const auto& e : extraEnv) {
        const size_t name = e.find('=') + 1;
        if (name > 0 && std::strncmp(entry, e.c_str(), name) == 0) return true;
      }
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!overridden(*e)) env.push_back(*e);
    for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  SpawnContext ctx{args.data(), env.empty() ? environ : env.data(), out[1], ::getpid(), 0, priority};

  // Like posix_spawn: the child runs on a stack of its own in our memory and we wait until it
  // has exec'd (CLONE_VFORK), so spawning costs nothing however large this process is. All
  // signals stay blocked meanwhile so that no handler of ours runs in the child.
  constexpr size_t kStackBytes = 64 * 1024;
  std::vector<char> stack(kStackBytes + 64);
  char* top = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(stack.data()) + kStackBytes) & ~uintptr_t{63});
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::clone(spawnedChildMain, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &ctx);
  const int cloneErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(out[1]);
  if (pid < 0 || ctx.error != 0) {
    if (pid > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    ::close(out[0]);
    if (error) *error = "cannot run " + argv[0] + ": " + std::strerror(pid < 0 ? cloneErr : ctx.error);
    return child;
  }
  child.pid_ = pid;
  child.outFd_ = out[0];
  child.pidFd_ =
      static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1 on old kernels: waits then poll waitpid instead
  if (child.pidFd_ >= 0) fcntl(child.pidFd_, F_SETFD, FD_CLOEXEC);
  return child;
}

bool ChildProcess::raiseCallingThread(Priority priority) {
  bool raised = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), priority.nice) == 0;
  if (priority.diskFirst) {
    constexpr long kWhoProcess = 1, kBestEffort = 2, kClassShift = 13;
    raised = ::syscall(SYS_ioprio_set, kWhoProcess, 0, kBestEffort << kClassShift) == 0 && raised;
  }
  return raised;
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

bool ChildProcess::waitsOnDisk() const {
  if (pid_ <= 0 || reaped_) return false;
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return false;
  bool uninterruptible = false;
  bool stopped = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = ::open((tasks + "/" + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows its last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ') continue;
    const char state = close[2];
    if (state == 'T' || state == 't') stopped = true;
    if (state == 'D') uninterruptible = true;
  }
  ::closedir(dir);
  return uninterruptible && !stopped;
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

size_t pipeSize(int fd) {
  const int bytes = fcntl(fd, F_GETPIPE_SZ);
  return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

ssize_t writeToPipe(int fd, const void* data, size_t size, size_t pipeBytes) {
  if (pipeBytes > 0 && size > pipeBytes) {
    iovec part{const_cast<void*>(data), size - pipeBytes};
    const ssize_t n = ::vmsplice(fd, &part, 1, SPLICE_F_NONBLOCK);
    if (n >= 0 || (errno != EINVAL && errno != ENOSYS && errno != EBADF)) return n;
  }
  return ::write(fd, data, size);
}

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
