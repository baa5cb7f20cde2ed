#include "windows/vorla_recorder/recorder/recorder_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/paths.h"
#include "platform/text/log_text.h"

namespace {

// One write(2) per line keeps lines from concurrent threads and processes whole: O_APPEND
// makes each write land at the current end as a unit.
void writeWhole(int fd, const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

constexpr char16_t kReplacement = 0xFFFD;

int openLog(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Once the log has reached its limit it becomes the one previous file and a new one begins.
// Threads and processes may reach the limit together: the file's own lock lets one of them
// rename it, and the others see by its identity that it already moved.
int rotateIfFull(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kRecorderLogLimitBytes)) return fd;
  if (::flock(fd, LOCK_EX) == 0) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
      ::rename(path.c_str(), (path + kRecorderLogPreviousSuffix).c_str());
    }
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return openLog(path);
}

}  // namespace

void RecorderLog(const char* tag, const std::string& message) {
  std::string line = "[VorlaRecorder][";
  line += tag ? tag : "";
  line += "] ";
  // Messages carry the service's text (game addresses, titles): escaped, they can neither
  // forge a line of their own nor send a terminal sequence to whoever reads the log. A line
  // end that closes a message (a child's output) is the line's own end.
  size_t length = message.size();
  while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) --length;
  line += platform::escapeLogText(message.substr(0, length));
  line += '\n';

  writeWhole(STDERR_FILENO, line);

  // The file keeps Linux line ends. O_NOFOLLOW: a link planted under the log's name must not
  // redirect our appends into another file.
  const std::string dir = platform::stateDir();
  if (dir.empty()) return;
  const std::string path = dir + "vorla_recorder.log";
  int fd = openLog(path);
  if (fd >= 0) fd = rotateIfFull(fd, path);
  if (fd < 0) return;
  writeWhole(fd, line);
  ::close(fd);
}

std::u16string Utf8ToWide(const std::string& text) {
  std::u16string out;
  if (text.empty()) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.c_str());
  const size_t n = std::strlen(text.c_str());
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (rules out overlong forms, encoded
    // surrogates and values above U+10FFFF).
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 == 0xE0) {
      len = 3;
      lo = 0xA0;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xE1 && b0 <= 0xEC) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 == 0xED) {
      len = 3;
      hi = 0x9F;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xEE && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 == 0xF0) {
      len = 4;
      lo = 0x90;
      cp = b0 & 0x07;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
      len = 4;
      cp = b0 & 0x07;
    } else if (b0 == 0xF4) {
      len = 4;
      hi = 0x8F;
      cp = b0 & 0x07;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // One replacement for the longest valid prefix of a broken sequence.
    size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < len; ++k, ++j) {
      const unsigned char c = j < n ? s[j] : 0;
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (j >= n || c < min || c > max) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(kReplacement);
      i = j;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i = j;
  }
  return out;
}

std::string WideToUtf8(const std::u16string& text) {
  std::string out;
  if (text.empty()) return out;
  const size_t n = std::char_traits<char16_t>::length(text.c_str());
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}
