/*
 * Checks how recordings left behind by a crash are turned into stored uploads, and which session
 * folders are then swept away. Tests lay out session folders under a scratch root, script the
 * recorder's answers, run one or more steps of WindowsRecovery and compare the saved upload
 * entries, the log and the files on disk. The steps are recovery through the recorder, adoption of
 * chunks still lying in an "upload_queue", and the sweep of sessions with nothing pending. File
 * times, the clock and "now" are fixed, so ids and start times can be compared as exact texts and
 * numbers.
 */
#include "app/main/windows_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/utils/clock.h"
#include "app_local/support/scratch_store.h"
#include "app_recovery/support/recorder_fake.h"

namespace fs = std::filesystem;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using nlohmann::ordered_json;
using testing_support::await;
using testing_support::LogCapture;

namespace {

// 2026-03-03 14:05:09 UTC (the tests run with TZ=UTC).
constexpr int64_t kMarch3At140509 = 1772546709;
// The fixed "now" of the recovery: 2026-01-02 03:04:05 UTC.
constexpr int64_t kNow = 1767323045;

// Gives each test its own recordings root, a signed-in user with id 42 and a scripted recorder.
// The user id matters: a session.meta that names another user keeps its chunks from being adopted.
class Recovery : public testing_support::ScratchStore {
 protected:
  void SetUp() override {
    // Has to run first, since scratch() and prefs() are used right below.
    ScratchStore::SetUp();
    root_ = scratch() + "/vorla_recordings";
    fs::create_directories(root_);
    OnResponseCurrentUser r;
    r.user.id = 42;
    r.user.username = "kira";
    await(prefs().saveUser(r));
  }

  // Each call builds a new object. A test that needs what an earlier step collected, such as
  // linkedSessionFolders(), must keep one object in a variable.
  main::WindowsRecovery recovery() {
    main::WindowsRecovery::Options o;
    o.recordingsDir = root_;
    o.recorder = recorder_.channel();
    o.prefs = &prefs();
    o.clock = &clock_;
    o.now = [] { return QDateTime::fromSecsSinceEpoch(kNow); };
    return main::WindowsRecovery(o);
  }

