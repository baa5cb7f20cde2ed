/*
 * Wraps the POSIX calls that make a write last through a power cut: syncing a path, replacing a
 * small file and making a folder. Replacing and making end with a sync of the parent folder,
 * because a name is stored there and not in the file. Where errno is the result, it is saved
 * across the cleanup calls that could change it.
 */
#include "windows/vorla_recorder/recorder/durable_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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
  // For "/x" the part before the slash is empty, so the root is named outright.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so the caller is given one.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writeFileDurably(const std::string& path, const std::string& text) {
  const std::string partial = path + kDurableWriteSuffix;
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text);
  if (ok) {
    int result;
    do {
      result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    ok = result == 0;
  }
  int failure = errno;
  ::close(fd);
  // Renamed only after the sync, or the new name could reach the disk before the data.
  if (ok && ::rename(partial.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlink(partial.c_str());
    errno = failure;
    return false;
  }
  return syncToDisk(parentFolder(path));
}

bool makeFolderDurably(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (::mkdir(folder.c_str(), 0700) == 0) {
    syncToDisk(folder);
    syncToDisk(parentFolder(folder));
  }
  struct stat st {};
  // An existing folder counts as success too; lstat does not follow links, so a link to a folder
  // does not count.
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
