#include "windows/vorla_recorder/recorder/session_recovery.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

#include "platform/media/video_duration.h"
#include "platform/paths/paths.h"
#include "platform/process/fifo.h"
#include "windows/vorla_recorder/recorder/durable_file.h"
#include "windows/vorla_recorder/recorder/fragment_trim.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace session_recovery {

namespace {

constexpr const char* kTag = "Recorder";
constexpr off_t kMaxMetaBytes = 4096;
constexpr const char* kProgressSuffix = ".progress";
constexpr std::chrono::milliseconds kLockPoll{20};

std::atomic<uint64_t> g_sessionCounter{0};

std::string recordingsDir() { return platform::recordingsDir(); }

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

// Waits up to `wait` for the session's lock. Children of a recording that died are killed
// with it, but may take a moment to go; only a live recording holds the lock for longer.
bool takeSessionLock(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockPoll);
  }
  return true;
}

void writeDurationMeta(const std::string& path, int64_t durationMs) {
  if (durationMs <= 0) return;
  if (!writeFileDurably(path, "{\"durationMs\":" + std::to_string(durationMs) + "}")) {
    RecorderLog(kTag, "crash-recovery: could not write " + path + " err=" + std::to_string(errno));
  }
}

// Less room than this on the disk counts as full: a join that failed there is tried again
// once there is room, rather than handing picture and sound on apart for good.
constexpr uint64_t kDiskFullBytes = 8ull << 20;

bool diskIsFull(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize < kDiskFullBytes;
}

// What a durable write left under its temporary name was cut short: the file it was to
// replace (if any) is whole.
void dropCutShortWrites(const std::string& dir) {
  for (const std::string& name : sortedNames(dir)) {
    if (endsWith(name, kDurableWriteSuffix) && isRegularFile(dir + name)) ::unlink((dir + name).c_str());
  }
}

bool joinSoundInto(const std::string& chunk, const RecoveryOptions& options) {
  const std::string sound = chunk + FFmpegEncoder::kPendingSoundSuffix;
  if (!FFmpegEncoder::joinTemporaries(options.encoder, chunk, sound, chunk)) return false;
  ::unlink(sound.c_str());
  writeDurationMeta(chunk + ".meta", platform::media::probeMedia(chunk).recordedMs());
  syncToDisk(parentFolder(chunk));
  RecorderLog(kTag, "joined the kept sound into " + chunk);
  return true;
}

// The files one chunk left in "active", by role.
struct ChunkRemains {
  std::string chunk, video, audio, remux, progress;  // names; "" when absent
  std::vector<std::string> others;                   // anything else of that name
};

std::string stripSuffix(const std::string& name, const std::string& suffix) {
  return name.substr(0, name.size() - suffix.size());
}

class SessionRecovery {
 public:
  SessionRecovery(const RecoveryOptions& options, std::string sessionDir, RecoveredChunk info,
                  std::vector<RecoveredChunk>* out)
      : options_(options),
        active_(sessionDir + "active/"),
        queue_(sessionDir + "upload_queue/"),
        info_(std::move(info)),
        out_(out) {}

  void run() {
    dropCutShortWrites(active_);
    dropCutShortWrites(queue_);
    joinPendingSound();
    std::map<std::string, ChunkRemains> chunks;
    for (const std::string& name : sortedNames(active_)) {
      if (!isRegularFile(active_ + name)) continue;
      if (endsWith(name, kProgressSuffix)) {
        chunks[stripSuffix(name, kProgressSuffix)].progress = name;
      } else if (endsWith(name, FFmpegEncoder::kVideoSuffix)) {
        chunks[stripSuffix(name, FFmpegEncoder::kVideoSuffix)].video = name;
      } else if (endsWith(name, FFmpegEncoder::kAudioSuffix)) {
        chunks[stripSuffix(name, FFmpegEncoder::kAudioSuffix)].audio = name;
      } else if (endsWith(name, FFmpegEncoder::kRemuxSuffix)) {
        chunks[stripSuffix(name, FFmpegEncoder::kRemuxSuffix)].remux = name;
      } else {
        chunks[name].chunk = name;
      }
    }
    if (chunks.empty()) return;
    // Without the media reader nothing can be told about the files: they stay where they are
    // for a later start instead of being taken for unreadable.
    if (const std::string why = platform::media::mediaProbeUnavailable(); !why.empty()) {
      RecorderLog(kTag, "crash-recovery: left " + active_ + " as it is — " + why);
      return;
    }
    for (auto& [base, remains] : chunks) recoverChunk(base, remains);
    // The moves' new names reach the disk before the application is told of them.
    if (moved_ && !syncToDisk(queue_)) RecorderLog(kTag, "crash-recovery: could not sync " + queue_);
  }

