#include "windows/vorla_recorder/recorder/durable_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool syncToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int syncErrno = errno;
  ::close(fd);
  errno = syncErrno;
  return result == 0;
}

std::string parentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
