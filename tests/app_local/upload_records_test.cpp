/*
 * Checks the upload records that the preferences helper keeps as JSON text, one per request and
 * user: request 7 of user 42 lives under "7_42" as an object whose member "7" lists the entries.
 * The saved user supplies the second half of the key, so most tests sign in first. They then drive
 * the helper's operations and read the raw record back, or plant damaged records to see which
 * calls throw, which log and which skip.
 */
#include <gtest/gtest.h>

#include "app_local/support/scratch_store.h"

using nlohmann::ordered_json;
using testing_support::await;
using testing_support::LogCapture;

namespace {

class UploadRecords : public testing_support::ScratchStore {
 protected:
  // Saving a user record is all that signing in means here; its id becomes the ending of the
  // record keys.
  void signIn(int64_t id) {
    OnResponseCurrentUser r;
    r.user.id = id;
    r.user.username = "ada";
    await(prefs().saveUser(r));
  }
  // Mixes kinds on purpose for the checks below: startedAt and responseId are numbers, while
  // requestId is text.
  static ordered_json entry(const std::string& path, const std::string& uniqueId = "g/u/x.mp4",
                            const std::string& duration = "00:10:00") {
    // A braced list of pairs that each begin with a string becomes a JSON object, and ordered_json
    // keeps the members in this order.
    return {{"path", path},    {"uniqueId", uniqueId}, {"duration", duration}, {"startedAt", 1700000000},
            {"responseId", 5}, {"requestId", "7"},     {"progress", "0%"}};
  }
  // The key must exist, since the optional is dereferenced unchecked; text that is not JSON
  // throws.
  ordered_json record(const std::string& key) { return ordered_json::parse(*kv().getString(key)); }
};

}  // namespace

TEST_F(UploadRecords, LockedOperationsOnOneRecordRunInCallOrder) {
  signIn(42);
  // Started without awaiting: each must see the previous one's result.
  auto a = prefs().saveUpload("7", entry("/r/a.mp4"));
  // The third call needs the entry the first one adds, and the fourth needs the one from the
  // second. An operation that read the record before its predecessor had written it would lose an
  // entry or find nothing to update.
  auto b = prefs().saveUpload("7", entry("/r/b.mp4"));
  auto c = prefs().updateProgress("7", "/r/a.mp4", "40%", "12.5");
  auto d = prefs().setQueueState("7", "/r/b.mp4", "uploading");
  await(std::move(a));
  await(std::move(b));
  await(std::move(c));
  await(std::move(d));
  auto list = record("7_42")["7"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["path"], "/r/a.mp4");
  EXPECT_EQ(list[0]["progress"], "40%");
  EXPECT_EQ(list[0]["speed"], "12.5");
  // Neither entry() nor the call passes this member; updateProgress adds it.
  EXPECT_EQ(list[0]["isFromService"], true);
  EXPECT_EQ(list[1]["path"], "/r/b.mp4");
  EXPECT_EQ(list[1]["queueState"], "uploading");
  // A lock is dropped once its last operation has ended, so the count returns to zero and does not
  // grow with the number of records used.
  EXPECT_EQ(prefs().activeRecordLocks(), 0u);
}

TEST_F(UploadRecords, AFailureInsideTheLockReachesOnlyItsCaller) {
  signIn(42);
  await(kv().setString("7_42", R"({"7": [5]})"));  // an entry that is not an object
  // Updating has to look into the entries and fails on the 5. The save queued behind it only
  // appends, so it succeeds and leaves two elements: the 5 and the new entry.
  auto failing = prefs().updateProgress("7", "/r/a.mp4", "1%", "0.0");
  auto next = prefs().saveUpload("7", entry("/r/a.mp4"));
  EXPECT_THROW(await(std::move(failing)), std::exception);
  EXPECT_NO_THROW(await(std::move(next)));
  EXPECT_EQ(record("7_42")["7"].size(), 2u);

  await(kv().setString("8_42", "[1,2]"));  // a record that is not an object
  EXPECT_THROW(await(prefs().saveUpload("8", entry("/r/c.mp4"))), std::exception);
  EXPECT_THROW(await(prefs().getAllUploads("8")), std::exception);
  // The operations that threw must have given up their locks as well.
  EXPECT_EQ(prefs().activeRecordLocks(), 0u);
}

