#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// Keeps what a recording has written on the disk while it records, from a thread of its own
// so that no wait for the disk holds up the capture or the encoder: every `poll` it looks at
// the encoders' outputs in the chunk folder and syncs the data of each that has grown (the
// encoders write whole fragments, so that is about once a second per file), and the folder
// once a new output has appeared in it. It also writes the folder's small sidecars, each
// durably (see writeFileDurably), the latest text of each path winning.
class ChunkSyncer {
 public:
  ChunkSyncer(std::string folder, std::chrono::milliseconds poll);
  ~ChunkSyncer();  // stops
  ChunkSyncer(const ChunkSyncer&) = delete;
  ChunkSyncer& operator=(const ChunkSyncer&) = delete;

  void start();
  // Syncs once more, writes what is pending and ends the thread.
  void stop();

  // Has `text` written to `path` on the syncer's thread.
  void writeSidecar(const std::string& path, std::string text);
  // Forgets a pending write of `path` and deletes the file; no write of it runs afterwards.
  void removeSidecar(const std::string& path);

  // One round: syncs every grown output and writes the pending sidecars. For tests.
  void syncNow();
  // Data syncs done so far.
  int64_t dataSyncs() const;

 private:
  struct Tracked {
    int fd = -1;
    long long syncedSize = 0;
  };
  void loop();
  void syncOutputs();
  void writePendingSidecars();

  const std::string folder_;
  const std::chrono::milliseconds poll_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::map<std::string, std::string> pendingSidecars_;
  int64_t dataSyncs_ = 0;

  // Held while sidecars are written, so that a removal never races a write of the same file.
  std::mutex writeMutex_;
  // Owned by whichever thread runs a round (the syncer's, or syncNow's caller under roundMutex_).
  std::mutex roundMutex_;
  std::map<std::string, Tracked> outputs_;
};
