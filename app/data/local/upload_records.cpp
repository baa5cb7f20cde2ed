// The upload-record members of SharedPrefsHelper; the layout of the records is described in
// upload_records.h.

#include "app/data/local/upload_records.h"

#include <stdexcept>
#include <vector>

#include "app/data/local/shared_prefs_helper.h"
#include "app/utils/common_utils.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"

using json = nlohmann::ordered_json;

namespace {

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the suffix. For "7_42" and "_42" the comparison starts at index 1.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

json decodeRecord(const std::string& text) {
  json record = json_read::parse(text);
  // Valid JSON of another kind, such as a list, is refused as well, so callers can look up members
  // by name without a further check.
  if (!record.is_object()) throw std::runtime_error("upload record is not a JSON object");
  return record;
}

// An entry that is not an object makes the in-place updates fail, as a corrupt record would.
json& requireEntryObject(json& entry) {
  // Hands back the same reference, so the check can be used inside an expression. Thrown from
  // within a change function, it stops updateRecord before its write.
  if (!entry.is_object()) throw std::runtime_error("upload entry is not a JSON object");
  return entry;
}

// A malformed entry counts as no match instead of throwing, so the removals keep such entries. The
// type is tested before get, which would throw on a path that is not a string.
bool pathIs(const json& entry, const std::string& path) {
  if (!entry.is_object()) return false;
  auto it = entry.find("path");
  return it != entry.end() && it->is_string() && it->get<std::string>() == path;
}

// One upload record of the signed-in user, with its list of entries.
struct UserRecord {
  // The full store key, kept beside the request id so that a changed record can be written back
  // under it.
  std::string key;
  std::string requestId;
  json record;  // {"<requestId>": [entry, ...], ...}
};

// The records of the user whose keys end in `suffix` ("_<userId>"), in store order. Keys of
// other users ("7_420" is not user 42's) and records that do not parse or hold no list of
// their request are passed over.
std::vector<UserRecord> userRecords(const local::KeyValueStore& s, const std::string& suffix) {
  std::vector<UserRecord> out;
  for (const auto& key : s.keys()) {
    if (!endsWith(key, suffix)) continue;
    auto text = s.getString(key);
    if (!text) continue;
    // The suffix may also fit keys that hold something other than a record, so a failed parse must
    // not throw; its result is not an object and the next test skips it.
    json record = json_read::parse(*text, /*allowExceptions=*/false);
    if (!record.is_object()) continue;
    // Cuts by length from the end: "15_42" with the suffix "_42" gives request "15".
    std::string requestId = key.substr(0, key.size() - suffix.size());
    auto member = record.find(requestId);
    // removeEntryForPath and getUniqueIdForPath rely on this test, as they walk the member without
    // checking it again.
    if (member == record.end() || !member->is_array()) continue;
    out.push_back({key, std::move(requestId), std::move(record)});
  }
  return out;
}

}  // namespace

QCoro::Task<std::string> SharedPrefsHelper::userIdForWrite() {
  auto id = co_await getUserId();
  // Without a decodable user the id becomes the text "null", so request "15" is kept under
  // "15_null" and the write does not fail.
  co_return id.value_or("null");
}

QCoro::Task<std::string> SharedPrefsHelper::userIdForRead() {
  auto id = co_await getUserId();
  co_return id.value_or("");
}

QCoro::Task<> SharedPrefsHelper::updateRecord(std::string requestId, bool createIfAbsent, ListChange change) {
  // The key is fixed before waiting for the lock, so a change of user during the wait does not
  // redirect this operation to another record.
  const std::string key = requestId + "_" + co_await userIdForWrite();
  // The stored text must be read after this point: a waiter that had read it earlier would write
  // back an outdated list and lose the previous change. The guard lives until the coroutine ends,
  // so an early return or an exception also releases the lock, and the release resumes the next
  // waiter directly.
  auto guard = co_await locks_.acquire(key);
  auto s = store();
  // From here to the write nothing yields, so no other operation sees a half-done change.
  auto text = s->getString(key);
  // Only saveUpload asks for creation; the other changes do nothing when there is no record.
  if (!text && !createIfAbsent) co_return;
  // A damaged record throws here, before any write, so the stored text stays as it was.
  json record = text ? decodeRecord(*text) : json::object();
  json list = json::array();
  // The member is passed on whatever its type, which is why each change function tests for a list
  // itself. A missing member becomes an empty list.
  if (auto it = record.find(requestId); it != record.end()) list = *it;
  // With nullopt only this request's member is erased; other members stay, and the record is still
  // written even if none remain.
  std::optional<json> changed = change(std::move(list));
  if (changed)
    record[requestId] = std::move(*changed);
  else
    record.erase(requestId);
  // The lock is still held while the save is awaited, so the next change to this key starts after
  // it has finished.
  co_await s->setString(key, record.dump());
}

