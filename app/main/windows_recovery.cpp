#include "app/main/windows_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/data/local/shared_prefs_helper.h"
#include "app/main/await_with_timeout.h"
#include "app/utils/common_utils.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"
#include "engine/method_channel.h"
#include "platform/paths/paths.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace main {

namespace {

constexpr off_t kMaxSidecarBytes = 64 * 1024;

common_utils::Logger& log() { return common_utils::logger(); }

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// lstat-based checks: nothing planted as a link in these folders is ever followed.
bool isRegularFile(const std::string& path, struct stat* out = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

bool isRealDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Names directly inside `dir`, sorted so that every run handles sessions and chunks in the
// same order (directory listings come in hash order on common file systems). Throws when the
// folder cannot be listed.
std::vector<std::string> listNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a small regular file without following links. Throws with the reason.
std::string readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSidecarBytes) {
    ::close(fd);
    throw std::runtime_error("not a small regular file");
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

Json readJsonObject(const std::string& path) {
  Json value = json_read::parse(readSmallFile(path));
  if (!value.is_object()) throw std::runtime_error("not a JSON object");
  return value;
}

// The text form of a JSON value; absent and null give "".
std::string textForm(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// A whole decimal integer, or 0 ("812abc" is not a number).
int64_t parseDecimal(const std::string& text) {
  int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return 0;
  return value;
}

// Names from session.meta or the recorder become segments of the cloud object key; a "/" or
// "\" in them would add segments, so they are replaced.
std::string keySegment(std::string text) {
  std::replace(text.begin(), text.end(), '/', '_');
  std::replace(text.begin(), text.end(), '\\', '_');
  return text;
}

std::string gameSegment(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '_');
  return keySegment(lower(name));
}

// dd-MM-yyyy-hh-mm-ss-a in local time. AM/PM is built here rather than with strftime so the
// process locale cannot change it.
std::string keyTime(const QDateTime& when) {
  const time_t t = static_cast<time_t>(when.toSecsSinceEpoch());
  struct tm tm {};
  ::localtime_r(&t, &tm);
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("{:02}-{:02}-{:04}-{:02}-{:02}-{:02}-{}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, hour12,
                     tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
}

// <game>/<user>/video-<time>-<session>-<name>. The session folder is part of the key so two
// sessions whose chunks share a file name and a second never write the same object.
std::string storageKey(const std::string& game, const std::string& user, const QDateTime& when,
                       const std::string& sessionName, const std::string& fileName) {
  std::string name = fileName;
  std::string extension = ".mp4";
  if (endsWith(lower(name), ".m4a")) {
    extension = name.substr(name.size() - 4);
    name.resize(name.size() - 4);
  }
  for (size_t at; (at = name.find(".mp4")) != std::string::npos;) name.erase(at, 4);
  return game + "/" + user + "/video-" + keyTime(when) + "-" + keySegment(sessionName) + "-" + name + extension;
}

bool isChunkFile(const std::string& path) {
  const std::string l = lower(path);
  return endsWith(l, ".mp4") || endsWith(l, ".m4a");
}

// The user id that session.meta names, or "" for recordings made before it was written there.
std::string sessionOwner(const std::string& sessionDir) {
  const std::string meta = sessionDir + "/session.meta";
  if (!isRegularFile(meta)) return {};
  try {
    return textForm(readJsonObject(meta), "userId");
  } catch (const std::exception&) {
    return {};
  }
}

// A recording of another account stays on disk for that account's next start.
bool belongsToSomeoneElse(const std::string& owner, const std::optional<std::string>& signedIn) {
  return !owner.empty() && owner != signedIn.value_or("");
}

// Reads an optional text member of a recovered chunk; a present value of another kind fails.
std::optional<std::string> optionalText(const engine::EncodableValue& element, const char* key) {
  const engine::EncodableValue* v = element.find(key);
  if (!v || v->isNull()) return std::nullopt;
  if (const auto* s = v->getIf<std::string>()) return *s;
  throw std::runtime_error(std::string("type '") + key + "' is not a String");
}

int64_t responseIdOf(const engine::EncodableValue& element) {
  const engine::EncodableValue* v = element.find("responseId");
  if (!v) return 0;
  if (const auto* i = v->getIf<int32_t>()) return *i;
  if (const auto* i = v->getIf<int64_t>()) return *i;
  if (const auto* s = v->getIf<std::string>()) return parseDecimal(*s);
  return 0;
}

// A ".progress" sidecar whose chunk is gone says nothing about pending work.
bool activeHasPendingFiles(const std::string& active) {
  if (!isRealDir(active)) return false;
  for (const std::string& name : listNames(active)) {
    if (!isRegularFile(active + "/" + name)) continue;
    if (endsWith(name, ".progress")) {
      const std::string base = active + "/" + name.substr(0, name.size() - 9);
      if (isRegularFile(base) || isRegularFile(base + ".video.tmp.mp4") || isRegularFile(base + ".audio.tmp.m4a"))
        return true;
      continue;
    }
    return true;
  }
  return false;
}

// The parsed "session.meta", or nothing when it is missing, empty or unreadable.
std::optional<Json> readSessionMeta(const std::string& path) {
  struct stat st {};
  if (!isRegularFile(path, &st) || st.st_size == 0) return std::nullopt;
  try {
    return readJsonObject(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The response id a session folder is named after ("<response id>_<ms>_<counter>").
std::string responseIdOfFolder(std::string name) {
  for (int part = 0; part < 2; ++part) {
    const size_t underscore = name.find_last_of('_');
    if (underscore == std::string::npos) return {};
    name.resize(underscore);
  }
  return name;
}

// What this account's upload records tell of a response: its request, and the game and user
// segments of the storage keys its chunks were given.
struct KnownResponse {
  std::string requestId, game, user;
};

QCoro::Task<KnownResponse> knownResponse(SharedPrefsHelper& prefs, int64_t responseId) {
  KnownResponse known;
  if (responseId == 0) co_return known;
  const Json all = co_await prefs.getAllUploadDataForUser();
  for (const auto& [requestId, entries] : all.items()) {
    if (!entries.is_array()) continue;
    for (const Json& entry : entries) {
      if (!entry.is_object() || parseDecimal(textForm(entry, "responseId")) != responseId) continue;
      known.requestId = requestId;
      const std::string key = textForm(entry, "uniqueId");
      const size_t first = key.find('/');
      const size_t second = first == std::string::npos ? first : key.find('/', first + 1);
      if (second != std::string::npos) {
        known.game = key.substr(0, first);
        known.user = key.substr(first + 1, second - first - 1);
      }
      co_return known;
    }
  }
  co_return known;
}

}  // namespace

WindowsRecovery::WindowsRecovery(Options options) : options_(std::move(options)) {
  if (!options_.prefs) throw std::logic_error("the recovery needs the store");
  while (options_.recordingsDir.size() > 1 && options_.recordingsDir.back() == '/') options_.recordingsDir.pop_back();
}

std::string WindowsRecovery::defaultRecordingsDir() {
  std::string dir = platform::recordingsDir();
  if (!dir.empty()) dir.pop_back();  // the trailing '/'
  return dir;
}

bool WindowsRecovery::dirHasFiles(const std::string& path) {
  if (!isRealDir(path)) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    if (entry.symlink_status().type() == fs::file_type::regular) return true;
  }
  return false;
}

std::string WindowsRecovery::linkedSessionsNotice(const std::vector<std::string>& folders) {
  if (folders.empty()) return {};
  const std::string first = "\"" + fs::path(folders.front()).filename().string() + "\"";
  if (folders.size() == 1)
    return "Vorla left the recording folder " + first + " alone because it is a link, so nothing in it is uploaded.";
  return "Vorla left " + std::to_string(folders.size()) + " recording folders (" + first +
         " and others) alone because they are links, so nothing in them is uploaded.";
}

QCoro::Task<int64_t> WindowsRecovery::measuredDurationMs(std::string path) {
  if (!options_.recorder) co_return 0;
  try {
    auto answer =
        co_await awaitWithTimeout(options_.recorder->invokeMethod("getVideoDuration", engine::EncodableValue(path)),
                                  *options_.clock, options_.durationProbeTimeout);
    int64_t ms = 0;
    if (answer) {
      if (const auto* i = answer->getIf<int64_t>()) ms = *i;
      if (const auto* i = answer->getIf<int32_t>()) ms = *i;
    }
    co_return std::max<int64_t>(0, ms);
  } catch (const std::exception& e) {
    log().w("Native duration probe failed for " + path + ": " + e.what());
  }
  co_return 0;
}

QCoro::Task<std::string> WindowsRecovery::resolveWindowsChunkDuration(std::string path) {
  // The media itself first: a sidecar may hold only an estimate (a chunk cut short by a crash
  // is longer or shorter than the recording thought).
  const int64_t measured = co_await measuredDurationMs(path);
  if (measured > 0) co_return common_utils::formatDurationForUploads(std::chrono::milliseconds(measured));
  const std::string sidecar = path + ".meta";
  struct stat st {};
  if (::lstat(sidecar.c_str(), &st) == 0) {
    try {
      const Json meta = readJsonObject(sidecar);
      auto it = meta.find("durationMs");
      if (it != meta.end() && it->is_number_integer() && it->get<int64_t>() > 0) {
        co_return common_utils::formatDurationForUploads(std::chrono::milliseconds(it->get<int64_t>()));
      }
    } catch (const std::exception& e) {
      log().w("Duration sidecar unreadable for " + path + ": " + e.what());
    }
  }
  co_return "0";
}

QCoro::Task<> WindowsRecovery::initializeWindowsRecovery() {
  try {
    if (!options_.recorder) throw std::runtime_error("no recorder channel");
    const engine::EncodableValue answer =
        co_await options_.recorder->invokeMethod("initializeRecovery", engine::EncodableValue());
    if (answer.isNull()) co_return;
    const auto* list = answer.getIf<engine::EncodableList>();
    if (!list) throw std::runtime_error("initializeRecovery answered " + engine::debugString(answer));
    const std::optional<std::string> signedIn = co_await options_.prefs->getUserId();
    for (const engine::EncodableValue& element : *list) {
      if (!element.is<engine::EncodableMap>()) continue;
      const std::string filePath = optionalText(element, "filePath").value_or("");
      const std::optional<std::string> gameName = optionalText(element, "gameName");
      const std::optional<std::string> username = optionalText(element, "username");
      const std::string requestId = optionalText(element, "requestId").value_or("");
      const int64_t responseId = responseIdOf(element);
      if (filePath.empty() || requestId.empty() || responseId == 0) continue;

      const fs::path file(filePath);
      const std::string sessionDir = file.parent_path().parent_path().string();
      if (belongsToSomeoneElse(sessionOwner(sessionDir), signedIn)) {
        log().w("Windows crash recovery: left " + filePath + " for the account that recorded it");
        continue;
      }
      const std::string game = gameName ? gameSegment(*gameName) : "unknown";
      const std::string user = username ? keySegment(*username) : "unknown";
      const std::string uniqueId =
          storageKey(game, user, options_.now(), fs::path(sessionDir).filename().string(), file.filename().string());
      const std::string duration = co_await resolveWindowsChunkDuration(filePath);
      const int64_t startedAt = options_.now().toSecsSinceEpoch();
      Json entry = {{"path", filePath},       {"uniqueId", uniqueId},     {"duration", duration},
                    {"startedAt", startedAt}, {"responseId", responseId}, {"requestId", requestId},
                    {"progress", "0%"}};
      co_await options_.prefs->saveUpload(requestId, std::move(entry));
      log().d("Windows crash recovery: queued " + filePath);
    }
  } catch (const std::exception& e) {
    log().e(std::string("Windows crash recovery failed: ") + e.what());
  }
}

QCoro::Task<> WindowsRecovery::adoptOrphanedWindowsChunks() {
  const std::string root = options_.recordingsDir;
  try {
    if (root.empty() || !isRealDir(root)) co_return;
    const std::optional<std::string> signedIn = co_await options_.prefs->getUserId();
    linkedSessionFolders_.clear();
    for (const std::string& name : listNames(root)) {
      const std::string folder = root + "/" + name;
      // A link here is not followed, as the recordings folder itself is not: what it points at
      // may be anybody's. The tester hears of it, since a recording they miss may be behind it.
      if (isLink(folder)) {
        log().w("Recording session folder " + folder + " is a symbolic link: left alone, nothing in it is uploaded");
        linkedSessionFolders_.push_back(folder);
        continue;
      }
      if (!isRealDir(folder)) continue;
      try {
        const std::string queue = folder + "/upload_queue";
        const std::string metaPath = folder + "/session.meta";
        std::string requestId, game, user;
        int64_t responseId = 0;
        if (std::optional<Json> meta = readSessionMeta(metaPath)) {
          requestId = textForm(*meta, "requestId");
          responseId = parseDecimal(textForm(*meta, "responseId"));
          if (requestId.empty() || responseId == 0) continue;
          if (belongsToSomeoneElse(textForm(*meta, "userId"), signedIn)) {
            log().w("Left recording session " + folder + " for the account that recorded it");
            continue;
          }
          game = gameSegment(textForm(*meta, "gameName"));
          user = keySegment(textForm(*meta, "username"));
        } else {
          // A "session.meta" that a power cut left empty, or that cannot be read, does not
          // make the chunks worthless: the folder names the response, and this account's own
          // upload records of that response name the request, the game and the user.
          if (!dirHasFiles(queue)) continue;
          responseId = parseDecimal(responseIdOfFolder(name));
          const KnownResponse known = co_await knownResponse(*options_.prefs, responseId);
          if (responseId == 0 || known.requestId.empty()) {
            log().w("Could not adopt chunks from " + folder +
                    ": its session.meta is unreadable and no upload of its response is known");
            continue;
          }
          log().w("Recording session " + folder + " has an unreadable session.meta; adopting its chunks for request " +
                  known.requestId);
          requestId = known.requestId;
          game = known.game;
          user = known.user;
        }
        if (game.empty()) game = "unknown_game";
        if (user.empty()) user = "unknown_user";

        if (!isRealDir(queue)) continue;
        for (const std::string& fileName : listNames(queue)) {
          const std::string path = queue + "/" + fileName;
          struct stat st {};
          if (!isRegularFile(path, &st) || !isChunkFile(path)) continue;
          if (co_await options_.prefs->getUniqueIdForPath(path)) continue;
          if (st.st_size < 1) continue;

          const QDateTime modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
          const std::string uniqueId = storageKey(game, user, modified, name, fileName);
          int64_t startedAt = st.st_mtim.tv_sec;
          const std::string sidecar = path + ".meta";
          struct stat sidecarStat {};
          const int64_t measured = co_await measuredDurationMs(path);
          if (measured > 0) {
            startedAt -= measured / 1000;
          } else if (::lstat(sidecar.c_str(), &sidecarStat) == 0) {
            try {
              const Json sidecarJson = readJsonObject(sidecar);
              auto it = sidecarJson.find("durationMs");
              if (it != sidecarJson.end() && it->is_number_integer() && it->get<int64_t>() > 0)
                startedAt -= it->get<int64_t>() / 1000;
            } catch (const std::exception& e) {
              log().w("Could not read duration sidecar for " + path + ": " + e.what());
            }
          }
          std::string duration;
          if (measured > 0) {
            duration = common_utils::formatDurationForUploads(std::chrono::milliseconds(measured));
          } else {
            duration = co_await resolveWindowsChunkDuration(path);
          }
          Json entry = {{"path", path},
                        {"uniqueId", uniqueId},
                        {"duration", duration},
                        {"startedAt", startedAt},
                        {"recordStartAt", startedAt},
                        {"responseId", responseId},
                        {"requestId", requestId},
                        {"progress", "0%"}};
          co_await options_.prefs->saveUpload(requestId, std::move(entry));
          log().d("Adopted orphaned Windows chunk: " + path);
        }
      } catch (const std::exception& e) {
        log().w("Could not adopt chunks from " + folder + ": " + e.what());
      }
    }
  } catch (const std::exception& e) {
    log().e(std::string("Orphaned-chunk adoption failed: ") + e.what());
  }
}

QCoro::Task<> WindowsRecovery::sweepWindowsRecordingDirs() {
  const std::string root = options_.recordingsDir;
  try {
    if (root.empty() || !isRealDir(root)) co_return;
    for (const std::string& name : listNames(root)) {
      const std::string folder = root + "/" + name;
      if (!isRealDir(folder)) continue;
      try {
        if (activeHasPendingFiles(folder + "/active")) continue;
        if (dirHasFiles(folder + "/upload_queue")) continue;
        // remove_all deletes links themselves and never what they point to.
        fs::remove_all(folder);
        log().d("Swept empty recording session: " + folder);
      } catch (const std::exception& e) {
        log().w("Could not sweep " + folder + ": " + e.what());
      }
    }
  } catch (const std::exception& e) {
    log().e(std::string("Recording-dir sweep failed: ") + e.what());
  }
  co_return;
}

}  // namespace main
