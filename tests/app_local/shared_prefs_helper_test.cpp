/*
 * Runs the preferences helper against a real store file in a scratch folder and checks both what
 * its accessors hand back and which keys and texts end up in the store. prefs() and kv() reach the
 * same store, so a test can write through one and look through the other, or plant raw text that
 * the helper's own setters would not produce. reopen() builds everything again from the file,
 * which separates what was saved from what was only in memory. Tokens also depend on a key file in
 * the data folder, so some tests change that folder or key and leave the store alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <unistd.h>

#include "app_local/support/scratch_store.h"
#include "platform/protect/data_protector.h"

using nlohmann::ordered_json;
using testing_support::await;
using testing_support::LogCapture;

namespace {

// The birth date is fixed at 946684800 epoch seconds, midnight UTC on 1 January 2000, so that the
// patch test can tell an untouched date from a changed one.
OnResponseCurrentUser userWith(int64_t id, std::optional<std::string> username) {
  OnResponseCurrentUser r;
  r.user.id = id;
  r.user.username = std::move(username);
  r.user.email = "tester@example.org";
  r.user.dob = User::dobFromEpochSeconds(946684800);
  return r;
}

class SharedPrefsHelperTest : public testing_support::ScratchStore {};

}  // namespace

// Fills the store with many kinds of key, wipes it and compares the complete key list, so a key
// wrongly kept fails the test just as a key wrongly removed does.
TEST_F(SharedPrefsHelperTest, SignOutWipeKeepsExactlyTheSurvivors) {
  for (bool withInvite : {true, false}) {
    SCOPED_TRACE(withInvite ? "with invite code" : "without invite code");
    await(kv().setString("unrelated_key", "stay"));
    // The user has to be saved before saveUpload below: the record's key ends in the id of the
    // saved user, so request 7 and user 42 give "7_42".
    await(prefs().saveUser(userWith(42, "ada")));
    await(prefs().saveTokens("access-1", "refresh-1"));
    await(prefs().setFcmToken("fcm"));
    if (withInvite) await(prefs().setInviteCode("INV123"));
    await(prefs().setTaskEnabledForRequest("7"));
    await(prefs().setNdaSignedForRequest(true, "99"));
    await(prefs().setHasLongitudinalTooltip("1"));
    await(prefs().setMultiSessionDialogShown("2"));
    await(prefs().saveConceptTestDialogStatus());
    await(prefs().seCurrentRequestId("7"));
    await(prefs().isComingFromDeepLink(true));
    await(prefs().setTimeZone("Europe/Paris"));
    await(prefs().setSttStatus(SttStatus::completed));
    await(prefs().setHeadphoneState(HeadphoneState::connected));
    await(prefs().setOnboardingStep("2"));
    // Two types, one with a single digit and one with two, show that the wipe catches notification
    // keys whatever number follows the prefix.
    await(kv().setString("notification_3", "{}"));
    await(kv().setString("notification_12", "{}"));
    // These two setters are not awaited. The values are in memory at once, which is enough for the
    // wipe below to meet them.
    prefs().setPcDeviceUdid("udid");
    prefs().setPcDeviceUdidUserId("42");
    await(kv().setBool("VORLA_DASHBOARD", true));
    await(kv().setString("joined_company_response", "{}"));
    await(prefs().saveUpload("7", {{"path", "/tmp/a.mp4"}, {"uniqueId", "g/u/a.mp4"}}));
    await(prefs().setUploadState("g/u/a.mp4", UploadState::uploading));
    await(prefs().incrementDurationFailCount("/tmp/a.mp4"));
    await(kv().setString("SEGMENT_WINDOWS_ANONYMOUS_ID", "anon"));
    await(kv().setString("windows_game_path_7", "/games/x"));

    await(prefs().clearSharedPreferences());

    // The upload record outlives the user it is named after: USER_ID is wiped, while "7_42" stays
    // with its upload state and its fail count.
    std::vector<std::string> expected = {"unrelated_key",
                                         "7_42",
                                         "upload_state_g/u/a.mp4",
                                         "duration_fail_count_/tmp/a.mp4",
                                         "SEGMENT_WINDOWS_ANONYMOUS_ID",
                                         "windows_game_path_7"};
    if (withInvite) expected.push_back("invite_code");
    auto keys = kv().keys();
    // Vectors compare element by element and keys() follows the order of writing, so both sides
    // are sorted to compare only which keys exist.
    std::sort(keys.begin(), keys.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    if (withInvite) {
      EXPECT_EQ(await(prefs().getInviteCode()), "INV123");
    }
    // The wipe is on disk, not only in memory.
    reopen();
    auto reopenedKeys = kv().keys();
    std::sort(reopenedKeys.begin(), reopenedKeys.end());
    EXPECT_EQ(reopenedKeys, expected);
    // Empties the store for the next round. An invite code left over from the first round would
    // survive the second wipe too, and the round without one would fail.
    for (const auto& k : kv().keys()) await(kv().remove(k));
  }
}

// Follows the tokens through three demands: they read back unchanged, their text is not found in
// the file, and a stored value that was altered or never sealed does not come back as a token.
TEST_F(SharedPrefsHelperTest, TokensAreStoredProtectedAndReadBack) {
  const std::string access = "eyJhbGciOi.access-secret-value";
  const std::string refresh = "refresh-secret-value";
  const std::string device = "push-device-secret-value";
  await(prefs().saveTokens(access, refresh));
  await(prefs().setFcmToken(device));
  EXPECT_EQ(await(prefs().getAuthToken()), access);
  EXPECT_EQ(prefs().getAuthTokenSync(), access);
  EXPECT_EQ(await(prefs().getRefreshToken()), refresh);
  EXPECT_EQ(prefs().getFcmToken(), device);

  // The saves above were awaited, so this is the finished file and not an earlier generation of
  // it.
  const std::string file = testing_support::readFile(kv().path());
  // Searches for the tail of the access token only, so a token stored partly in clear would be
  // found as well.
  EXPECT_EQ(file.find("access-secret-value"), std::string::npos);
  EXPECT_EQ(file.find(refresh), std::string::npos);
  EXPECT_EQ(file.find(device), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((scratch() + "/data/vorla/protect.key").c_str(), &st), 0);
  // The mask drops the file type bits that stat reports along with the permissions; what remains
  // must be read and write for the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A fresh run reads the same session.
  reopen();
  EXPECT_EQ(await(prefs().getAuthToken()), access);

  // Tampering with the sealed value makes it read as absent, never as garbage.
  std::string sealed = *kv().getString("JWT_TOKEN_V2");
  // Picking B when the character is already A guarantees a real change: Q becomes A, A becomes B.
  // A fixed replacement could leave the value as it was and the next check would fail for no
  // reason.
  sealed[12] = sealed[12] == 'A' ? 'B' : 'A';  // a sealed byte, not base64 padding
  await(kv().setString("JWT_TOKEN_V2", sealed));
  EXPECT_EQ(await(prefs().getAuthToken()), std::nullopt);
  // Text that was never sealed is not passed through as if it were an old unprotected token; it
  // reads as absent too.
  await(kv().setString("JWT_TOKEN_V2", "plain-text-token"));
  EXPECT_EQ(prefs().getAuthTokenSync(), std::nullopt);
}

// The invite code is stored unsealed and serves as the control: it must come through the copy,
// while the token sealed with the first folder's key must not.
TEST_F(SharedPrefsHelperTest, StoreCopiedToAnotherUsersKeyReadsTokensAsAbsent) {
  await(prefs().setAuthToken("token-of-user-a"));
  await(prefs().setInviteCode("INV"));
  const std::string copied = testing_support::readFile(kv().path());

  // Another account: its own data folder, its own key, the same store file content.
  const std::string other = scratch() + "/other";
  // The new data folder has to be set before reopen(), which builds the store and looks for the
  // key there.
  useDataHome(other);
  // The folder is made first because a save into a missing folder fails.
  QDir().mkpath(QString::fromStdString(other + "/vorla"));
  local::KeyValueStore::writeAtomic(other + "/vorla/shared_prefs.json", copied);
  reopen();
  EXPECT_EQ(await(prefs().getInviteCode()), "INV");  // the copy is really read
  EXPECT_EQ(await(prefs().getAuthToken()), std::nullopt);
}

// Once disconnected is stored, a later connected is ignored until none has been written in
// between.
TEST_F(SharedPrefsHelperTest, HeadphoneStateIsStickyAndEnumsReadByExactName) {
  struct Step {
    HeadphoneState write;
    HeadphoneState expect;
  } steps[] = {
      {HeadphoneState::connected, HeadphoneState::connected},
      {HeadphoneState::disconnected, HeadphoneState::disconnected},
      {HeadphoneState::connected, HeadphoneState::disconnected},  // ignored
      {HeadphoneState::none, HeadphoneState::none},
      {HeadphoneState::connected, HeadphoneState::connected},
  };
  // The steps share one store, so each write meets the state the previous one left. The third
  // write finds disconnected and changes nothing; the fifth succeeds because the fourth stored
  // none. Reordering the table changes what it proves.
  for (const auto& s : steps) {
    await(prefs().setHeadphoneState(s.write));
    EXPECT_EQ(await(prefs().getHeadphoneState()), s.expect);
  }

  struct Read {
    const char* stored;
    SttStatus expect;
  } reads[] = {{"inProgress", SttStatus::inProgress},
               {"completed", SttStatus::completed},
               {"inprogress", SttStatus::none},
               {"", SttStatus::none}};
  for (const auto& r : reads) {
    // Goes around the setter, which takes an enum value and so could not store a misspelt name.
    await(kv().setString("stt_status_key", r.stored));
    EXPECT_EQ(await(prefs().getSttStatus()), r.expect) << r.stored;
  }
  await(kv().remove("stt_status_key"));
  EXPECT_EQ(await(prefs().getSttStatus()), SttStatus::none);
  // The steps above left connected in the store. One capital letter is enough to make the name
  // unknown, and an unknown name reads as none.
  await(kv().setString("headphone_state_key", "Connected"));
  EXPECT_EQ(await(prefs().getHeadphoneState()), HeadphoneState::none);
}

// A setter given no value still writes its key, so the getters return empty text here and not
// nullopt. Callers have to treat the two alike if they mean "not set".
TEST_F(SharedPrefsHelperTest, AbsentValuesAreWrittenAsEmptyText) {
  await(prefs().setTimeZone(std::nullopt));
  await(prefs().setOnboardingStep(std::nullopt));
  await(prefs().seCurrentRequestId(std::nullopt));
  EXPECT_EQ(await(prefs().getTimeZone()), "");
  EXPECT_EQ(await(prefs().getOnboardingStep()), "");
  EXPECT_EQ(kv().getString("current_request_id_key"), "");
}

TEST_F(SharedPrefsHelperTest, UserRecordRoundTripAndPatch) {
  EXPECT_EQ(await(prefs().getUserId()), std::nullopt);
  await(prefs().saveUser(userWith(42, "ada")));
  EXPECT_EQ(await(prefs().getUserId()), "42");
  // The id is kept twice: as text under USER_ID and as a number inside the user record.
  EXPECT_EQ(kv().getString("USER_ID"), "42");
  auto stored = ordered_json::parse(*kv().getString("USER_DETAILS_P"));
  ASSERT_TRUE(stored.contains("user"));
  EXPECT_EQ(stored["user"]["id"], 42);

  // An argument of nullopt leaves that field alone. This call patches only the name and the one
  // below only the birth date, so each shows that the other field is kept.
  await(prefs().updateUser(std::nullopt, "grace"));
  auto user = await(prefs().getUser());
  ASSERT_TRUE(user);
  EXPECT_EQ(user->username, "grace");
  EXPECT_EQ(User::dobToEpochSeconds(user->dob), 946684800);  // untouched

  await(prefs().updateUser(1000000000, std::nullopt));
  EXPECT_EQ(User::dobToEpochSeconds(prefs().getUserSync()->dob), 1000000000);
  EXPECT_EQ(prefs().getUserSync()->username, "grace");
}

// Neither reader throws on a bad record, but they differ on empty text: the awaited one returns
// before decoding, the synchronous one tries to decode it and logs the failure.
TEST_F(SharedPrefsHelperTest, UnreadableUserRecordsReadAsAbsentWithALog) {
  {
    // Each block has its own capture, so a line logged in one block cannot satisfy the check in
    // the next.
    LogCapture log;
    await(kv().setString("USER_DETAILS_P", ""));
    EXPECT_EQ(await(prefs().getUser()), std::nullopt);
    EXPECT_FALSE(log.contains("Failed to decode user"));  // empty text: absent, quietly
    EXPECT_EQ(prefs().getUserSync(), std::nullopt);
    EXPECT_TRUE(log.contains("❌ Failed to decode user: "));  // the sync reader tries to decode
  }
  {
    LogCapture log;
    // This parses as JSON but the id has the wrong kind. The user as a whole is then absent; no
    // user with a default id is made up.
    await(kv().setString("USER_DETAILS_P", R"({"user": {"id": "not a number"}})"));
    EXPECT_EQ(await(prefs().getUser()), std::nullopt);
    EXPECT_EQ(await(prefs().getUserId()), std::nullopt);
    EXPECT_TRUE(log.contains("❌ Failed to decode user: "));
  }
  {
    LogCapture log;
    const std::string broken = R"({"user": 5})";
    await(kv().setString("USER_DETAILS_P", broken));
    // A failed patch is logged and does not throw, since await would pass the exception on. The
    // stored text must stay exactly as it was.
    await(prefs().updateUser(1, "x"));
    EXPECT_TRUE(log.contains("❌ Failed to update user: "));
    EXPECT_EQ(kv().getString("USER_DETAILS_P"), broken);
  }
  await(kv().remove("USER_DETAILS_P"));
  await(prefs().updateUser(1, "x"));  // no record: nothing to patch
  EXPECT_FALSE(kv().contains("USER_DETAILS_P"));
}

TEST_F(SharedPrefsHelperTest, JoinedStudioResponseReadsOnlyObjects) {
  EXPECT_EQ(await(prefs().getJoinedStudioResponse()), std::nullopt);
  PlaytestAssignResponse response;
  response.message = "joined";
  response.success = true;
  prefs().saveJoinedStudioResponse(response);  // not awaited: memory first
  auto back = await(prefs().getJoinedStudioResponse());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message, "joined");

  LogCapture log;
  // A list parses, so it gets as far as the check for an object and reads as absent with a log
  // line. The broken text below fails in the parser, and that exception reaches the caller.
  await(kv().setString("joined_company_response", "[1,2]"));
  EXPECT_EQ(await(prefs().getJoinedStudioResponse()), std::nullopt);
  EXPECT_TRUE(log.contains("Decoded JSON is not a Map: [1,2]"));
  await(kv().setString("joined_company_response", "{not json"));
  EXPECT_THROW(await(prefs().getJoinedStudioResponse()), std::exception);
}

TEST_F(SharedPrefsHelperTest, SynchronousAccessorsUseTheStoreOpenedByInit) {
  prefs().setPcDeviceUdid("device-1");
  prefs().setPcDeviceUdidUserId("42");
  await(prefs().setFcmToken("fcm-1"));
  EXPECT_EQ(prefs().getPcDeviceUdid(), "device-1");
  EXPECT_EQ(prefs().getPcDeviceUdidUserId(), "42");
  EXPECT_EQ(prefs().getFcmToken(), "fcm-1");
  // The device values were set without awaiting a save, so persist() is awaited before reopen()
  // reads the file.
  await(kv().persist());
  reopen();
  EXPECT_EQ(prefs().getPcDeviceUdid(), "device-1");
  // The synchronous accessors need the store readied first.
  SharedPrefsHelper unready(std::make_shared<local::KeyValueStore>(scratch() + "/other.json"));
  // The exception shows a mistake in call order, which an absent value would pass off as a token
  // that was never stored.
  EXPECT_THROW(unready.getFcmToken(), std::logic_error);
}

TEST_F(SharedPrefsHelperTest, NotificationsAreKeptPerTypeAndWipedByPrefix) {
  NotificationData n;
  n.customData.type = 3;
  // The id plays no part in the key: type 3 gives "notification_3" whatever the id is.
  n.customData.id = 812;
  n.body = "survey_submitted";
  n.title = "Thanks";
  await(prefs().saveNotification(n, 3));
  EXPECT_TRUE(kv().contains("notification_3"));
  EXPECT_EQ(await(prefs().getNotification(3)), n);
  EXPECT_EQ(await(prefs().getNotification(4)), std::nullopt);

  // A damaged stored notification fails the read; the caller decides what to do.
  await(kv().setString("notification_4", "[]"));
  EXPECT_THROW(await(prefs().getNotification(4)), std::exception);
  await(kv().setString("notification_4", "{oops"));
  EXPECT_THROW(await(prefs().getNotification(4)), std::exception);

  await(prefs().removeNotification(3));
  EXPECT_FALSE(kv().contains("notification_3"));
  // "notification_4" still holds the damaged text at this point, so the wipe has to work from the
  // key's name and not from a value it can read.
  await(prefs().clearSensitiveData());
  EXPECT_FALSE(kv().contains("notification_4"));
}

// A key or a data folder that another account could read or have planted is never used: sealing
// fails with the reason, a stored token reads as absent, and storing one fails loudly instead of
// keeping it unprotected.
TEST_F(SharedPrefsHelperTest, AKeyOrFolderOthersCouldReachIsRefusedWithItsReason) {
  // Sealing one token first creates the key file and leaves a value that must be readable again
  // after every mend.
  await(prefs().setAuthToken("token-sealed-before"));
  const std::string dataHome = scratch() + "/data";
  const std::string key = dataHome + "/vorla/protect.key";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> mend;
    const char* reason;
  };
  // The copy holds the right key bytes, so in the link case the refusal comes from the link and
  // not from a wrong key.
  const std::string keyCopy = key + ".good";
  ASSERT_TRUE(QFile::copy(QString::fromStdString(key), QString::fromStdString(keyCopy)));
  const std::string movedFolder = dataHome + "/vorla.real";
  std::vector<Case> cases = {
      {"key readable by others", [&] { ::chmod(key.c_str(), 0644); }, [&] { ::chmod(key.c_str(), 0600); },
       "protect.key is readable by others"},
      {"key replaced by a link",
       [&] {
         ::unlink(key.c_str());
         ASSERT_EQ(::symlink(keyCopy.c_str(), key.c_str()), 0);
       },
       [&] {
         ::unlink(key.c_str());
         // QFile::copy does not overwrite, so the link has to be unlinked first. The mode is then
         // set explicitly, because a key readable by others would be refused again.
         ASSERT_TRUE(QFile::copy(QString::fromStdString(keyCopy), QString::fromStdString(key)));
         ::chmod(key.c_str(), 0600);
       },
       "open "},
      {"data folder replaced by a link",
       [&] {
         // After the rename and the link, every path below the folder still leads to the same
         // intact files; only the folder itself has become a link.
         ASSERT_EQ(::rename((dataHome + "/vorla").c_str(), movedFolder.c_str()), 0);
         ASSERT_EQ(::symlink(movedFolder.c_str(), (dataHome + "/vorla").c_str()), 0);
       },
       [&] {
         ::unlink((dataHome + "/vorla").c_str());
         // Unlinking removed the link alone, which frees the name for the real folder to move
         // back.
         ASSERT_EQ(::rename(movedFolder.c_str(), (dataHome + "/vorla").c_str()), 0);
       },
       "vorla is not a folder"},
  };
  // Giving a file to another user takes root, so this case joins the list only when the tests run
  // as root.
  if (::geteuid() == 0)
    cases.push_back({"key of another user", [&] { ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0); },
                     [&] { ASSERT_EQ(::chown(key.c_str(), 0, 0), 0); }, "protect.key belongs to another user"});
  // Each case is mended before the next one spoils something, so the reasons cannot mix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    std::string why;
    EXPECT_EQ(protect::DataProtector::forCurrentUser().protect("x", &why), std::nullopt);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(await(prefs().getAuthToken()), std::nullopt);
    // A try block takes the place of EXPECT_THROW because the message matters too: the caller must
    // get the same reason the protector gave. ADD_FAILURE does not leave the test, so the mending
    // below still runs.
    try {
      await(prefs().setAuthToken("token-while-spoiled"));
      ADD_FAILURE() << "a token was stored without its protection";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    c.mend();
    // The old token coming back shows two things: the refused write did not replace the stored
    // value, and the key was not exchanged for a new one in the meantime.
    EXPECT_EQ(await(prefs().getAuthToken()), "token-sealed-before");
  }
}
