#pragma once

#include <QCoroTask>
#include <QSslConfiguration>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/utils/clock.h"

class QNetworkAccessManager;

// What the update manifest offers. A present value of the wrong kind makes it unreadable.
struct WindowsUpdateManifest {
  int64_t buildNumber = 0;
  std::string installerUrl;
  std::string sha512;
  bool mandatory = false;
  std::string releaseNotes;
  // The installer's size in bytes, when the manifest gives one: a larger download is refused.
  std::optional<int64_t> size;

  // Throws json_read::JsonTypeError for a value of the wrong kind.
  static WindowsUpdateManifest fromJson(const nlohmann::ordered_json& json);
};

// Looks for a newer build, downloads its installer and hands over to it.
//
// Downloaded code runs here, so both addresses must be https with certificate checks on, the
// installer lands under a sanitised name in a private folder (0700) that no other user can
// plant a file or link in, and what runs is exactly what was checked: the digest is taken from
// a read-only descriptor of the finished file and the installer is started from that same
// descriptor. A download that fails or does not match is deleted.
class WindowsUpdateService {
 public:
  struct Options {
    // Manifest address (the settings' updateManifestUrl); empty: no update is looked for.
    std::string manifestUrl;
    // Own build; absent reads Constants::buildNumber at each check.
    std::optional<std::string> ownBuildNumber;
    // TLS settings for both requests (tests trust a local certificate through this).
    std::optional<QSslConfiguration> ssl;
    Clock* clock = &Clock::system();
    std::chrono::milliseconds manifestTimeout{10000};
    // A download that receives no byte for this long ends in failure.
    std::chrono::milliseconds stallTimeout{30000};
    // So does one that brings fewer than floorBytes in a floorWindow (a drip never stalls), or
    // that takes longer than downloadDeadline in all.
    int64_t floorBytes = 30 << 10;
    std::chrono::milliseconds floorWindow{30000};
    std::chrono::milliseconds downloadDeadline{std::chrono::hours(1)};
    // Where installers go; empty uses "vorla_update" in the private temporary folder.
    std::string downloadDir;
    // Starts the installer open on `fd` (read-only) detached; throws when it cannot be started.
    std::function<void(int fd, const std::string& file)> launch;
    // Ends the application after a successful hand-off.
    std::function<void(int code)> exit;
  };

  WindowsUpdateService();
  explicit WindowsUpdateService(Options options);
  ~WindowsUpdateService();

  // The manifest when it offers a newer build than this one; never fails (failures are logged).
  QCoro::Task<std::optional<WindowsUpdateManifest>> checkForUpdate();

  // The most an installer may hold when the manifest gives no size.
  static constexpr int64_t kMaxInstallerBytes = int64_t{1} << 30;

  // Downloads the installer and gives the file's path. A body larger than the manifest's size
  // (or kMaxInstallerBytes without one) is refused before it can fill the disk. `progress` gets (received, total);
  // total <= 0 when the length is unknown. Throws on any failure.
  QCoro::Task<std::string> downloadInstaller(WindowsUpdateManifest manifest,
                                             std::function<void(int64_t, int64_t)> progress);

  // SHA-512 of the file as lower-case hex against `expected` (any case); empty never matches.
  // A file that does not match is deleted; one that matches stays open for installAndRestart.
  // Throws when the file cannot be read (or is not a regular file).
  bool verifyChecksum(const std::string& file, const std::string& expected);

  // Starts the file that verifyChecksum last accepted, from the descriptor it was checked
  // through, and ends the application; throws when it was not verified or cannot be started.
  void installAndRestart(const std::string& file);

  // Builds newer than own? Own build 0 (absent or unreadable) is never older.
  static bool isNewer(int64_t ownBuild, int64_t manifestBuild);
  // The installer's file name from its address: the last path segment without query or
  // fragment, reduced to safe characters, with a fixed fallback.
  static std::string installerFileName(const std::string& url);
  // SHA-512 of what `fd` reads from its current offset to the end, lower-case hex.
  static std::string sha512OfFd(int fd);

 private:
  std::string privateDownloadDir();
  void forgetVerified();

  Options options_;
  // Let go of with deleteLater: the service is often a local of the coroutine that awaits its
  // reply, so it goes while that reply's signal is still being delivered and events for the
  // reply are still queued.
  struct LaterDelete {
    void operator()(QNetworkAccessManager* network) const;
  };
  std::unique_ptr<QNetworkAccessManager, LaterDelete> network_;
  // The installer that matched its digest, still open read-only.
  int verifiedFd_ = -1;
  std::string verifiedFile_;
};
