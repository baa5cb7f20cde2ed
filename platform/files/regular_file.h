#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Opening files that someone else may have put in place. A file is opened without blocking (a
// FIFO in its place cannot hold the caller), without following a link in its last component,
// and must be a regular file, checked on the open descriptor (no window between check and use).
struct OpenedFile {
  int fd = -1;           // close-on-exec; owned by the caller
  bool missing = false;  // nothing is there (ENOENT)
  std::string error;     // why it could not be opened (names the path); empty on success
};
// `followLink` is only for system files that the distribution itself makes links
// ("/etc/os-release"); files in the user's reach are never read through a link.
OpenedFile openRegularFile(const std::string& path, bool followLink = false);

struct ReadFile {
  bool ok = false;
  bool missing = false;
  std::string bytes;
  std::string error;  // names the path and the problem
};
// The whole file, refused when it is larger than `maxBytes` (checked before and while reading,
// so a file that grows or lies about its size never fills memory).
ReadFile readRegularFile(const std::string& path, size_t maxBytes, bool followLink = false);

}  // namespace platform
