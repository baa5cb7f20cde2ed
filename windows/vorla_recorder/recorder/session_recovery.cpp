#include "windows/vorla_recorder/recorder/session_recovery.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/paths/paths.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace session_recovery {

namespace {

constexpr const char* kTag = "Recorder";
constexpr off_t kMaxMetaBytes = 4096;

std::atomic<uint64_t> g_sessionCounter{0};

std::string recordingsDir() {
  return platform::recordingsDir();
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Entry names of a folder in name order; ext4 lists in hash order, which would make the order
// of recovered chunks differ from machine to machine.
std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// lstat: a link is never followed, so nothing planted in these folders can point recovery at
// a file elsewhere.
bool isRegularFile(const std::string& path, off_t* size = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

bool isRealDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readMeta(const std::string& path) {
  off_t size = 0;
  if (!isRegularFile(path, &size) || size < 1 || size > kMaxMetaBytes) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (n < 0) return {};
  text.resize(static_cast<size_t>(n));
  return text;
}

void recoverSession(const std::string& sessionDir, std::vector<RecoveredChunk>* out) {
  // A session still held by a recording (here or in an ffmpeg child that outlived a crash)
  // is not ours to move yet.
  int lockFd = ::open((sessionDir + "session.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    RecorderLog(kTag, "crash-recovery: " + sessionDir + " is still being recorded — skipped");
    ::close(lockFd);
    return;
  }

  const std::string meta = readMeta(sessionDir + "session.meta");
  RecoveredChunk info;
  info.gameName = jsonGetString(meta, "gameName");
  info.username = jsonGetString(meta, "username");
  info.responseId = jsonGetString(meta, "responseId");
  info.requestId = jsonGetString(meta, "requestId");
  if (info.responseId.empty() || info.requestId.empty()) {
    if (lockFd >= 0) ::close(lockFd);
    return;
  }

  const std::string active = sessionDir + "active/";
  const std::string queue = sessionDir + "upload_queue/";
  const std::vector<std::string> names = sortedNames(active);
  const std::set<std::string> present(names.begin(), names.end());
  std::set<std::string> moved;

  for (const std::string& name : names) {
    if (endsWith(name, ".progress")) continue;
    const std::string source = active + name;
    off_t size = 0;
    if (!isRegularFile(source, &size)) continue;
    const std::string progress = source + ".progress";
    if (size == 0) {
      ::unlink(source.c_str());
      ::unlink(progress.c_str());
      continue;
    }
    // A chunk file beside its own encoder temporaries is a remux cut short by the crash: the
    // temporaries hold the whole recording, the chunk file only part of it.
    if (present.count(name + ".video.tmp.mp4") || present.count(name + ".audio.tmp.m4a")) {
      RecorderLog(kTag, "crash-recovery: dropped partial remux output " + source);
      ::unlink(source.c_str());
      continue;
    }
    ::mkdir(queue.c_str(), 0700);
    const std::string target = queue + name;
    if (::rename(source.c_str(), target.c_str()) != 0) {
      RecorderLog(kTag, "crash-recovery: MoveFileEx failed err=" + std::to_string(errno) +
                            " — leaving file for next launch");
      continue;
    }
    RecorderLog(kTag, "crash-recovery: moved " + target);
    ::rename(progress.c_str(), (target + ".meta").c_str());
    moved.insert(name);
    RecoveredChunk chunk = info;
    chunk.filePath = Utf8ToWide(target);
    out->push_back(std::move(chunk));
  }

  // A ".progress" whose chunk never existed (the crash came mid-chunk) describes the chunk's
  // video temporary: it becomes that file's ".meta". One that belongs to nothing any more is
  // removed, so the emptied session folder can be swept.
  for (const std::string& name : names) {
    if (!endsWith(name, ".progress")) continue;
    const std::string base = name.substr(0, name.size() - std::string(".progress").size());
    const std::string path = active + name;
    if (!isRegularFile(path)) continue;
    if (isRegularFile(active + base) || isRegularFile(active + base + ".video.tmp.mp4")) continue;
    if (moved.count(base + ".video.tmp.mp4")) {
      ::rename(path.c_str(), (queue + base + ".video.tmp.mp4.meta").c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
  if (lockFd >= 0) ::close(lockFd);
}

}  // namespace

std::string sanitizeResponseId(const std::string& responseId) {
  std::string out = responseId;
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_';
    if (!keep) c = '_';
  }
  return out;
}

SessionDirs createSessionDirs(const std::string& responseId) {
  const std::string root = recordingsDir();
  if (root.empty()) return {};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  const uint64_t n = g_sessionCounter.fetch_add(1);
  const std::string session = root + sanitizeResponseId(responseId) + "_" + std::to_string(ms) + "_" + std::to_string(n) + "/";
  for (const std::string& dir : {root, session, session + "active/", session + "upload_queue/"}) ::mkdir(dir.c_str(), 0700);
  return {Utf8ToWide(session + "active/"), Utf8ToWide(session + "upload_queue/")};
}

std::string jsonEscape(const std::string& value) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += hex[b >> 4];
          out += hex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string jsonGetString(const std::string& text, const std::string& key) {
  const std::string pattern = "\"" + key + "\":\"";
  // Only a pattern that starts a member counts: the same text inside another value (a game
  // named "\"username\":\"x") sits behind an escaping backslash there.
  size_t pos = 0;
  while (true) {
    pos = text.find(pattern, pos);
    if (pos == std::string::npos) return {};
    size_t backslashes = 0;
    for (size_t i = pos; i > 0 && text[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 0) break;
    ++pos;
  }
  std::string value;
  for (size_t i = pos + pattern.size(); i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return value;
    if (c != '\\' || i + 1 >= text.size()) {
      value += c;
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case '"': value += '"'; break;
      case '\\': value += '\\'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'u': {
        // Only the \u00XX forms the writer produces; anything else is kept as it stands.
        auto hexval = [](char h) -> int {
          if (h >= '0' && h <= '9') return h - '0';
          if (h >= 'a' && h <= 'f') return h - 'a' + 10;
          if (h >= 'A' && h <= 'F') return h - 'A' + 10;
          return -1;
        };
        if (i + 4 < text.size() && text[i + 1] == '0' && text[i + 2] == '0' && hexval(text[i + 3]) >= 0 &&
            hexval(text[i + 4]) >= 0) {
          value += static_cast<char>(hexval(text[i + 3]) * 16 + hexval(text[i + 4]));
          i += 4;
        } else {
          value += '\\';
          value += e;
        }
        break;
      }
      default:
        value += '\\';
        value += e;
    }
  }
  return {};  // no closing quote
}

void writeSessionMeta(const std::u16string& sessionDir, const RecordingParams& params) {
  const std::string text = "{\"responseId\":\"" + jsonEscape(params.responseId) + "\",\"requestId\":\"" +
                           jsonEscape(params.reqId) + "\",\"gameName\":\"" + jsonEscape(params.gameName) +
                           "\",\"username\":\"" + jsonEscape(params.userName) + "\",\"userId\":\"" +
                           jsonEscape(params.userId) + "\"}";
  const std::string path = WideToUtf8(sessionDir) + "session.meta";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

std::vector<RecoveredChunk> initializeRecovery() {
  std::vector<RecoveredChunk> out;
  const std::string root = recordingsDir();
  if (root.empty()) return out;
  for (const std::string& name : sortedNames(root)) {
    const std::string dir = root + name + "/";
    if (!isRealDir(root + name)) continue;
    recoverSession(dir, &out);
  }
  return out;
}

int64_t responseIdToInt64(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return 0;
  return v;
}

}  // namespace session_recovery

SessionLock::~SessionLock() {
  if (fd_ >= 0) ::close(fd_);
}

SessionLock::SessionLock(SessionLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SessionLock& SessionLock::operator=(SessionLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SessionLock SessionLock::acquire(const std::u16string& sessionDir) {
  SessionLock lock;
  const std::string path = WideToUtf8(sessionDir) + "session.lock";
  // No O_CLOEXEC: the ffmpeg children inherit the descriptor and with it the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) return lock;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return lock;
  }
  lock.fd_ = fd;
  return lock;
}
