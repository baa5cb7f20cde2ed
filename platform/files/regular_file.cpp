/*
 * Opens files by path and reads them whole, accepting regular files only. The reader builds on the
 * opener: it takes over the descriptor, compares the size with the limit, reads in chunks and
 * closes the descriptor on each way out. Failed system calls come back as text in the result.
 */
#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

OpenedFile openRegularFile(const std::string& path, bool followLink) {
  OpenedFile out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    out.missing = errno == ENOENT;
    // O_NOFOLLOW makes open() fail with ELOOP when the last component is a link.
    out.error = errno == ELOOP ? path + " is a symbolic link" : path + ": " + std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Built before close(), which may overwrite errno.
    out.error = path + ": " + std::strerror(errno);
    ::close(fd);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.error = path + (S_ISDIR(st.st_mode) ? " is a folder, not a file" : " is not a regular file");
    ::close(fd);
    return out;
  }
  // Reads of a regular file never block; the flag only mattered for the open itself.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out.fd = fd;
  return out;
}

ReadFile readRegularFile(const std::string& path, size_t maxBytes, bool followLink) {
  ReadFile out;
  OpenedFile opened = openRegularFile(path, followLink);
  if (opened.fd < 0) {
    out.missing = opened.missing;
    out.error = opened.error;
    return out;
  }
  const int fd = opened.fd;
  struct stat st {};
  const std::string tooLarge = path + " is larger than " + std::to_string(maxBytes) + " bytes";
  // A failed fstat() is let through, since the loop below counts the bytes itself.
  if (::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    out.error = tooLarge;
    return out;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = path + ": " + std::strerror(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    // Checked before appending: with maxBytes 100000, a first read of 65536 fits, but a second
    // would make 131072 and is refused. Exactly maxBytes passes.
    if (out.bytes.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      out.bytes.clear();
      out.error = tooLarge;
      return out;
    }
    out.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  out.ok = true;
  return out;
}

}  // namespace platform