TEST_F(UploadRecords, EntryLifecycleFromSaveToRemoval) {
  signIn(42);
  await(prefs().saveUpload("7", entry("/r/a.mp4")));
  await(prefs().saveUpload("7", entry("/r/a.mp4")));  // no de-duplication
  EXPECT_EQ(record("7_42")["7"].size(), 2u);
  // One call removes both entries with this path, and the emptied member "7" goes with them,
  // leaving "{}".
  await(prefs().removeUpload("7", "/r/a.mp4"));
  EXPECT_EQ(kv().getString("7_42"), "{}");
  // The request id is taken from the key "7_42", so request 7 is still listed, with no entries.
  EXPECT_EQ(await(prefs().getAllUploadDataForUser()), (ordered_json{{"7", ordered_json::array()}}));

  await(prefs().saveUpload("9", entry("/r/b.mp4")));
  // This removal gets no request id and searches the user's records for the path; the result tells
  // whether an entry was found.
  EXPECT_FALSE(await(prefs().removeEntryForPath("/r/unknown.mp4")));
  EXPECT_TRUE(await(prefs().removeEntryForPath("/r/b.mp4")));
  EXPECT_EQ(kv().getString("9_42"), R"({"9":[]})");  // the member stays, emptied

  // Operations on a record that does not exist change nothing.
  await(prefs().removeUpload("404", "/r/a.mp4"));
  await(prefs().updateProgress("404", "/r/a.mp4", "1%", "1.0"));
  EXPECT_FALSE(kv().contains("404_42"));
}

TEST_F(UploadRecords, InPlaceUpdatesKeepTheOtherMembersAndTheirKinds) {
  signIn(42);
  ordered_json e = entry("/r/a.mp4", "g/u/a.mp4", "0");
  e["recordStartAt"] = 1699999000;
  await(prefs().saveUpload("7", e));
  await(prefs().saveUpload("7", entry("/r/b.mp4", "g/u/b.mp4", "0")));
  // The duration is matched by uniqueId, while progress and speed are matched by path.
  await(prefs().updateUploadDuration("7", "g/u/a.mp4", "00:02:05"));
  await(prefs().updateProgress("7", "/r/a.mp4", "50%", "0.0"));
  await(prefs().resetSpeed("7", "/r/a.mp4"));
  auto list = record("7_42")["7"];
  EXPECT_EQ(list[0]["duration"], "00:02:05");
  EXPECT_EQ(list[0]["speed"], "0");
  EXPECT_EQ(list[0]["progress"], "50%");
  // Each update parses the record and writes it out again, and numbers must not turn into text on
  // the way.
  EXPECT_TRUE(list[0]["startedAt"].is_number_integer());
  EXPECT_EQ(list[0]["recordStartAt"], 1699999000);
  EXPECT_TRUE(list[0]["responseId"].is_number_integer());
  EXPECT_EQ(list[1], entry("/r/b.mp4", "g/u/b.mp4", "0"));  // untouched
}

// With no saved user a write still succeeds, under the literal ending "null", but the readers stop
// without a user and return an empty object or nothing.
TEST_F(UploadRecords, WithoutAUserWritesGoUnderNullAndReadsDoNotFindThem) {
  await(prefs().saveUpload("7", entry("/r/a.mp4")));
  EXPECT_TRUE(kv().contains("7_null"));
  EXPECT_EQ(await(prefs().getAllUploads("7")), ordered_json::object());
  EXPECT_EQ(await(prefs().getUniqueIdForPath("/r/a.mp4")), std::nullopt);
}

