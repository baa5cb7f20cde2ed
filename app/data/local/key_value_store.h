#pragma once

#include <QFuture>
#include <QObject>
#include <QCoroTask>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace local {

// The persistent per-user key-value store of the application: text, boolean and integer values
// under text keys, kept in the order they were first written. It lives in a JSON file of the
// private data folder (0600). Writes change the in-memory view at once; the file is replaced
// atomically (temporary file, fsync, rename, fsync of the folder) on a worker thread, so a crash
// or power loss during a save leaves the previous complete file in place.
//
// A store that is destroyed or closed resumes none of the coroutines that wait for its saves:
// they belong to objects that went with it (the helpers over it, the services over those), so
// they stay suspended rather than run on into freed memory. What must reach the disk before the
// end of the run is written by flush().
class KeyValueStore : public QObject {
  Q_OBJECT
 public:
  // Opens (and reads) the store at `path`. A file that is not a JSON object, or anything that
  // is not a regular file of at most `maxBytes` (a folder, a FIFO, a link), is moved aside as
  // "<path>.corrupt-<ms since 1970>" and the store starts empty.
  explicit KeyValueStore(std::string path, QObject* parent = nullptr);
  KeyValueStore(std::string path, size_t maxBytes, QObject* parent = nullptr);

  // "<private data folder>/shared_prefs.json".
  static std::string defaultPath();

  const std::string& path() const { return path_; }
  // Where a corrupt file found at open was moved, or empty; and what was wrong with it.
  const std::string& movedAsidePath() const { return movedAside_; }
  const std::string& damage() const { return damage_; }

  static constexpr size_t kMaxBytes = 64 << 20;
  // The bound of the file, on reading and on writing: the store never writes a file it would
  // refuse to read.
  size_t maxBytes() const { return maxBytes_; }
  // The size of the file that the content in memory makes.
  size_t fileBytes() const { return 2 + entryBytes_ + (data_.empty() ? 0 : data_.size() - 1); }

  bool contains(const std::string& key) const;
  // Typed reads: nullopt when absent or stored with another type.
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<int64_t> getInt(const std::string& key) const;
  // The raw stored value (null when absent).
  nlohmann::ordered_json get(const std::string& key) const;
  // Every stored key, in store order.
  std::vector<std::string> keys() const;

  // Each write changes memory before it returns its task; awaiting the task waits until a
  // file holding that change (or a later one) is on disk, and throws when saving failed.
  // A write that would take the file over maxBytes() is refused: it is logged, memory and file
  // keep what they held, and its task throws.
  QCoro::Task<> setString(const std::string& key, std::string value);
  QCoro::Task<> setBool(const std::string& key, bool value);
  QCoro::Task<> setInt(const std::string& key, int64_t value);
  QCoro::Task<> remove(const std::string& key);

  // Saves the current content; completes when it (or a later save) is on disk.
  QCoro::Task<> persist();

  // Writes what is not on disk yet, now, on the calling thread, after the save in progress: for
  // the end of the run, when no event loop is left to finish the saves. Throws when it cannot.
  void flush();

  // The end of the store's part in the run (its owners are going): no more saves, and nothing
  // that waits for one runs again. Memory still takes writes, which no file gets.
  void close();

  // Replaces `path` with `bytes` so that readers only ever see the old or the new file.
  // Throws std::runtime_error on failure (the old file is left as it was).
  static void writeAtomic(const std::string& path, const std::string& bytes);

 private:
  // Waits for the save in progress to end.
  struct SaveWait {
    KeyValueStore* store;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { store->saveWaiters_.push_back(waiter); }
    void await_resume() const noexcept {}
  };

  // Never resumes: where a coroutine of a destroyed or closed store stops, with everything that
  // waits on it.
  struct Abandoned {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
  };

  void load();
  // Sets `key` to `value` unless the file would grow over the bound.
  QCoro::Task<> put(const std::string& key, nlohmann::ordered_json value);
  // What one member adds to the file: its key, ":" and its value, as dump() writes them.
  static size_t memberBytes(const std::string& key, const nlohmann::ordered_json& value);
  void wakeSaveWaiters();

  std::string path_;
  size_t maxBytes_;
  size_t entryBytes_ = 0;  // memberBytes of every member
  std::string movedAside_;
  std::string damage_;
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
  uint64_t generation_ = 0;  // bumped by every change
  uint64_t savedGeneration_ = 0;
  bool saving_ = false;
  bool closed_ = false;
  QFuture<std::string> running_;  // the save in progress, if any
  std::vector<std::coroutine_handle<>> saveWaiters_;
};

}  // namespace local