QCoro::Task<> SharedPrefsHelper::saveUpload(std::string requestId, UploadQueueEntry entry) {
  // The entry is captured by value because the function may run later, once the lock is free. The
  // entry is appended without looking for an existing one, so saving a path twice gives two
  // entries.
  ListChange change = [entry = std::move(entry)](json list) -> std::optional<json> {
    if (!list.is_array()) throw std::runtime_error("upload list is not a JSON list");
    list.push_back(entry);
    return list;
  };
  // Named first: g++ 12 mishandles lambda temporaries inside co_await.
  co_await updateRecord(requestId, true, std::move(change));
}

QCoro::Task<> SharedPrefsHelper::removeUpload(std::string requestId, std::string path) {
  ListChange change = [path](json list) -> std::optional<json> {
    if (!list.is_array()) throw std::runtime_error("upload list is not a JSON list");
    json kept = json::array();
    for (auto& e : list)
      if (!pathIs(e, path)) kept.push_back(std::move(e));
    // An emptied list takes the request's member out of the record, whereas removeEntryForPath
    // leaves an empty list behind.
    if (kept.empty()) return std::nullopt;
    return kept;
  };
  // Named first: g++ 12 mishandles lambda temporaries inside co_await.
  co_await updateRecord(requestId, false, std::move(change));
}

QCoro::Task<> SharedPrefsHelper::updateUploadDuration(std::string requestId, std::string uniqueId,
                                                      std::string duration) {
  ListChange change = [uniqueId, duration](json list) -> std::optional<json> {
    if (!list.is_array()) throw std::runtime_error("upload list is not a JSON list");
    json rebuilt = json::array();
    for (auto& e : list) {
      // Works on a copy and matches by uniqueId, not by path. One entry that is not an object
      // fails the whole update, and nothing is stored.
      json copy = requireEntryObject(e);
      auto it = copy.find("uniqueId");
      if (it != copy.end() && it->is_string() && it->get<std::string>() == uniqueId) copy["duration"] = duration;
      rebuilt.push_back(std::move(copy));
    }
    return rebuilt;
  };
  // Named first: g++ 12 mishandles lambda temporaries inside co_await.
  co_await updateRecord(requestId, false, std::move(change));
}

QCoro::Task<> SharedPrefsHelper::updateProgress(std::string requestId, std::string path, std::string progress,
                                                std::string speed) {
  ListChange change = [path, progress, speed](json list) -> std::optional<json> {
    if (!list.is_array()) throw std::runtime_error("upload list is not a JSON list");
    for (auto& e : list) {
      // Checked before pathIs, which would otherwise pass over a malformed entry without an error.
      // Entries changed earlier in the loop are only in the local list, so a throw discards them
      // too.
      requireEntryObject(e);
      if (!pathIs(e, path)) continue;
      e["progress"] = progress;
      e["speed"] = speed;
      e["isFromService"] = true;
    }
    return list;
  };
  // Named first: g++ 12 mishandles lambda temporaries inside co_await.
  co_await updateRecord(requestId, false, std::move(change));
}

QCoro::Task<> SharedPrefsHelper::resetSpeed(std::string requestId, std::string path) {
  ListChange change = [path](json list) -> std::optional<json> {
    if (!list.is_array()) throw std::runtime_error("upload list is not a JSON list");
    for (auto& e : list) {
      requireEntryObject(e);
      // Speed is kept as text, as in updateProgress, hence the quoted zero.
      if (pathIs(e, path)) e["speed"] = "0";
    }
    return list;
  };
  // Named first: g++ 12 mishandles lambda temporaries inside co_await.
  co_await updateRecord(requestId, false, std::move(change));
}

QCoro::Task<> SharedPrefsHelper::setQueueState(std::string requestId, std::string path, std::string queueState) {
  ListChange change = [path, queueState](json list) -> std::optional<json> {
    if (!list.is_array()) throw std::runtime_error("upload list is not a JSON list");
    for (auto& e : list) {
      requireEntryObject(e);
      // Each entry with this path is changed. If none matches, the list is written back as it was.
      if (pathIs(e, path)) e["queueState"] = queueState;
    }
    return list;
  };
  // Named first: g++ 12 mishandles lambda temporaries inside co_await.
  co_await updateRecord(requestId, false, std::move(change));
}

QCoro::Task<bool> SharedPrefsHelper::removeEntryForPath(std::string path) {
  const std::string suffix = "_" + co_await userIdForRead();
  auto s = store();
  // These are decoded copies, so an edit reaches the store only through the setString below.
  for (auto& [key, requestId, record] : userRecords(*s, suffix)) {
    json& list = record[requestId];
    json kept = json::array();
    for (const auto& e : list)
      if (!pathIs(e, path)) kept.push_back(e);
    // Equal sizes mean nothing matched, so the search moves to the next record. With three entries
    // and one match, kept has two and the record is rewritten.
    if (kept.size() == list.size()) continue;
    list = std::move(kept);  // an emptied list stays as the member
    co_await s->setString(key, record.dump());
    // Stops at the first record that held the path; later records are not searched.
    co_return true;
  }
  co_return false;
}

