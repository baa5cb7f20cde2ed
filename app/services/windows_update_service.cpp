/*
 * Carries an update from the manifest check to the running installer. checkForUpdate hands back a
 * manifest only when its build is newer, downloadInstaller streams the file into a private folder
 * and gives its path, verifyChecksum hashes it and keeps the matching descriptor open, and
 * installAndRestart launches from that descriptor. The calls must come in this order, since the
 * last one refuses a path that is not the one currently verified. The held descriptor and its path
 * are the state these steps share, and a new download or check drops them. checkForUpdate logs its
 * failures and returns nothing, while the later steps throw.
 */
#include "app/services/windows_update_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "app/config/constants.h"
#include "app/utils/bounded_download.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"
#include "platform/files/regular_file.h"
#include "platform/launch/detached_launch.h"
#include "platform/paths/paths.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFallbackInstallerName = "vorla-update-installer";

common_utils::Logger& log() { return common_utils::logger(); }

// A member that must be of one kind when present (null counts as absent).
const Json* member(const Json& json, const char* key) {
  // The returned pointer refers into `json`, so it is valid only while that object lives
  // unchanged.
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return nullptr;
  return &*it;
}

// An absent member passes. Callers guard `ok` with `v &&`, so the kind is never asked of a null
// pointer.
void requireKind(const Json* value, bool ok, const char* key, const char* kind) {
  if (value && !ok)
    throw json_read::JsonTypeError(std::string("type '") + json_read::typeName(*value) +
                                   "' is not a subtype of type '" + kind + "' for \"" + key + "\"");
}

// Gives 0 unless the whole text is a number that fits: "412" gives 412, but "412-beta" stops at
// the dash and gives 0, as does an overflow. isNewer takes 0 as unknown, so such a build is
// offered no update.
int64_t parseBuild(const std::optional<std::string>& text) {
  if (!text) return 0;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || ptr != text->data() + text->size()) return 0;
  return value;
}

// QUrl stores the scheme in lower case, so an address written with "HTTPS" passes too.
bool isHttps(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

std::string toHex(const QByteArray& digest) { return digest.toHex().toStdString(); }

// Changes ASCII letters only and ignores the locale, which is enough for hex digits and matches
// what toHex produces.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Owns one fd and closes it.
struct Fd {
  // -1 means nothing is owned. Ownership is passed on with std::exchange(fd, -1), which keeps the
  // destructor from closing a descriptor that now belongs elsewhere.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Each member may be missing, but one of the wrong kind rejects the whole manifest:
// {"buildNumber": "7"} throws, while {} gives build 0, which is never newer. "version" is checked
// for its kind and not stored.
WindowsUpdateManifest WindowsUpdateManifest::fromJson(const Json& json) {
  if (!json.is_object()) throw json_read::JsonTypeError("the manifest is not a JSON object");
  WindowsUpdateManifest m;
  const Json* v = member(json, "version");
  requireKind(v, v && v->is_string(), "version", "String?");
  v = member(json, "buildNumber");
  requireKind(v, v && v->is_number_integer(), "buildNumber", "int?");
  if (v) m.buildNumber = v->get<int64_t>();
  v = member(json, "installerUrl");
  requireKind(v, v && v->is_string(), "installerUrl", "String?");
  if (v) m.installerUrl = v->get<std::string>();
  v = member(json, "sha512");
  requireKind(v, v && v->is_string(), "sha512", "String?");
  if (v) m.sha512 = v->get<std::string>();
  v = member(json, "size");
  requireKind(v, v && v->is_number_integer(), "size", "int?");
  // Zero or a negative size counts as not given, so downloadInstaller falls back to
  // kMaxInstallerBytes.
  if (v && v->get<int64_t>() > 0) m.size = v->get<int64_t>();
  v = member(json, "mandatory");
  requireKind(v, v && v->is_boolean(), "mandatory", "bool?");
  if (v) m.mandatory = v->get<bool>();
  v = member(json, "releaseNotes");
  requireKind(v, v && v->is_string(), "releaseNotes", "String?");
  // Shown whole in the popup: kept no longer than any text the screen shows.
  if (v) m.releaseNotes = json_read::cutShown(v->get<std::string>());
  return m;
}

// Defined here because the header only forward-declares QNetworkAccessManager, and calling
// deleteLater needs the full type.
void WindowsUpdateService::LaterDelete::operator()(QNetworkAccessManager* network) const { network->deleteLater(); }

WindowsUpdateService::WindowsUpdateService() : WindowsUpdateService(Options{}) {}

WindowsUpdateService::WindowsUpdateService(Options options)
    : options_(std::move(options)), network_(new QNetworkAccessManager) {
  // Redirects are followed only while they stay on https.
  network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  if (!options_.launch) {
    // Turns a failed start into an exception, so that installAndRestart does not go on to end the
    // application.
    options_.launch = [](int fd, const std::string& file) {
      std::string error;
      if (!platform::startDetachedFromFd(fd, file, &error)) throw std::runtime_error(error);
    };
  }
  if (!options_.exit) {
    // Only asks the event loop to finish: the call returns, and code after it still runs.
    options_.exit = [](int code) { QCoreApplication::exit(code); };
  }
}

WindowsUpdateService::~WindowsUpdateService() { forgetVerified(); }

// Clears descriptor and path together, so that one is never held without the other. Calling it
// again does nothing, as the descriptor is then -1.
void WindowsUpdateService::forgetVerified() {
  if (verifiedFd_ >= 0) ::close(verifiedFd_);
  verifiedFd_ = -1;
  verifiedFile_.clear();
}

// Own build 41 against 42 is true; 42 against 42 and 0 against 42 are false.
bool WindowsUpdateService::isNewer(int64_t ownBuild, int64_t manifestBuild) {
  return ownBuild > 0 && ownBuild < manifestBuild;
}

// Works on the decoded name, byte by byte: "setup%20v2.exe?x=1" gives "setup_v2.exe", and a letter
// of two UTF-8 bytes becomes two underscores.
std::string WindowsUpdateService::installerFileName(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  std::string name = parsed.fileName(QUrl::FullyDecoded).toStdString();
  for (char& c : name) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!safe) c = '_';
  }
  // A leading dot would hide the file, and "." or ".." name the folder itself.
  if (name.empty() || name.front() == '.') return kFallbackInstallerName;
  return name;
}