 private:
  // Empty files carry nothing: they go, as does a remux that the crash cut short (its inputs
  // are still there).
  void dropUseless(std::string& name) {
    if (name.empty()) return;
    off_t size = 0;
    isRegularFile(active_ + name, &size);
    if (size == 0) {
      ::unlink((active_ + name).c_str());
      name.clear();
    }
  }

  void recoverChunk(const std::string& base, ChunkRemains& r) {
    if (!r.remux.empty()) {
      RecorderLog(kTag, "crash-recovery: dropped partial remux output " + active_ + r.remux);
      ::unlink((active_ + r.remux).c_str());
    }
    dropUseless(r.chunk);
    dropUseless(r.video);
    dropUseless(r.audio);

    // A chunk under its own name is whole (it only ever gets that name by a rename once
    // complete); its temporaries are what it was made from.
    if (!r.chunk.empty()) {
      const platform::media::MediaInfo media = platform::media::probeMedia(active_ + r.chunk);
      if (media.readable() && !media.hasAudio && !r.audio.empty()) {
        // The picture alone became the chunk (its sound could not be joined for want of room):
        // the chunk is the picture to join the sound with.
        if (!r.video.empty()) ::unlink((active_ + r.video).c_str());
        r.video = r.chunk;
        r.chunk.clear();
      } else if (media.readable()) {
        if (!r.video.empty()) ::unlink((active_ + r.video).c_str());
        if (!r.audio.empty()) ::unlink((active_ + r.audio).c_str());
        hand(r.chunk, base, media.recordedMs());
        dropProgress(r);
        return;
      }
      if (!r.chunk.empty()) setAside(r.chunk);
    }

    // The encoders' files of a recording that died end inside the fragment being written:
    // each goes back to its last whole fragment, so that a demuxer opens it and nothing
    // beyond its samples is counted.
    for (const std::string* name : {&r.video, &r.audio}) {
      uint64_t cut = 0;
      if (!name->empty() && fragment_trim::trimToWholeFragments(active_ + *name, &cut)) {
        RecorderLog(kTag, "crash-recovery: cut " + std::to_string(cut) + " bytes of a torn last fragment from " +
                              active_ + *name);
      }
    }
    platform::media::MediaInfo video, audio;
    if (!r.video.empty()) video = platform::media::probeMedia(active_ + r.video);
    if (!r.audio.empty()) audio = platform::media::probeMedia(active_ + r.audio);
    if (!r.video.empty() && !video.readable()) setAside(r.video), r.video.clear();
    if (!r.audio.empty() && !audio.readable()) setAside(r.audio), r.audio.clear();

    if (!r.video.empty() && !r.audio.empty()) {
      // The encoders of a chunk whose recording died: joined as the recording would have.
      if (FFmpegEncoder::joinTemporaries(options_.encoder, active_ + r.video, active_ + r.audio, active_ + base)) {
        if (r.video != base) ::unlink((active_ + r.video).c_str());
        ::unlink((active_ + r.audio).c_str());
        RecorderLog(kTag, "crash-recovery: joined picture and sound of " + active_ + base);
        hand(base, base, platform::media::probeMedia(active_ + base).recordedMs());
        dropProgress(r);
        return;
      }
      if (diskIsFull(active_)) {
        // Nothing is given up for want of room: joined at a start that has it.
        RecorderLog(
            kTag, "crash-recovery: could not join " + active_ + base + " — the disk is full, left for the next start");
        keepProgress_ = true;
        dropProgress(r);
        return;
      }
      RecorderLog(kTag, "crash-recovery: could not join " + active_ + base + " — keeping picture and sound apart");
    }
    if (!r.video.empty()) {
      // Picture alone (or the join failed): the video file is a chunk of its own.
      hand(r.video, r.audio.empty() ? base : r.video, video.durationMs);
    }
    if (!r.audio.empty()) hand(r.audio, r.audio, audio.durationMs);
    dropProgress(r);
  }

  // Moves active/<name> to upload_queue/<target> with a ".meta" of the measured length.
  void hand(const std::string& name, const std::string& target, int64_t durationMs) {
    ::mkdir(queue_.c_str(), 0700);
    const std::string source = active_ + name;
    const std::string destination = queue_ + target;
    if (::rename(source.c_str(), destination.c_str()) != 0) {
      RecorderLog(kTag,
                  "crash-recovery: MoveFileEx failed err=" + std::to_string(errno) + " — leaving file for next launch");
      keepProgress_ = true;
      return;
    }
    RecorderLog(kTag, "crash-recovery: moved " + destination);
    moved_ = true;
    writeDurationMeta(destination + ".meta", durationMs);
    RecoveredChunk chunk = info_;
    chunk.filePath = Utf8ToWide(destination);
    out_->push_back(std::move(chunk));
  }

