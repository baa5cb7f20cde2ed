/*
 * Runs rounds of disk syncing on a thread of its own, or on the caller's through syncNow(). A
 * round lists the folder, lets go of outputs whose names are gone, opens new ones, syncs those
 * that grew and then writes the collected sidecars. mutex_ guards the small shared state and is
 * taken inside writeMutex_ or roundMutex_, which are held through the slow work; it is itself not
 * held during disk calls, so handing over a sidecar to the running thread does not wait for the
 * disk.
 */
#include "windows/vorla_recorder/recorder/chunk_syncer.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "windows/vorla_recorder/recorder/durable_file.h"
#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const std::string t = suffix;
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool isEncoderOutput(const std::string& name) {
  return endsWith(name, FFmpegEncoder::kVideoSuffix) || endsWith(name, FFmpegEncoder::kAudioSuffix);
}

}  // namespace

// A slash is added where it is missing, so names can be appended directly. An empty folder stays
// empty, which turns off start() and the syncing of outputs.
ChunkSyncer::ChunkSyncer(std::string folder, std::chrono::milliseconds poll)
    : folder_(folder.empty() || folder.back() == '/' ? std::move(folder) : folder + "/"), poll_(poll) {}

ChunkSyncer::~ChunkSyncer() {
  stop();
  for (auto& [name, tracked] : outputs_) ::close(tracked.fd);
}

void ChunkSyncer::start() {
  if (thread_.joinable() || folder_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread(&ChunkSyncer::loop, this);
}

void ChunkSyncer::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Runs after the join, on the caller's thread, and catches what was written or handed over since
  // the thread's last round.
  syncNow();
}

void ChunkSyncer::writeSidecar(const std::string& path, std::string text) {
  {
    std::lock_guard lock(mutex_);
    pendingSidecars_[path] = std::move(text);
  }
  // With no thread running, nothing else would pick the text up, so the caller writes it.
  if (!thread_.joinable()) writePendingSidecars();
}

void ChunkSyncer::removeSidecar(const std::string& path) {
  // Taken first: a writer that already took the text out of the pending map holds this lock until
  // its writes are done, so the file is deleted after them.
  std::lock_guard write(writeMutex_);
  {
    std::lock_guard lock(mutex_);
    pendingSidecars_.erase(path);
  }
  ::unlink(path.c_str());
}

void ChunkSyncer::syncNow() {
  syncOutputs();
  writePendingSidecars();
}

int64_t ChunkSyncer::dataSyncs() const {
  std::lock_guard lock(mutex_);
  return dataSyncs_;
}

void ChunkSyncer::loop() {
  pthread_setname_np(pthread_self(), "chunk-syncer");
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    syncNow();
    lock.lock();
    // The predicate is checked before waiting, so a stop that came during the round ends the loop
    // without another poll.
    wake_.wait_for(lock, poll_, [this] { return stop_; });
  }
}

void ChunkSyncer::syncOutputs() {
  if (folder_.empty()) return;
  std::lock_guard round(roundMutex_);
  std::set<std::string> present;
  if (DIR* d = ::opendir(folder_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (isEncoderOutput(name)) present.insert(name);
    }
    ::closedir(d);
  }
  // Outputs that went (joined, renamed into a chunk) need no more syncing.
  for (auto it = outputs_.begin(); it != outputs_.end();) {
    if (present.count(it->first) == 0) {
      ::close(it->second.fd);
      it = outputs_.erase(it);
    } else {
      ++it;
    }
  }
  bool newEntries = false;
  int64_t syncs = 0;
  for (const std::string& name : present) {
    auto it = outputs_.find(name);
    if (it == outputs_.end()) {
      // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps the open from hanging on a pipe;
      // the fstat below then admits regular files only.
      const int fd = ::open((folder_ + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        continue;
      }
      it = outputs_.emplace(name, Tracked{fd, 0}).first;
      newEntries = true;
    }
    struct stat st {};
    // The size is read before the sync, so bytes added meanwhile still count as growth in the next
    // round.
    if (::fstat(it->second.fd, &st) != 0 || st.st_size <= it->second.syncedSize) continue;
    // fdatasync on any descriptor of the file pushes all of its data, whoever wrote it, and
    // the size that makes the data readable.
    int result;
    do {
      result = ::fdatasync(it->second.fd);
    } while (result != 0 && errno == EINTR);
    // After a failed sync the old size stays, so the next round tries again.
    if (result == 0) {
      it->second.syncedSize = st.st_size;
      ++syncs;
    }
  }
  // A new output's name, so that its synced data can be found after a power cut.
  if (newEntries) syncToDisk(folder_);
  std::lock_guard lock(mutex_);
  dataSyncs_ += syncs;
}

void ChunkSyncer::writePendingSidecars() {
  std::lock_guard write(writeMutex_);
  std::map<std::string, std::string> pending;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that the writes below run without mutex_ and new texts can come in meanwhile.
    pending.swap(pendingSidecars_);
  }
  for (const auto& [path, text] : pending) {
    if (!writeFileDurably(path, text))
      RecorderLog("Worker", "sidecar " + path + " not written err=" + std::to_string(errno));
  }
}
