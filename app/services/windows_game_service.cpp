#include "app/services/windows_game_service.h"

#include <QCoroFuture>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "app/utils/bounded_download.h"
#include "app/utils/common_utils.h"

namespace {

constexpr const char* kAskTheStudio = "Please tell the playtest's studio or contact support.";

GameDownloadError notSaved(const std::string& detail, const std::string& reason) {
  return GameDownloadError(detail, "The game could not be saved on this computer (" + reason + ").");
}

// The server answered, but not with the build: the tester's connection works, so the words point
// at the server (a build that is missing, a server that failed) rather than at the network.
GameDownloadError statusRefused(int status) {
  const std::string code = "HTTP status " + std::to_string(status);
  if (status == 404 || status == 410)
    return GameDownloadError(
        "the server has no build at this address (" + code + ")",
        "This game's build is missing on the server (" + code + "), so it could not be downloaded. " + kAskTheStudio);
  // Too many downloads at once: the build is there, a later attempt gets it.
  if (status == 429)
    return GameDownloadError("the server is busy (" + code + ")",
                             "The game's server is busy right now (" + code + "). Try again in a few minutes.");
  // The server gave up waiting for the request: nothing is wrong with the build, a later attempt gets it.
  if (status == 408)
    return GameDownloadError("the server timed out (" + code + ")",
                             "The game's server timed out before sending the build (" + code +
                                 "). Try again later, or contact support if it keeps failing.");
  if (status >= 500)
    return GameDownloadError("the server failed to send the build (" + code + ")",
                             "The game's server failed to send the build (" + code +
                                 "). Try again later, or contact support if it keeps failing.");
  return GameDownloadError("the server refused the download (" + code + ")",
                           "The game's server refused the download (" + code + "). " + kAskTheStudio);
}

// The build does not fit in what the disk has free beyond the margin kept for recordings.
GameDownloadError noRoom(const std::string& detail, int64_t gameBytes, int64_t freeBytes, int64_t marginBytes) {
  using common_utils::formatFileSize;
  const std::string game = gameBytes > 0 ? "The game (" + formatFileSize(gameBytes) + ")" : "The game";
  return GameDownloadError(detail, game + " does not fit on this computer's disk: " + formatFileSize(freeBytes) +
                                       " are free, and Vorla keeps " + formatFileSize(marginBytes) +
                                       " of that for recordings. Free some space and try again.");
}

bool isDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// A name that stays a single entry of the folder it is joined to, on any file system the
// tester may copy it to.
bool isPlainBaseName(const std::string& name) {
  if (name.empty() || name == "." || name.find("..") != std::string::npos || name.size() > 200) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
    if (std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return name.front() != ' ' && name.back() != ' ' && name.back() != '.';
}

// The extension of the address's last segment when it is plain ("exe", "zip"), else "exe".
std::string extensionOf(const QString& segment) {
  const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) {
    const QString ext = segment.mid(dot + 1);
    const bool plain = !ext.isEmpty() && ext.size() <= 10 && std::all_of(ext.begin(), ext.end(), [](QChar c) {
      return c.isLetterOrNumber() && c.unicode() < 128;
    });
    if (plain) return ext.toStdString();
  }
  return "exe";
}

}  // namespace