TEST_F(UploadRecords, ScansReadOnlyTheSignedInUsersRecords) {
  signIn(42);
  await(prefs().saveUpload("7", entry("/r/mine.mp4", "g/u/mine.mp4")));
  // Another user's record whose key contains "_42" without ending in it.
  await(kv().setString("7_420", R"({"7":[{"path":"/r/theirs.mp4","uniqueId":"t"}]})"));
  // These three keys do end in "_42" but hold no usable record: text that is not JSON, a boolean
  // and a list. The scan must pass over them and still return the good record.
  await(kv().setString("3_42", "not json"));
  await(kv().setBool("flag_42", true));
  await(kv().setString("x_42", "[1]"));

  LogCapture log;
  auto all = await(prefs().getAllUploadDataForUser());
  EXPECT_EQ(all.size(), 1u);
  EXPECT_EQ(all["7"][0]["path"], "/r/mine.mp4");
  EXPECT_TRUE(log.contains("❌ Failed to parse upload data for key: 3_42 — "));
  EXPECT_TRUE(log.contains("❌ Failed to parse upload data for key: x_42 — "));

  auto found = await(prefs().getUniqueIdForPath("/r/mine.mp4"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, entry("/r/mine.mp4", "g/u/mine.mp4"));  // the whole entry
  // Lookup and removal keep to the same user's records as the scan, so the other user's path is
  // neither found nor removed.
  EXPECT_EQ(await(prefs().getUniqueIdForPath("/r/theirs.mp4")), std::nullopt);
  EXPECT_FALSE(await(prefs().removeEntryForPath("/r/theirs.mp4")));
}

TEST_F(UploadRecords, PendingDurationSumsOnlyValidPositiveDurations) {
  signIn(42);
  EXPECT_EQ(await(prefs().getTotalPendingUploadDuration("7")), 0);
  await(prefs().saveUpload("7", entry("/r/a.mp4", "a", "00:10:00")));
  await(prefs().saveUpload("7", entry("/r/b.mp4", "b", "0")));
  await(prefs().saveUpload("7", entry("/r/c.mp4", "c", "00:05:30")));
  LogCapture log;
  // Ten minutes are 600 seconds and five and a half are 330, which makes 930; the "0" is not in
  // hours, minutes and seconds, so it is logged and adds nothing.
  EXPECT_EQ(await(prefs().getTotalPendingUploadDuration("7")), 930);
  EXPECT_TRUE(log.contains("Invalid duration format: 0"));
}

TEST_F(UploadRecords, SideKeys) {
  EXPECT_EQ(await(prefs().getUploadState("unknown")), UploadState::notStarted);
  await(prefs().setUploadState("g/u/a.mp4", UploadState::submitFailed));
  // The state is stored as a number, so renumbering the enum would change the meaning of stores
  // already written.
  EXPECT_EQ(kv().getInt("upload_state_g/u/a.mp4"), 4);
  EXPECT_EQ(await(prefs().getUploadState("g/u/a.mp4")), UploadState::submitFailed);
  await(prefs().clearUploadState("g/u/a.mp4"));
  EXPECT_EQ(await(prefs().getUploadState("g/u/a.mp4")), UploadState::notStarted);

  // The call returns the count after adding one, and clearing makes the next failure the first
  // again.
  EXPECT_EQ(await(prefs().incrementDurationFailCount("/r/a.mp4")), 1);
  EXPECT_EQ(await(prefs().incrementDurationFailCount("/r/a.mp4")), 2);
  await(prefs().clearDurationFailCount("/r/a.mp4"));
  EXPECT_EQ(await(prefs().incrementDurationFailCount("/r/a.mp4")), 1);

  EXPECT_FALSE(await(prefs().getIsRetry("/r/a.mp4")));
  // The flag is planted directly in the store; without it the getter reads false.
  await(kv().setBool("is_retry_/r/a.mp4", true));
  EXPECT_TRUE(await(prefs().getIsRetry("/r/a.mp4")));
  await(prefs().clearIsRetry("/r/a.mp4"));
  EXPECT_FALSE(await(prefs().getIsRetry("/r/a.mp4")));
}