  // An unreadable file goes when it is an encoder's header without a single fragment (what a
  // chunk just begun leaves): nothing of the recording is in it. Anything else is abandoned.
  void setAside(const std::string& name) {
    const fragment_trim::Layout layout = fragment_trim::inspect(active_ + name);
    if (layout.wholeBytes > 0 && layout.wholeFragments == 0 && layout.fileBytes == layout.wholeBytes) {
      ::unlink((active_ + name).c_str());
      RecorderLog(kTag, "crash-recovery: removed " + active_ + name + ", a header with no fragment (" +
                            std::to_string(layout.fileBytes) + " bytes)");
      return;
    }
    abandon(name);
  }

  // An unreadable remnant is never queued for upload; it is kept aside rather than deleted.
  void abandon(const std::string& name) {
    const std::string abandoned = queue_ + "abandoned/";
    ::mkdir(queue_.c_str(), 0700);
    ::mkdir(abandoned.c_str(), 0700);
    const std::string source = active_ + name;
    off_t size = 0;
    isRegularFile(source, &size);
    if (::rename(source.c_str(), (abandoned + name).c_str()) != 0) {
      RecorderLog(kTag, "crash-recovery: could not set aside unreadable " + source + " err=" + std::to_string(errno));
      return;
    }
    RecorderLog(kTag, "crash-recovery: abandoned unreadable " + source + " (" + std::to_string(size) + " bytes) in " +
                          abandoned);
  }

  // The recording's own estimate of the chunk's length is of no use once the files are
  // measured; it stays only while a file of its chunk is left in "active".
  void dropProgress(const ChunkRemains& r) {
    if (!r.progress.empty() && !keepProgress_) ::unlink((active_ + r.progress).c_str());
    keepProgress_ = false;
  }

  // A chunk's sound that its recording could not join for want of room lies beside the chunk
  // in "upload_queue": joined into it now, or, once the chunk has been uploaded without it,
  // handed on as a file of its own. A chunk already queued keeps its path, so the upload
  // record that names it uploads the joined file.
  void joinPendingSound() {
    const std::string suffix = FFmpegEncoder::kPendingSoundSuffix;
    for (const std::string& name : sortedNames(queue_)) {
      // A join cut short: the chunk it was to replace is still whole.
      if (endsWith(name, FFmpegEncoder::kRemuxSuffix) && isRegularFile(queue_ + name))
        ::unlink((queue_ + name).c_str());
    }
    for (const std::string& name : sortedNames(queue_)) {
      if (!endsWith(name, suffix) || !isRegularFile(queue_ + name)) continue;
      const std::string chunk = stripSuffix(name, suffix);
      const std::string sound = queue_ + name;
      if (isRegularFile(queue_ + chunk)) {
        if (joinSoundInto(queue_ + chunk, options_)) continue;
        if (diskIsFull(queue_)) {
          RecorderLog(kTag, "crash-recovery: could not join the kept sound of " + queue_ + chunk +
                                " — the disk is full, left for the next start");
          continue;
        }
      }
      // The sound on its own: under the name the application adopts.
      const std::string alone = chunk + FFmpegEncoder::kAudioSuffix;
      const platform::media::MediaInfo media = platform::media::probeMedia(sound);
      if (!media.unavailable.empty()) continue;
      if (::rename(sound.c_str(), (queue_ + alone).c_str()) != 0) continue;
      writeDurationMeta(queue_ + alone + ".meta", media.durationMs);
      moved_ = true;
      RecorderLog(kTag, "crash-recovery: handed on the kept sound of " + queue_ + chunk + " as " + alone);
      RecoveredChunk recovered = info_;
      recovered.filePath = Utf8ToWide(queue_ + alone);
      out_->push_back(std::move(recovered));
    }
  }

  const RecoveryOptions& options_;
  const std::string active_;
  const std::string queue_;
  const RecoveredChunk info_;
  std::vector<RecoveredChunk>* out_;
  bool keepProgress_ = false;
  bool moved_ = false;
};

// The response id a session folder is named after ("<response id>_<ms>_<counter>").
std::string responseIdOfFolder(const std::string& sessionDir) {
  std::string name = sessionDir;
  while (!name.empty() && name.back() == '/') name.pop_back();
  name = name.substr(name.find_last_of('/') + 1);
  for (int part = 0; part < 2; ++part) {
    const size_t underscore = name.find_last_of('_');
    if (underscore == std::string::npos) return {};
    name.resize(underscore);
  }
  return name;
}