WindowsGameService::WindowsGameService(Options options)
    : options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>()) {
  if (!options_.store) throw std::logic_error("the game downloads need the store");
  network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

WindowsGameService::~WindowsGameService() = default;

std::string WindowsGameService::fileNameFor(const std::string& gameName, const std::string& requestId,
                                            const std::string& url) {
  const QUrl address(QString::fromStdString(url));
  const QString path = address.path(QUrl::FullyEncoded);
  const QString lastEncoded = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const std::string last = QUrl::fromPercentEncoding(lastEncoded.toUtf8()).toStdString();
  const std::string chosen = last.find('.') != std::string::npos ? last : gameName + "_" + requestId + ".exe";
  if (isPlainBaseName(chosen)) return chosen;
  return "game_" + requestId + "." + extensionOf(QString::fromStdString(last));
}

std::string WindowsGameService::folderFor(const std::string& requestId) const {
  const std::string root = options_.appDataDir.empty()
                               ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString()
                               : options_.appDataDir;
  if (root.empty()) throw std::runtime_error("no application data folder");
  return (std::filesystem::path(root) / kFolder / requestId).string();
}

std::optional<std::string> WindowsGameService::getStoredGamePath(const std::string& requestId) const {
  const auto stored = options_.store->getString(kStoredKeyPrefix + requestId);
  if (!stored || stored->empty() || !QFileInfo(QString::fromStdString(*stored)).isFile()) return std::nullopt;
  return stored;
}

QCoro::Task<std::string> WindowsGameService::downloadGame(std::string gameName, std::function<void(double)> onProgress,
                                                          std::string requestId, std::string url) {
  // The request id names a folder: only a number can.
  if (!isDigits(requestId)) throw GameDownloadError("not a request id: \"" + requestId + "\"", kAskTheStudio);
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || address.host().isEmpty())
    throw GameDownloadError(
        "not a download address: \"" + url + "\"",
        std::string("This game's download address is not valid, so it could not be downloaded. ") + kAskTheStudio);
  // A build the tester will install and run is fetched over an authenticated connection only.
  if (address.scheme() != QLatin1String("https"))
    throw GameDownloadError("only https addresses are downloaded, not " + address.scheme().toStdString() + ":",
                            std::string("This game's download address is not secure (it does not use https), so "
                                        "Vorla did not download it. ") +
                                kAskTheStudio);
  if (!inFlight_.insert(requestId).second)
    throw GameDownloadError("this game is already being downloaded", "This game is already downloading.");
  struct Release {
    std::set<std::string>& set;
    std::string id;
    ~Release() { set.erase(id); }
  } release{inFlight_, requestId};

  const std::string folder = folderFor(requestId);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw notSaved("cannot create " + folder + ": " + ec.message(), ec.message());
  const std::string target = (std::filesystem::path(folder) / fileNameFor(gameName, requestId, url)).string();

  // A build is as large as its game, yet never so large that it fills the disk: an endless body
  // stops with the margin still free.
  const QStorageInfo disk(QString::fromStdString(folder));
  if (!disk.isValid() || disk.bytesAvailable() < 0)
    throw notSaved("cannot read the free space of " + folder, "its free space cannot be read");
  const int64_t freeBytes = disk.bytesAvailable();
  const int64_t room = freeBytes - options_.diskMargin;
  if (room <= 0)
    throw noRoom("only " + std::to_string(freeBytes) + " bytes are free in " + folder, -1, freeBytes,
                 options_.diskMargin);

  // Written under a temporary name and renamed on commit: a failed or partial download never
  // sits at the final path.
  auto file = std::make_shared<QSaveFile>(QString::fromStdString(target));
  if (!file->open(QIODevice::WriteOnly))
    throw notSaved("cannot write " + target + ": " + file->errorString().toStdString(),
                   file->errorString().toStdString());

  QNetworkRequest request(address);
  if (options_.ssl) request.setSslConfiguration(*options_.ssl);
  StreamedDownload download;
  download.network = network_.get();
  download.request = request;
  download.clock = options_.clock;
  download.limits = DownloadLimits::file(room, std::chrono::hours(12));
  download.limits.stallTimeout = options_.stallTimeout;
  download.target = target;
  // Hundreds of megabytes of disk writes: not on the GUI thread.
  download.writeOnWorker = true;
  download.write = [file](const QByteArray& bytes) -> std::string {
    return file->write(bytes) == bytes.size() ? std::string() : file->errorString().toStdString();
  };
  auto lastPercent = std::make_shared<int>(-1);
  download.progress = [onProgress, lastPercent](int64_t received, int64_t total, bool announced) {
    if (total <= 0 || !announced || !onProgress) return;
    const double percent = std::min(100.0, static_cast<double>(received) * 100.0 / static_cast<double>(total));
    // Reports come once per network read: pass on each whole percent once.
    if (static_cast<int>(percent) <= *lastPercent) return;
    *lastPercent = static_cast<int>(percent);
    onProgress(percent);
  };
  // The server's answer is read here: a status it sends is no fault of the tester's connection.
  int status = 0;
  download.status = &status;
  std::string failure;
  std::optional<DownloadStopped> stopped;
  try {
    auto streaming = streamDownload(std::move(download));
    co_await std::move(streaming);
  } catch (const DownloadStopped& e) {
    stopped = e;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (stopped && stopped->reason() == DownloadStopped::Reason::tooLarge)
    throw noRoom(failure + " (" + std::to_string(freeBytes) + " bytes free in " + folder + ")",
                 stopped->announcedBytes(), freeBytes, options_.diskMargin);
  if (stopped && stopped->reason() == DownloadStopped::Reason::writeFailed) throw notSaved(failure, failure);
  if (failure.empty() && (status < 200 || status >= 300)) throw statusRefused(status);
  // The transfer's own words say why: the stall, the connection's error.
  if (!failure.empty())
    throw GameDownloadError(failure, "The game could not be downloaded (" + failure +
                                         "). Check your connection and try again, or contact support if it keeps "
                                         "failing.");
  // The commit flushes the whole build to the disk before it takes the final name.
  QFuture<bool> committing = QtConcurrent::run([file] { return file->commit(); });
  if (!co_await committing)
    throw notSaved("cannot write " + target + ": " + file->errorString().toStdString(),
                   file->errorString().toStdString());
  auto storing = options_.store->setString(kStoredKeyPrefix + requestId, target);
  co_await std::move(storing);
  co_return target;
}

void WindowsGameService::showInFolder(const std::string& path) {
  const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