QCoro::Task<std::optional<UploadQueueEntry>> SharedPrefsHelper::getUniqueIdForPath(std::string path) {
  const std::string suffix = "_" + co_await userIdForRead();
  // Returns the whole matching entry, not just its id, and the first match in store order wins.
  for (const auto& [key, requestId, record] : userRecords(*store(), suffix))
    for (const auto& e : record.at(requestId))
      if (pathIs(e, path)) co_return e;
  co_return std::nullopt;
}

QCoro::Task<nlohmann::ordered_json> SharedPrefsHelper::getAllUploads(std::string requestId) {
  const std::string key = requestId + "_" + co_await userIdForRead();
  auto text = store()->getString(key);
  if (!text) co_return json::object();
  // Returns the complete record, keyed by request id, and not the bare list. A damaged record
  // throws here, while an absent one gives an empty object.
  co_return decodeRecord(*text);
}

QCoro::Task<nlohmann::ordered_json> SharedPrefsHelper::getAllUploadDataForUser() {
  const std::string suffix = "_" + co_await userIdForRead();
  auto s = store();
  json result = json::object();
  for (const auto& key : s->keys()) {
    if (!endsWith(key, suffix)) continue;
    auto text = s->getString(key);
    if (!text || text->empty()) continue;
    // The try is inside the loop so that one damaged record is logged and skipped while the others
    // are still returned.
    try {
      json record = decodeRecord(*text);
      std::string requestId = key.substr(0, key.find(suffix));
      auto member = record.find(requestId);
      // A record without its request's member is still reported, with an empty list.
      result[requestId] = member == record.end() ? json::array() : *member;
    } catch (const std::exception& e) {
      common_utils::logger().e("❌ Failed to parse upload data for key: " + key + " — " + e.what());
    }
  }
  co_return result;
}

QCoro::Task<int64_t> SharedPrefsHelper::getTotalPendingUploadDuration(std::string requestId) {
  // Uses the id for writing, so it reads the same key that updateRecord writes.
  const std::string key = requestId + "_" + co_await userIdForWrite();
  auto text = store()->getString(key);
  if (!text) co_return 0;
  json record = decodeRecord(*text);
  int64_t total = 0;
  auto member = record.find(requestId);
  if (member == record.end() || !member->is_array()) co_return 0;
  for (const auto& e : *member) {
    if (!e.is_object()) continue;
    auto d = e.find("duration");
    if (d == e.end() || !d->is_string()) continue;
    int64_t seconds = common_utils::parseDurationFromUploads(d->get<std::string>()).count();
    // Zero and negative results are left out, so they cannot lower the total: parsed values of 30,
    // -5 and 10 add up to 40.
    if (seconds > 0) total += seconds;
  }
  co_return total;
}

QCoro::Task<> SharedPrefsHelper::setUploadState(std::string uniqueId, UploadState state) {
  // The enumerator's number is what gets stored, so reordering UploadState would change the
  // meaning of saved values. The key carries no user id.
  co_await store()->setInt("upload_state_" + uniqueId, static_cast<int64_t>(state));
}

QCoro::Task<UploadState> SharedPrefsHelper::getUploadState(std::string uniqueId) {
  auto v = store()->getInt("upload_state_" + uniqueId);
  // The range is tested before the cast, so an absent or unknown number reads as notStarted. An
  // enumerator added after uploadFailed would be rejected until this bound is moved.
  if (!v || *v < 0 || *v > static_cast<int64_t>(UploadState::uploadFailed)) co_return UploadState::notStarted;
  co_return static_cast<UploadState>(*v);
}

QCoro::Task<> SharedPrefsHelper::clearUploadState(std::string uniqueId) {
  co_await store()->remove("upload_state_" + uniqueId);
}

QCoro::Task<int64_t> SharedPrefsHelper::incrementDurationFailCount(std::string path) {
  const std::string key = "duration_fail_count_" + path;
  // A missing counter counts as 0, so the first failure stores and returns 1.
  int64_t count = store()->getInt(key).value_or(0) + 1;
  co_await store()->setInt(key, count);
  co_return count;
}

QCoro::Task<> SharedPrefsHelper::clearDurationFailCount(std::string path) {
  // Removing the key restarts the count, so the next increment returns 1 again.
  co_await store()->remove("duration_fail_count_" + path);
}

QCoro::Task<bool> SharedPrefsHelper::getIsRetry(std::string path) {
  // An absent flag reads as false, so clearIsRetry can simply remove the key.
  co_return store()->getBool("is_retry_" + path).value_or(false);
}

QCoro::Task<> SharedPrefsHelper::clearIsRetry(std::string path) { co_await store()->remove("is_retry_" + path); }