void recoverSession(const std::string& sessionDir, const RecoveryOptions& options, std::vector<RecoveredChunk>* out) {
  // A session still held by a recording (here, or in a child of one that is only just dying)
  // is not ours to move yet.
  int lockFd = ::open((sessionDir + "session.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lockFd >= 0 && !takeSessionLock(lockFd, options.lockWait)) {
    RecorderLog(kTag, "crash-recovery: " + sessionDir + " is still being recorded — skipped");
    ::close(lockFd);
    return;
  }

  dropCutShortWrites(sessionDir);
  const std::string metaPath = sessionDir + "session.meta";
  off_t metaSize = 0;
  const bool metaPresent = isRegularFile(metaPath, &metaSize);
  const std::string meta = readMeta(metaPath);
  RecoveredChunk info;
  info.gameName = jsonGetString(meta, "gameName");
  info.username = jsonGetString(meta, "username");
  info.responseId = jsonGetString(meta, "responseId");
  info.requestId = jsonGetString(meta, "requestId");
  // A "session.meta" that says nothing at all (missing, empty, cut short by a power cut, or
  // not readable) does not make the recording worthless: its files are recovered all the
  // same, under the response id the folder is named after; the application finds the rest.
  const bool metaSaysNothing = info.responseId.empty() && info.requestId.empty() && metaSize <= kMaxMetaBytes;
  if (metaSaysNothing) {
    info.responseId = responseIdOfFolder(sessionDir);
    RecorderLog(kTag, "crash-recovery: " + sessionDir + (metaPresent ? " has an unreadable" : " has no") +
                          " session.meta — recovering its files by the folder's response id");
  }
  if (!info.responseId.empty() && (!info.requestId.empty() || metaSaysNothing)) {
    SessionRecovery(options, sessionDir, std::move(info), out).run();
  }
  if (lockFd >= 0) ::close(lockFd);
}

}  // namespace

bool joinKeptSound(const std::string& chunkPath, const RecoveryOptions& options) {
  // Only a chunk of the recordings' own upload queues, never a path from elsewhere.
  const std::string root = recordingsDir();
  char* real = root.empty() ? nullptr : ::realpath(chunkPath.c_str(), nullptr);
  const std::string chunk = real ? real : "";
  std::free(real);
  char* realRoot = root.empty() ? nullptr : ::realpath(root.c_str(), nullptr);
  const std::string base = realRoot ? std::string(realRoot) + "/" : "";
  std::free(realRoot);
  if (chunk.empty() || base.empty() || chunk.rfind(base, 0) != 0) return false;
  if (parentFolder(chunk).size() < 13 || !endsWith(parentFolder(chunk), "/upload_queue")) return false;
  if (!isRegularFile(chunk) || !isRegularFile(chunk + FFmpegEncoder::kPendingSoundSuffix)) return false;
  return joinSoundInto(chunk, options);
}

std::string sanitizeResponseId(const std::string& responseId) {
  std::string out = responseId;
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    const bool keep =
        (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_';
    if (!keep) c = '_';
  }
  return out;
}

SessionDirs createSessionDirs(const std::string& responseId) {
  const std::string root = recordingsDir();
  if (root.empty()) return {};
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const uint64_t n = g_sessionCounter.fetch_add(1);
  const std::string session =
      root + sanitizeResponseId(responseId) + "_" + std::to_string(ms) + "_" + std::to_string(n) + "/";
  // Each folder's entry reaches the disk with it: a power cut in the first seconds of a
  // recording must not take the session folder, and the chunks in it, away.
  for (const std::string& dir : {root, session, session + "active/", session + "upload_queue/"}) makeFolderDurably(dir);
  // The recordings folder itself may just have been made, with the one above it.
  const std::string vorla = parentFolder(root.substr(0, root.size() - 1));
  syncToDisk(vorla);
  syncToDisk(parentFolder(vorla));
  return {Utf8ToWide(session + "active/"), Utf8ToWide(session + "upload_queue/")};
}

std::string jsonEscape(const std::string& value) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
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
      case '"':
        value += '"';
        break;
      case '\\':
        value += '\\';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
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
  // On the disk before the recording starts: recovery after a power cut needs it whole.
  const std::string path = WideToUtf8(sessionDir) + "session.meta";
  if (!writeFileDurably(path, text)) RecorderLog(kTag, "could not write " + path + " err=" + std::to_string(errno));
}

std::vector<RecoveredChunk> initializeRecovery(const RecoveryOptions& options) {
  std::vector<RecoveredChunk> out;
  // Pipe folders of a recorder that was killed are never removed by it.
  if (const int swept = platform::Fifo::sweepStale(); swept > 0) {
    RecorderLog(kTag, "crash-recovery: removed " + std::to_string(swept) + " stale pipe folder(s)");
  }
  const std::string root = recordingsDir();
  if (root.empty()) return out;
  for (const std::string& name : sortedNames(root)) {
    const std::string dir = root + name + "/";
    struct stat st {};
    if (::lstat((root + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      RecorderLog(kTag, "crash-recovery: " + root + name + " is a symbolic link — left alone");
      continue;
    }
    if (!isRealDir(root + name)) continue;
    recoverSession(dir, options, &out);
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
