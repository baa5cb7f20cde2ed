#pragma once

// Downloads of the game builds that some playtests hand to the tester: one per request, into a
// private folder of the application, remembered in the store so the next "Playtest Now" asks
// whether the game is installed instead of downloading it again. The application never runs a
// downloaded build; the tester installs it.
//
// Addresses come from the service, so they are handled as outside input: https only, the file
// name reduced to a plain base name that cannot leave the request's folder, the body bounded by
// the free space of the folder's disk, and written to a temporary name that becomes the final
// file only once the download completed.

#include <QCoroTask>
#include <QSslConfiguration>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "app/data/local/key_value_store.h"
#include "app/utils/clock.h"

class QNetworkAccessManager;

// A failed game download: what() is the technical detail for the log and analytics, and
// testerMessage() says in plain words why the tester has no game.
class GameDownloadError : public std::runtime_error {
 public:
  GameDownloadError(const std::string& detail, std::string testerMessage)
      : std::runtime_error(detail), testerMessage_(std::move(testerMessage)) {}
  const std::string& testerMessage() const { return testerMessage_; }

 private:
  std::string testerMessage_;
};

class WindowsGameService {
 public:
  struct Options {
    local::KeyValueStore* store = nullptr;
    // The application's private data folder; QStandardPaths' AppDataLocation when empty.
    std::string appDataDir;
    // TLS settings of the download (tests trust a local certificate through this).
    std::optional<QSslConfiguration> ssl;
    Clock* clock = &Clock::system();
    // A download that receives no byte for this long fails, as one that brings less than
    // DownloadLimits::file's floor does.
    std::chrono::milliseconds stallTimeout{30000};
    // What a download leaves free on the disk of its folder, for the recording that follows it
    // and everything else on the computer: a build larger than the free space less this
    // fails, before its first byte when the server announces its length.
    int64_t diskMargin = int64_t{1} << 30;
  };

  explicit WindowsGameService(Options options);
  ~WindowsGameService();

  // Downloads `url` into the request's folder and returns the saved path; `onProgress` gets the
  // percentage (0..100, once per whole percent) when the server sends a length. Throws a
  // GameDownloadError on any failure; the stored path is written only after a complete download.
  QCoro::Task<std::string> downloadGame(std::string gameName, std::function<void(double)> onProgress,
                                        std::string requestId, std::string url);
  // The request's downloaded build when that file still exists.
  std::optional<std::string> getStoredGamePath(const std::string& requestId) const;

  // The name the build is saved under: the address's last path segment when it is a file name,
  // else "<game>_<request>.exe"; anything that is not a plain base name gives
  // "game_<request>" with the address's extension.
  static std::string fileNameFor(const std::string& gameName, const std::string& requestId, const std::string& url);
  // Shows the folder of `path` in the desktop's file manager (not waited for).
  static void showInFolder(const std::string& path);

  static constexpr const char* kFolder = "vorla_games";
  static constexpr const char* kStoredKeyPrefix = "windows_game_path_";

 private:
  std::string folderFor(const std::string& requestId) const;

  Options options_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::set<std::string> inFlight_;
};
