#include "app/data/local/key_value_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <utility>
#include <stdexcept>

#include "app/utils/json_read.h"
#include "app/utils/logger.h"
#include "platform/files/regular_file.h"
#include "platform/protect/data_protector.h"

namespace local {
namespace {

using json = nlohmann::ordered_json;

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Built outside the coroutine: g++ 12 mishandles lambda temporaries inside co_await.
QFuture<std::string> saveInBackground(std::string path, std::string bytes) {
  return QtConcurrent::run([path = std::move(path), bytes = std::move(bytes)]() -> std::string {
    try {
      KeyValueStore::writeAtomic(path, bytes);
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  });
}

}  // namespace

KeyValueStore::KeyValueStore(std::string path, QObject* parent) : KeyValueStore(std::move(path), kMaxBytes, parent) {}

KeyValueStore::KeyValueStore(std::string path, size_t maxBytes, QObject* parent)
    : QObject(parent), path_(std::move(path)), maxBytes_(maxBytes) {
  load();
}

std::string KeyValueStore::defaultPath() {
  std::string why;
  const std::string dir = protect::privateDataDir(&why);
  if (dir.empty()) throw std::runtime_error(why);
  return dir + "/shared_prefs.json";
}

void KeyValueStore::load() {
  // Opened without blocking and never through a link: a FIFO, a folder or a link in the
  // store's place is damage like broken JSON, not something to wait on or follow.
  const platform::ReadFile read = platform::readRegularFile(path_, maxBytes_);
  if (read.missing) return;
  if (read.ok) {
    // Every save writes the whole content out, which recurses once per level of nesting: a
    // value nested too deeply would crash the first save, and so every start, until removed.
    json parsed = json_read::parse(read.bytes, /*allowExceptions=*/false);
    if (parsed.is_object()) {
      data_ = std::move(parsed);
      for (auto it = data_.begin(); it != data_.end(); ++it) entryBytes_ += memberBytes(it.key(), it.value());
      return;
    }
    damage_ = json_read::tooDeepAt(read.bytes) != std::string::npos
                  ? path_ + " nests deeper than " + std::to_string(json_read::kMaxDepth) + " levels"
                  : path_ + " is not a JSON object";
  } else {
    damage_ = read.error;
  }
  // Keep the damaged entry for whoever investigates, and start with an empty store rather than
  // refusing to start.
  movedAside_ = path_ + ".corrupt-" + std::to_string(QDateTime::currentMSecsSinceEpoch());
  if (::rename(path_.c_str(), movedAside_.c_str()) != 0) throw std::runtime_error(errnoText("move aside " + path_));
}

bool KeyValueStore::contains(const std::string& key) const { return data_.contains(key); }

std::optional<std::string> KeyValueStore::getString(const std::string& key) const {
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> KeyValueStore::getBool(const std::string& key) const {
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<int64_t> KeyValueStore::getInt(const std::string& key) const {
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

nlohmann::ordered_json KeyValueStore::get(const std::string& key) const {
  auto it = data_.find(key);
  return it == data_.end() ? json() : *it;
}

std::vector<std::string> KeyValueStore::keys() const {
  std::vector<std::string> out;
  out.reserve(data_.size());
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

QCoro::Task<> KeyValueStore::setString(const std::string& key, std::string value) { return put(key, std::move(value)); }

QCoro::Task<> KeyValueStore::setBool(const std::string& key, bool value) { return put(key, value); }

QCoro::Task<> KeyValueStore::setInt(const std::string& key, int64_t value) { return put(key, value); }

QCoro::Task<> KeyValueStore::remove(const std::string& key) {
  if (auto it = data_.find(key); it != data_.end()) {
    entryBytes_ -= memberBytes(key, *it);
    data_.erase(it);
    ++generation_;
  }
  return persist();
}

size_t KeyValueStore::memberBytes(const std::string& key, const json& value) {
  return json(key).dump().size() + 1 + value.dump().size();
}

QCoro::Task<> KeyValueStore::put(const std::string& key, json value) {
  std::string refusal;
  auto it = data_.find(key);
  const size_t before = it == data_.end() ? 0 : memberBytes(key, *it);
  size_t member = 0;
  try {
    member = memberBytes(key, value);
    const size_t after = fileBytes() - before + member + (it == data_.end() && !data_.empty() ? 1 : 0);
    // The file is read back whole at every start and refused over the bound, with everything
    // in it (the session and the upload records too): a value that would pass the bound must
    // never reach it.
    if (after > maxBytes_)
      refusal =
          "the file would grow to " + std::to_string(after) + " bytes, over its bound of " + std::to_string(maxBytes_);
  } catch (const json::exception& e) {
    refusal = std::string("the value cannot be written as JSON (") + e.what() + ")";  // it would fail every save
  }
  if (!refusal.empty()) {
    const std::string line = "Not stored under \"" + key + "\": " + refusal + "; the stored value stays";
    common_utils::logger().e("KeyValueStore: " + line);
    throw std::runtime_error(line);
  }
  entryBytes_ += member - before;
  data_[key] = std::move(value);
  ++generation_;
  co_await persist();
}

QCoro::Task<> KeyValueStore::persist() {
  QPointer<KeyValueStore> self(this);
  const uint64_t wanted = generation_;
  while (savedGeneration_ < wanted) {
    if (closed_) co_await Abandoned{};
    if (saving_) {
      // One save at a time keeps the file's generations in order; wait for the running one and
      // look again. Only a store in use wakes its waiters.
      SaveWait wait{this};
      co_await wait;
      continue;
    }
    saving_ = true;
    const uint64_t gen = generation_;
    std::string bytes = data_.dump();
    std::string path = path_;
    running_ = saveInBackground(std::move(path), std::move(bytes));
    QFuture<std::string> saving = running_;
    std::string error = co_await saving;
    if (!self || closed_) {
      // The store's run ended while its file was written: whoever waits for it ended with it.
      co_await Abandoned{};
    }
    saving_ = false;
    running_ = {};
    if (error.empty()) savedGeneration_ = std::max(savedGeneration_, gen);
    wakeSaveWaiters();
    if (!error.empty()) throw std::runtime_error("saving the key-value store failed: " + error);
  }
}

void KeyValueStore::flush() {
  // The background save goes first (it would otherwise replace this one's file with an older
  // generation); one that has not started yet runs here.
  if (saving_ && running_.isValid()) running_.waitForFinished();
  if (savedGeneration_ >= generation_) return;
  writeAtomic(path_, data_.dump());
  savedGeneration_ = generation_;
}

void KeyValueStore::close() {
  closed_ = true;
  saveWaiters_.clear();  // never resumed
}

void KeyValueStore::wakeSaveWaiters() {
  if (saveWaiters_.empty()) return;
  // Each waiter is resumed once, for the save it waited for, and from the event loop: a save
  // that ends before the waiters of the one before it have run (one that is quick to write)
  // must neither wake a waiter twice nor run them inside the coroutine that finished it. A
  // waiter may end the store's life: those after it then stay suspended.
  std::vector<std::coroutine_handle<>> waiters = std::exchange(saveWaiters_, {});
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<KeyValueStore>(this), waiters = std::move(waiters)] {
        for (std::coroutine_handle<> waiter : waiters) {
          if (!self || self->closed_) return;
          waiter.resume();
        }
      },
      Qt::QueuedConnection);
}

void KeyValueStore::writeAtomic(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());  // a leftover of an interrupted save
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(errnoText("create " + tmp));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = errnoText("write " + tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    std::string err = errnoText("fsync " + tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    throw std::runtime_error(err);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = errnoText("rename " + tmp);
    ::unlink(tmp.c_str());
    throw std::runtime_error(err);
  }
  // The rename itself must reach the disk too.
  int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace local
