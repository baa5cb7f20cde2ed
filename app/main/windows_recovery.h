#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/clock.h"

namespace engine {
class MethodChannel;
}

class SharedPrefsHelper;

namespace main {

// Finds the recorded chunks that an earlier run left on disk and stores an upload record for
// each, so the upload queue picks them up in the same start-up; then removes the session
// folders that hold nothing any more. None of the steps ever fails towards its caller: every
// failure is logged and the step goes on or ends.
class WindowsRecovery {
 public:
  struct Options {
    // The recordings folder (platform::recordingsDir()).
    std::string recordingsDir;
    // Where the upload records go; required.
    SharedPrefsHelper* prefs = nullptr;
    // The recorder channel ("initializeRecovery", "getVideoDuration").
    engine::MethodChannel* recorder = nullptr;
    // Bounds the duration probe.
    Clock* clock = &Clock::system();
    std::chrono::milliseconds durationProbeTimeout{5000};
    // Wall-clock time for storage keys and "startedAt".
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  };

  explicit WindowsRecovery(Options options);

  // platform::recordingsDir() without its trailing slash, or "" when it cannot be had.
  static std::string defaultRecordingsDir();

  // Stores the chunks that the recorder's crash recovery moved into "upload_queue".
  QCoro::Task<> initializeWindowsRecovery();
  // Stores every chunk in a session's "upload_queue" that no upload record knows yet.
  QCoro::Task<> adoptOrphanedWindowsChunks();
  // Deletes the session folders that hold no file any more.
  QCoro::Task<> sweepWindowsRecordingDirs();

  // "HH:MM:SS" of the file as the recorder measures it, else from the sidecar "<path>.meta"
  // (a length written when the file was made), else "0".
  QCoro::Task<std::string> resolveWindowsChunkDuration(std::string path);
  // True when `path` is a folder that directly holds at least one regular file.
  static bool dirHasFiles(const std::string& path);

  // The session folders that adoptOrphanedWindowsChunks found to be links and left alone.
  const std::vector<std::string>& linkedSessionFolders() const { return linkedSessionFolders_; }
  // What the tester is told of `folders` (paths of linked session folders); "" for none.
  static std::string linkedSessionsNotice(const std::vector<std::string>& folders);

 private:
  // The file's length in ms as the recorder reads it from the media; 0 when unknown.
  QCoro::Task<int64_t> measuredDurationMs(std::string path);

  Options options_;
  std::vector<std::string> linkedSessionFolders_;
};

}  // namespace main