// Reads in blocks of 1 MiB, so memory use does not grow with the installer. The offset is left at
// the end: a second call on the same descriptor would hash no bytes.
std::string WindowsUpdateService::sha512OfFd(int fd) {
  QCryptographicHash hash(QCryptographicHash::Sha512);
  std::vector<char> block(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    // A signal interrupted the read before any data came; this is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("cannot read the installer: ") + std::strerror(errno));
    if (n == 0) break;
    hash.addData(QByteArrayView(block.data(), n));
  }
  return toHex(hash.result());
}

std::string WindowsUpdateService::privateDownloadDir() {
  std::string dir = options_.downloadDir;
  if (dir.empty()) {
    const std::string tmp = platform::privateTempDir();
    if (tmp.empty()) throw std::runtime_error("no private temporary folder");
    dir = tmp + "vorla_update";
  }
  // An existing folder is accepted at this point; the checks below decide whether it may be used.
  // Parent folders are not created.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + dir + ": " + std::strerror(errno));
  struct stat st {};
  // lstat does not follow links, so a symlink to a folder fails S_ISDIR. The mask rejects any
  // right for group or others: 0700 & 077 is 0, but 0750 & 077 leaves 050 and throws.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    throw std::runtime_error(dir + " is not a private folder");
  return dir;
}

QCoro::Task<std::optional<WindowsUpdateManifest>> WindowsUpdateService::checkForUpdate() {
  try {
    const std::string url = options_.manifestUrl;
    if (url.empty()) co_return std::nullopt;
    const QUrl manifestUrl(QString::fromStdString(url));
    if (!isHttps(manifestUrl)) throw std::runtime_error("the manifest address is not https");

    QNetworkRequest request(manifestUrl);
    if (options_.ssl) request.setSslConfiguration(*options_.ssl);
    const QByteArray bytes = co_await downloadBounded(
        network_.get(), request, DownloadLimits::smallFile(options_.manifestTimeout), options_.clock);
    std::string body = bytes.toStdString();
    // An empty reply becomes an empty manifest with build 0, which ends as "no update" rather than
    // as a logged parse error.
    if (body.empty()) body = "{}";
    const WindowsUpdateManifest manifest = WindowsUpdateManifest::fromJson(json_read::parse(body));
    const int64_t own = parseBuild(options_.ownBuildNumber ? options_.ownBuildNumber : Constants::buildNumber);
    if (!isNewer(own, manifest.buildNumber)) co_return std::nullopt;
    co_return manifest;
  } catch (const std::exception& e) {
    // Timeouts, network errors, bad JSON and wrong kinds end here, so the caller cannot tell a
    // failed check from "no update".
    log().w(std::string("WindowsUpdateService.checkForUpdate failed: ") + e.what());
  }
  co_return std::nullopt;
}