  // A session folder with "active", "upload_queue" and the given session.meta (none when empty).
  std::string session(const std::string& name, const std::string& meta) {
    const std::string dir = root_ + "/" + name;
    fs::create_directories(dir + "/active");
    fs::create_directories(dir + "/upload_queue");
    if (!meta.empty()) write(dir + "/session.meta", meta);
    return dir;
  }
  static void write(const std::string& path, const std::string& bytes, int64_t mtime = 0) {
    std::ofstream(path, std::ios::binary) << bytes;
    // Zero leaves the file with its natural time. Otherwise the modification time is set in whole
    // seconds, because adoption derives the start time and the upload id from it.
    if (mtime) {
      struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
  // Every stored entry of the signed-in user, by path.
  std::map<std::string, ordered_json> stored() {
    std::map<std::string, ordered_json> out;
    const ordered_json all = await(prefs().getAllUploadDataForUser());
    // The store groups entries in one list per request id; this flattens them into one map, so a
    // path stored twice counts once in size().
    for (const auto& [requestId, list] : all.items())
      for (const auto& e : list) out[e["path"].get<std::string>()] = e;
    return out;
  }

  std::string root_;
  ManualClock clock_;
  testing_support::RecorderFake recorder_;
};

EncodableValue chunk(EncodableMap fields) { return EncodableValue(std::move(fields)); }

}  // namespace

TEST_F(Recovery, RecoveredChunksAreStoredAndUnusableElementsSkipped) {
  const std::string dir = session("s1", R"({"responseId":"812","requestId":"7","userId":"42"})");
  const std::string a = dir + "/upload_queue/chunk_001.mp4";
  // The inner ".mp4" is left out of the upload id: "chunk_002.mp4.video.tmp.mp4" ends up there as
  // "chunk_002.video.tmp.mp4".
  const std::string b = dir + "/upload_queue/chunk_002.mp4.video.tmp.mp4";
  write(a, "aaaa");
  write(a + ".meta", R"({"durationMs":125000})");
  write(b, "bbbb");
  recorder_.answerWith("getVideoDuration", EncodableValue(int64_t{30000}));
  // Of the six elements four are skipped: one is no map, and the others have a zero responseId, an
  // empty requestId or an empty filePath. A bad element does not stop those after it. The last one
  // gives its responseId as the text "812", which is accepted like the number.
  recorder_.answerWith("initializeRecovery",
                       EncodableValue(EncodableList{
                           EncodableValue(int32_t{5}),  // not a map
                           chunk({{"filePath", a}, {"requestId", "7"}, {"responseId", int64_t{0}}}),
                           chunk({{"filePath", a}, {"requestId", ""}, {"responseId", int64_t{812}}}),
                           chunk({{"filePath", ""}, {"requestId", "7"}, {"responseId", int64_t{812}}}),
                           chunk({{"filePath", a},
                                  {"gameName", "Space Race"},
                                  {"username", "kira/x"},
                                  {"requestId", "7"},
                                  {"responseId", int64_t{812}}}),
                           chunk({{"filePath", b}, {"requestId", "7"}, {"responseId", "812"}}),
                       }));
  await(recovery().initializeWindowsRecovery());

  auto entries = stored();
  ASSERT_EQ(entries.size(), 2u);
  const ordered_json& first = entries[a];
  // The id is game/user/video-time-session-file. "Space Race" becomes "space_race", and the slash
  // in "kira/x" becomes an underscore, as it would otherwise add a path level. The time is kNow on
  // a 12-hour clock.
  EXPECT_EQ(first["uniqueId"], "space_race/kira_x/video-02-01-2026-03-04-05-AM-s1-chunk_001.mp4");
  EXPECT_EQ(first["duration"], "00:00:30");  // the recorder's measure of the file beats its sidecar
  EXPECT_EQ(first["startedAt"], kNow);
  EXPECT_EQ(first["responseId"], 812);
  EXPECT_EQ(first["requestId"], "7");
  EXPECT_EQ(first["progress"], "0%");
  EXPECT_FALSE(first.contains("recordStartAt"));
  // Missing names fall back to "unknown".
  EXPECT_EQ(entries[b]["uniqueId"], "unknown/unknown/video-02-01-2026-03-04-05-AM-s1-chunk_002.video.tmp.mp4");
  EXPECT_EQ(entries[b]["duration"], "00:00:30");
}

TEST_F(Recovery, WrongKindAbortsStepAndAdoptionTakesTheRest) {
  const std::string dir = session("s1", R"({"responseId":"812","requestId":"7","gameName":"G","username":"u"})");
  const std::string a = dir + "/upload_queue/chunk_001.mp4";
  const std::string b = dir + "/upload_queue/chunk_002.mp4";
  write(a, "aaaa", kMarch3At140509);
  write(b, "bbbb", kMarch3At140509);
  // A length of zero counts as unknown. With no sidecar beside the chunks either, the duration is
  // stored as "0".
  recorder_.answerWith("getVideoDuration", EncodableValue(int64_t{0}));
  // The second chunk's gameName is a number instead of text. Unlike an unusable element, this ends
  // the whole step with an error, but chunk a has been stored by then and stays stored.
  recorder_.answerWith(
      "initializeRecovery",
      EncodableValue(EncodableList{
          chunk({{"filePath", a}, {"requestId", "7"}, {"responseId", int64_t{812}}}),
          chunk({{"filePath", b}, {"gameName", int32_t{5}}, {"requestId", "7"}, {"responseId", int64_t{812}}}),
      }));
  LogCapture log;
  auto r = recovery();
  await(r.initializeWindowsRecovery());
  EXPECT_TRUE(log.contains("Windows crash recovery failed: "));
  ASSERT_EQ(stored().size(), 1u);

  await(r.adoptOrphanedWindowsChunks());
  auto entries = stored();
  ASSERT_EQ(entries.size(), 2u);  // a is not adopted a second time
  // Adoption writes recordStartAt and recovery through the recorder does not, so its absence shows
  // that the entry of the first step was left alone.
  EXPECT_FALSE(entries[a].contains("recordStartAt"));
  // With an unknown duration nothing is subtracted, so the start is the file's modification time.
  EXPECT_EQ(entries[b]["recordStartAt"], kMarch3At140509);
  EXPECT_EQ(entries[b]["duration"], "0");
}

TEST_F(Recovery, EmptyOrAbsentAnswerStoresNothing) {
  // Covers an answer that is null and one that is an empty list.
  for (EncodableValue answer : {EncodableValue(), EncodableValue(EncodableList{})}) {
    recorder_.answerWith("initializeRecovery", answer);
    await(recovery().initializeWindowsRecovery());
    EXPECT_TRUE(stored().empty());
  }
}

TEST_F(Recovery, AdoptionRules) {
  // One full session mixes adoptable files with ones to pass over; the sessions after it each
  // differ in their session.meta.
  const std::string good = session(
      "s-good", R"({"responseId":"812","requestId":"7","gameName":"Space Race","username":"kira","userId":"42"})");
  const std::string q = good + "/upload_queue/";
  write(q + "chunk_004.mp4", "video", kMarch3At140509);
  write(q + "chunk_004.mp4.meta", R"({"durationMs":600000})");
  write(q + "chunk_005.mp4", "", kMarch3At140509);                     // empty
  write(q + "notes.txt", "text", kMarch3At140509);                     // not a chunk
  write(q + "chunk_003.mp4.audio.tmp.m4a", "audio", kMarch3At140509);  // audio output of a recovery
  write(scratch() + "/private.mp4", "secret");
  fs::create_symlink(scratch() + "/private.mp4", q + "chunk_009.mp4");  // never followed

  // Without a requestId there is no request to store the chunk under.
  write(session("s-no-request", R"({"responseId":"1"})") + "/upload_queue/chunk_000.mp4", "x");
  // The whole text must be a number: "812abc" is not read as 812.
  write(session("s-bad-response", R"({"responseId":"812abc","requestId":"7"})") + "/upload_queue/chunk_000.mp4", "x");
  write(session("s-other-user", R"({"responseId":"5","requestId":"9","userId":"99"})") + "/upload_queue/chunk_000.mp4",
        "x");
  write(session("s-broken-meta", "{not json") + "/upload_queue/chunk_000.mp4", "x");
  // Ids written as JSON numbers are accepted, and a missing userId does not prevent adoption. The
  // user name here is a, backslash, b.
  write(session("s-nameless", R"({"responseId":6,"requestId":8,"gameName":"","username":"a\\b"})") +
            "/upload_queue/chunk_001.mp4",
        "x", kMarch3At140509);

  // Zero makes the recorder's measure unknown, so the sidecar's 600000 ms decides for chunk_004.
  recorder_.answerWith("getVideoDuration", EncodableValue(int64_t{0}));
  LogCapture log;
  await(recovery().adoptOrphanedWindowsChunks());

  auto entries = stored();
  // The three are chunk_004, the audio file of chunk_003 and the chunk of s-nameless.
  ASSERT_EQ(entries.size(), 3u) << log.all();
  const ordered_json& video = entries[q + "chunk_004.mp4"];
  // The time in the id is the file's modification time, 14:05:09, and not the computed start ten
  // minutes earlier, 13:55:09.
  EXPECT_EQ(video["uniqueId"], "space_race/kira/video-03-03-2026-02-05-09-PM-s-good-chunk_004.mp4");
  EXPECT_EQ(video["startedAt"], kMarch3At140509 - 600);
  EXPECT_EQ(video["recordStartAt"], kMarch3At140509 - 600);
  EXPECT_EQ(video["duration"], "00:10:00");
  EXPECT_EQ(video["responseId"], 812);
  EXPECT_EQ(entries[q + "chunk_003.mp4.audio.tmp.m4a"]["uniqueId"],
            "space_race/kira/video-03-03-2026-02-05-09-PM-s-good-chunk_003.audio.tmp.m4a");
  const ordered_json& nameless = entries[root_ + "/s-nameless/upload_queue/chunk_001.mp4"];
  // Adoption replaces an empty game name with "unknown_game", while recovery through the recorder
  // uses "unknown". The backslash becomes an underscore just as a slash does.
  EXPECT_EQ(nameless["uniqueId"], "unknown_game/a_b/video-03-03-2026-02-05-09-PM-s-nameless-chunk_001.mp4");
  // The request id is stored as text even when the meta holds a number, and the response id as a
  // number even when the meta holds text.
  EXPECT_EQ(nameless["requestId"], "8");
  EXPECT_EQ(nameless["responseId"], 6);
  EXPECT_TRUE(log.contains("Could not adopt chunks from " + root_ + "/s-broken-meta: "));
  // What was passed over stays on disk.
  EXPECT_TRUE(fs::exists(root_ + "/s-other-user/upload_queue/chunk_000.mp4"));
  EXPECT_TRUE(fs::exists(root_ + "/s-bad-response/upload_queue/chunk_000.mp4"));
}

// A session folder that is a link is never followed, and it is not passed over in silence: the
// log names it and the tester is told, as for a recordings folder that is a link.
TEST_F(Recovery, ASessionFolderThatIsALinkIsLoggedAndTheTesterTold) {
  const std::string meta = R"({"responseId":"812","requestId":"7","userId":"42"})";
  write(session("s-real", meta) + "/upload_queue/chunk_000.mp4", "x");
  const std::string outside = scratch() + "/outside";
  // The link's target is a complete session with valid meta and a chunk, so only its being a link
  // can keep it from being adopted.
  fs::create_directories(outside + "/upload_queue");
  write(outside + "/session.meta", meta);
  write(outside + "/upload_queue/chunk_000.mp4", "x");
  fs::create_directory_symlink(outside, root_ + "/s-linked");
  // This target does not exist. The link must be reported all the same, so the check has to look
  // at the link itself and not at what it points to.
  fs::create_directory_symlink(scratch() + "/gone", root_ + "/s-dangling");

  recorder_.answerWith("getVideoDuration", EncodableValue(int64_t{0}));
  LogCapture log;
  main::WindowsRecovery r = recovery();
  await(r.adoptOrphanedWindowsChunks());

  const auto entries = stored();
  ASSERT_EQ(entries.size(), 1u) << log.all();
  EXPECT_EQ(entries.begin()->first, root_ + "/s-real/upload_queue/chunk_000.mp4");
  for (const char* name : {"/s-dangling", "/s-linked"})
    EXPECT_TRUE(log.contains("Recording session folder " + root_ + name + " is a symbolic link")) << log.all();
  // The list is expected in name order, although s-linked was created first. The notice depends on
  // this, as it names only the first folder.
  EXPECT_EQ(r.linkedSessionFolders(), (std::vector<std::string>{root_ + "/s-dangling", root_ + "/s-linked"}));
  // The notice shows the folder's own name without the path. One folder and several have different
  // wordings, and an empty list gives an empty text, meaning there is nothing to tell.
  EXPECT_EQ(main::WindowsRecovery::linkedSessionsNotice(r.linkedSessionFolders()),
            "Vorla left 2 recording folders (\"s-dangling\" and others) alone because they are links, so nothing "
            "in them is uploaded.");
  EXPECT_EQ(main::WindowsRecovery::linkedSessionsNotice({root_ + "/s-linked"}),
            "Vorla left the recording folder \"s-linked\" alone because it is a link, so nothing in it is uploaded.");
  EXPECT_EQ(main::WindowsRecovery::linkedSessionsNotice({}), "");
  // What the link points at is left as it is, by the sweep as well.
  await(r.sweepWindowsRecordingDirs());
  EXPECT_TRUE(fs::exists(outside + "/upload_queue/chunk_000.mp4"));
}

// A power cut can leave "session.meta" empty (recordings made before it was written durably),
// or it may be unreadable: the chunks are adopted all the same when this account already
// holds uploads of the response the folder is named after, and otherwise stay on disk.
TEST_F(Recovery, ChunksOfASessionWithoutUsableMetaAreAdoptedForTheirKnownResponse) {
  // This earlier upload links response 812 to request 7. The folder name begins with the response
  // id, so "812_1734100000000_0" leads to this entry and from there to the request.
  await(
      prefs().saveUpload("7", ordered_json{{"path", root_ + "/812_1734100000000_0/upload_queue/chunk_000.mp4"},
                                           {"uniqueId", "space_race/kira/video-01-01-2026-01-00-00-AM-x-chunk_000.mp4"},
                                           {"responseId", 812},
                                           {"requestId", "7"}}));
  const std::string known = session("812_1734100000000_0", "");
  // session() writes no meta for an empty text, so the empty file is made here. The folder for 813
  // has no session.meta at all, which covers the other unusable form.
  write(known + "/session.meta", "");
  write(known + "/upload_queue/chunk_001.mp4", "video", kMarch3At140509);
  const std::string unknown = session("813_1734100000000_1", "");
  write(unknown + "/upload_queue/chunk_000.mp4", "video", kMarch3At140509);

  recorder_.answerWith("getVideoDuration", EncodableValue(int64_t{4000}));
  LogCapture log;
  await(recovery().adoptOrphanedWindowsChunks());

  auto entries = stored();
  // One entry is the upload saved above and the other is the adopted chunk.
  ASSERT_EQ(entries.size(), 2u) << log.all();
  const ordered_json& adopted = entries[known + "/upload_queue/chunk_001.mp4"];
  EXPECT_EQ(adopted["requestId"], "7");
  EXPECT_EQ(adopted["responseId"], 812);
  // "space_race" can only come from the uniqueId of the saved upload, since no usable meta names
  // the game.
  EXPECT_EQ(adopted["uniqueId"], "space_race/kira/video-03-03-2026-02-05-09-PM-812_1734100000000_0-chunk_001.mp4");
  EXPECT_EQ(adopted["duration"], "00:00:04");
  // No stored upload belongs to response 813, so its request cannot be found.
  EXPECT_TRUE(log.contains("Could not adopt chunks from " + unknown + ": "));
  EXPECT_TRUE(fs::exists(unknown + "/upload_queue/chunk_000.mp4"));
}

TEST_F(Recovery, ChunkDurationSources) {
  const std::string q = session("s", "") + "/upload_queue/";
  // Each case pairs a sidecar with a way the recorder behaves. The recorder's 42000 ms gives
  // "00:00:42"; if it fails, a sidecar of 125000 ms gives "00:02:05" (two minutes and five
  // seconds); if neither is usable, the result is the plain text "0". A sidecar with a zero or a
  // text value does no harm while the recorder answers.
  struct Case {
    const char* sidecar;  // nullptr: none
    enum { answers, fails, hangs } recorder;
    std::string expected;
    const char* logged;
  } cases[] = {
      // The media's own length wins over the sidecar's; the sidecar stands in when it is unknown.
      {R"({"durationMs":125000})", Case::answers, "00:00:42", nullptr},
      {R"({"durationMs":125000})", Case::fails, "00:02:05", "Native duration probe failed for "},
      {R"({"durationMs":0})", Case::answers, "00:00:42", nullptr},
      {R"({"durationMs":"125000"})", Case::answers, "00:00:42", nullptr},
      {"{broken", Case::fails, "0", "Duration sidecar unreadable for "},
      {nullptr, Case::fails, "0", "Native duration probe failed for "},
      {nullptr, Case::hangs, "0", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string path = q + "chunk_" + std::to_string(n++) + ".mp4";
    write(path, "x");
    if (c.sidecar) write(path + ".meta", c.sidecar);
    // A fresh recorder for each case hides the fixture's one, because a method set to hang cannot
    // be released again and held results would add up.
    testing_support::RecorderFake recorder;
    if (c.recorder == Case::answers) recorder.answerWith("getVideoDuration", EncodableValue(int64_t{42000}));
    if (c.recorder == Case::fails)
      recorder.answer("getVideoDuration",
                      [](const EncodableValue&, engine::MethodResult& r) { r.error("NATIVE_ERROR", "boom"); });
    if (c.recorder == Case::hangs) recorder.hang("getVideoDuration");
    main::WindowsRecovery::Options o;
    o.recorder = recorder.channel();
    o.prefs = &prefs();
    o.clock = &clock_;
    main::WindowsRecovery r(o);
    LogCapture log;
    // The task is kept and awaited only further down, so that the hanging case can move the clock
    // while the probe is still pending.
    auto task = r.resolveWindowsChunkDuration(path);
    if (c.recorder == Case::hangs) {
      // Let the call reach the recorder, then let the probe's time run out.
      QEventLoop loop;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (recorder.heldCount() == 1) loop.quit();
      });
      poll.start(1);
      // The call needs a running event loop to get through. Moving the clock before it is held
      // would not show that a call in progress is given up.
      loop.exec();
      // The manual clock passes the probe's limit without real waiting: 4999 ms and 1 ms make five
      // seconds.
      clock_.advance(std::chrono::milliseconds(4999));
      clock_.advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(await(std::move(task)), c.expected);
    // A null `logged` only means that the log is not checked for that case.
    if (c.logged) {
      EXPECT_TRUE(log.contains(std::string(c.logged) + path)) << log.all();
    }
  }
}

TEST_F(Recovery, SweepRemovesOnlySessionsWithoutPendingFiles) {
  // Empty "active" and "upload_queue" folders and a session.meta do not count as pending.
  session("empty", R"({"responseId":"1","requestId":"2"})");
  write(session("queued", "{}") + "/upload_queue/chunk_000.mp4", "x");
  fs::create_directories(root_ + "/bare");
  write(root_ + "/bare/session.meta", "{}");
  // A progress file on its own describes a chunk that is no longer there, so it does not keep the
  // session. In "live" the same kind of file lies beside its media file, and both stay.
  const std::string orphan = session("orphan-progress", "{}");
  write(orphan + "/active/chunk_003.mp4.progress", "{}");
  const std::string live = session("live", "{}");
  write(live + "/active/chunk_000.mp4.video.tmp.mp4", "x");
  write(live + "/active/chunk_000.mp4.progress", "{}");
  // The only entry in this queue is a link, which is not counted as a pending file. The session is
  // removed with the link in it, while the link's target has to survive.
  const std::string linked = session("linked", "{}");
  write(scratch() + "/keep.mp4", "mine");
  fs::create_symlink(scratch() + "/keep.mp4", linked + "/upload_queue/chunk_000.mp4");
  fs::create_directories(scratch() + "/outside");
  write(scratch() + "/outside/file", "mine");
  // A link directly under the recordings root: sweeping through it would delete files outside the
  // root.
  fs::create_directory_symlink(scratch() + "/outside", root_ + "/link-to-folder");

  LogCapture log;
  await(recovery().sweepWindowsRecordingDirs());

  EXPECT_FALSE(fs::exists(root_ + "/empty"));
  EXPECT_FALSE(fs::exists(root_ + "/bare"));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_TRUE(fs::exists(root_ + "/queued/upload_queue/chunk_000.mp4"));
  EXPECT_TRUE(fs::exists(live + "/active/chunk_000.mp4.progress"));
  // Links are removed or passed over, never followed.
  EXPECT_EQ(testing_support::readFile(scratch() + "/keep.mp4"), "mine");
  EXPECT_EQ(testing_support::readFile(scratch() + "/outside/file"), "mine");
  EXPECT_TRUE(log.contains("Swept empty recording session: " + root_ + "/empty"));
}

// A missing folder gives false instead of an error, and a file one level deeper is not counted, so
// an empty-looking folder may still hold nested files.
TEST_F(Recovery, DirHasFilesCountsOnlyDirectFiles) {
  const std::string dir = scratch() + "/d";
  EXPECT_FALSE(main::WindowsRecovery::dirHasFiles(dir));
  fs::create_directories(dir + "/sub");
  write(dir + "/sub/deep", "x");
  EXPECT_FALSE(main::WindowsRecovery::dirHasFiles(dir));
  write(dir + "/top", "x");
  EXPECT_TRUE(main::WindowsRecovery::dirHasFiles(dir));
}
