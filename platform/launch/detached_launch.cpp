/*
 * Forks twice so that the launched program is not a child this process must reap, and learns the
 * result of the exec through a pipe. The middle process exits at once. The grandchild either
 * becomes the program, which closes its pipe end, or writes its errno there, so the caller reads
 * end of file as success and a whole int as failure.
 */
#include "platform/launch/detached_launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// Only async-signal-safe calls between fork and exec: the parent has other threads.
[[noreturn]] void reportAndExit(int pipeFd, int code) {
  const int err = errno;
  ssize_t ignored = ::write(pipeFd, &err, sizeof err);
  (void)ignored;
  ::_exit(code);
}

}  // namespace

bool startDetachedFromFd(int fd, const std::string& name, std::string* error) {
  int status[2];
  // Without close-on-exec the started program would hold the write end open and the read below
  // would block for as long as it runs.
  if (::pipe2(status, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  char* const argv[] = {const_cast<char*>(name.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (child == 0) {
    ::close(status[0]);
    ::setsid();
    // The session leader exits and the program is not one, so it cannot pick up a controlling
    // terminal by opening one.
    const pid_t grandchild = ::fork();
    if (grandchild < 0) reportAndExit(status[1], 1);
    if (grandchild > 0) ::_exit(0);  // the program is adopted by init and outlives us
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // With the standard streams closed, open may itself return 0, 1 or 2, and closing that would
      // undo the redirection.
      if (null > 2) ::close(null);
    }
    // A copy without close-on-exec: an interpreter opens a script again through /dev/fd/N.
    const int program = ::fcntl(fd, F_DUPFD, 3);
    if (program < 0) reportAndExit(status[1], 127);
    ::fexecve(program, argv, environ);
    reportAndExit(status[1], 127);
  }
  ::close(status[1]);
  int childStatus = 0;
  while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
  }
  int childErrno = 0;
  ssize_t n;
  while ((n = ::read(status[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    *error = std::string("cannot start ") + name + ": " + std::strerror(childErrno);
    return false;
  }
  return true;
}

}  // namespace platform