// Both parameters are taken by value: they live in the coroutine's frame and outlast the caller's
// arguments while it is suspended.
QCoro::Task<std::string> WindowsUpdateService::downloadInstaller(WindowsUpdateManifest manifest,
                                                                 std::function<void(int64_t, int64_t)> progress) {
  const QUrl url(QString::fromStdString(manifest.installerUrl));
  if (!isHttps(url)) throw std::runtime_error("the installer address is not https: " + manifest.installerUrl);
  const std::string target = privateDownloadDir() + "/" + installerFileName(manifest.installerUrl);

  // A fresh file every time: whatever stood under the name is replaced, never written through.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot replace " + target + ": " + std::strerror(errno));
  // The earlier verified file may have had this very name. Dropping it makes installAndRestart
  // refuse until the new file has passed verifyChecksum.
  forgetVerified();
  // Shared, because the write callback holds the descriptor as well as this coroutine.
  auto out = std::make_shared<Fd>();
  // O_EXCL fails if something took the name again since the unlink, and O_NOFOLLOW refuses a link.
  // O_CLOEXEC keeps the write handle out of programs started meanwhile, and 0700 lets the owner
  // run the file.
  out->fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (out->fd < 0) throw std::runtime_error("cannot create " + target + ": " + std::strerror(errno));
  // Until the download has succeeded, leaving this scope deletes what arrived.
  struct Leftover {
    std::string path;
    ~Leftover() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } leftover{target};

  QNetworkRequest request(url);
  if (options_.ssl) request.setSslConfiguration(*options_.ssl);
  StreamedDownload download;
  download.network = network_.get();
  download.request = request;
  download.clock = options_.clock;
  download.target = target;
  // A manifest size of 5000 allows 5000 bytes; without a size the limit is 1 GiB.
  download.limits = DownloadLimits::file(manifest.size.value_or(kMaxInstallerBytes), options_.downloadDeadline);
  download.limits.stallTimeout = options_.stallTimeout;
  download.limits.floorBytes = options_.floorBytes;
  download.limits.floorWindow = options_.floorWindow;
  // Written on a thread of its own, as its flush to the disk below: not on the GUI thread.
  download.writeOnWorker = true;
  // An empty string means success; any other text is the error.
  download.write = [out](const QByteArray& bytes) -> std::string {
    if (out->fd < 0) return {};
    size_t done = 0;
    // A write may take fewer bytes than asked: if 10 of 16 go through, the next round starts at
    // byte 10 with 6 left.
    while (done < static_cast<size_t>(bytes.size())) {
      ssize_t n = ::write(out->fd, bytes.constData() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::strerror(errno);
      done += static_cast<size_t>(n);
    }
    return {};
  };
  if (progress) download.progress = [progress](int64_t received, int64_t total, bool) { progress(received, total); };
  auto streaming = streamDownload(std::move(download));
  co_await std::move(streaming);
  // No write handle may stay open: the kernel refuses to run a file that is open for writing.
  QFuture<std::string> flushing = QtConcurrent::run([fd = std::exchange(out->fd, -1)]() -> std::string {
    if (::fsync(fd) != 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::strerror(error);
    }
    if (::close(fd) != 0) return std::strerror(errno);
    return {};
  });
  if (std::string error = co_await flushing; !error.empty())
    throw std::runtime_error("cannot write " + target + ": " + error);
  // Disarms Leftover. Every earlier exit by exception, the failed flush included, still deletes
  // the file.
  leftover.path.clear();
  co_return target;
}

// The digest is taken through the descriptor that is then kept, so replacing the file under its
// path afterwards does not change which file gets launched.
bool WindowsUpdateService::verifyChecksum(const std::string& file, const std::string& expected) {
  forgetVerified();
  platform::OpenedFile opened = platform::openRegularFile(file);
  if (opened.fd < 0) throw std::runtime_error("cannot open the installer: " + opened.error);
  Fd in{opened.fd};
  const std::string actual = sha512OfFd(in.fd);
  if (expected.empty() || actual != lowerAscii(expected)) {
    // A damaged or unexpected installer is never kept where it could be started later.
    ::unlink(file.c_str());
    return false;
  }
  // Moves the descriptor out of `in`, whose destructor would otherwise close it on return.
  verifiedFd_ = std::exchange(in.fd, -1);
  verifiedFile_ = file;
  return true;
}

void WindowsUpdateService::installAndRestart(const std::string& file) {
  if (verifiedFd_ < 0 || verifiedFile_ != file) throw std::runtime_error("the installer was not verified: " + file);
  // If launch throws, exit is not reached and the application keeps running with the file still
  // verified.
  options_.launch(verifiedFd_, file);
  options_.exit(0);
}
