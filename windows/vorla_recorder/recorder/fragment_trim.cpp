/*
 * Finds how much of an MP4 file is whole by walking the headers of its top-level boxes, and cuts
 * off what follows. Both entry points open the file themselves and share one walk over the
 * descriptor; the trim acts on the byte counts that walk returns. Samples are skipped, not read,
 * so the cost follows the number of boxes rather than the file's size.
 */
#include "windows/vorla_recorder/recorder/fragment_trim.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fragment_trim {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// pread may return fewer bytes than asked, hence the loop; reaching the end of the file before
// `bytes` are in counts as failure.
bool readAt(int fd, uint64_t offset, uint8_t* out, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

uint64_t bigEndian(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

bool isBoxType(const uint8_t* t) {
  for (int i = 0; i < 4; ++i)
    if (t[i] < 0x20 || t[i] > 0x7e) return false;
  return true;
}

bool typeIs(const uint8_t* t, const char* name) {
  return t[0] == uint8_t(name[0]) && t[1] == uint8_t(name[1]) && t[2] == uint8_t(name[2]) && t[3] == uint8_t(name[3]);
}

Layout inspectFd(int fd) {
  Layout layout;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return layout;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  layout.fileBytes = size;
  uint64_t at = 0;
  bool header = false;        // ftyp and moov seen
  bool sawFileType = false;   // the file is MP4 at all
  bool indexPending = false;  // a moof whose samples have not come whole
  while (at + 8 <= size) {
    uint8_t h[16];
    if (!readAt(fd, at, h, 8)) break;
    uint64_t boxBytes = bigEndian(h, 4);
    uint64_t headerBytes = 8;
    if (!isBoxType(h + 4)) break;  // what a cut left unwritten, or not MP4
    // A 32-bit size of 1 means that the real size is in the 8 bytes after the type.
    if (boxBytes == 1) {
      if (at + 16 > size || !readAt(fd, at + 8, h + 8, 8)) break;
      boxBytes = bigEndian(h + 8, 8);
      headerBytes = 16;
    } else if (boxBytes == 0) {
      boxBytes = size - at;  // runs to the end of the file by definition
    }
    // Compared with what is left instead of adding to `at`, which a huge 64-bit size could
    // overflow. Refusing sizes below the header also guarantees that `at` moves forward each
    // round.
    if (boxBytes < headerBytes || boxBytes > size - at) break;  // cut inside this box
    const uint8_t* type = h + 4;
    const uint64_t end = at + boxBytes;
    if (!sawFileType) {
      if (!typeIs(type, "ftyp")) return layout;
      sawFileType = true;
    }
    if (typeIs(type, "moov")) {
      header = true;
      layout.wholeBytes = end;
    } else if (typeIs(type, "moof")) {
      indexPending = true;
    } else if (typeIs(type, "mdat")) {
      // With moov ending at 1000, moof at 1200, mdat at 5000, then a moof to 5200 and a cut mdat,
      // wholeBytes stays 5000 and one fragment is counted: an index alone moves nothing.
      if (indexPending) ++layout.wholeFragments;
      indexPending = false;
      if (header) layout.wholeBytes = end;
    } else if (header && !indexPending) {
      layout.wholeBytes = end;  // an index of fragments at the end, free space
    }
    at = end;
  }
  if (!header) layout.wholeBytes = 0;
  return layout;
}

}  // namespace

Layout inspect(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return {};
  return inspectFd(fd.get());
}

bool trimToWholeFragments(const std::string& path, uint64_t* cutBytes) {
  if (cutBytes) *cutBytes = 0;
  Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  const Layout layout = inspectFd(fd.get());
  // Zero means no header was found, and equality that the file ends whole; either way it stays
  // untouched and `cutBytes` stays 0.
  if (layout.wholeBytes == 0 || layout.wholeBytes >= layout.fileBytes) return false;
  if (::ftruncate(fd.get(), static_cast<off_t>(layout.wholeBytes)) != 0) return false;
  ::fsync(fd.get());
  if (cutBytes) *cutBytes = layout.fileBytes - layout.wholeBytes;
  return true;
}

}  // namespace fragment_trim
