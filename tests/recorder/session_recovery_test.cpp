/*
 * Builds recording session folders as a killed recorder might leave them, runs initializeRecovery
 * over them and checks the chunks it returns, the files left on disk and the log. The plain tests
 * at the top cover what recovery rests on: the session.meta writer and reader, the response id
 * parser and the folder names. The fixture tests share a pattern: makeSession lays out the files,
 * one launch runs, and some launch again to show what a later start finds. Tests that need
 * readable media take its bytes from media_fixtures and skip when ffmpeg is absent.
 */
#include "windows/vorla_recorder/recorder/session_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/modules/module_loader.h"

#include "platform/process/fifo.h"
#include "recorder/support/media_fixtures.h"
#include "recorder/support/scratch_dir.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace fs = std::filesystem;
using namespace session_recovery;

namespace {

// The game name is the part that tests vary: the length cases pad it in front of "Space Game", and
// the recovery table then compares just those last ten characters.
const std::string kMeta = R"({"responseId":"812","requestId":"req-1","gameName":"Space Game","username":"ana"})";

// Every regular file and link under a folder, relative path -> content ("->target" for links).
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    // The link test comes first because is_regular_file() follows links: a link to a file would
    // otherwise be recorded with its target's content and look like a copy. Folders match neither
    // branch, so an empty folder leaves no trace in the map.
    if (e.is_symlink())
      out[rel] = "->" + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[rel] = readFile(e.path().string());
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so no test sees the folders of another.
// Members are destroyed in reverse order, so quiet_ goes while tmp_ is still alive.
class SessionRecoveryTest : public ::testing::Test {
 protected:
  std::string recordings() { return tmp_.recordingsDir(); }

  // A session folder with the given "session.meta" (none when nullopt) and files.
  std::string makeSession(const std::string& name, const std::optional<std::string>& meta,
                          const std::map<std::string, std::string>& files) {
    // The trailing slash matters: callers append "active/..." and "upload_queue/..." straight to
    // the returned path.
    const std::string dir = recordings() + name + "/";
    // "active" is made even when no file goes into it, while "upload_queue" exists beforehand only
    // if a key in files names it.
    fs::create_directories(dir + "active");
    if (meta) writeFile(dir + "session.meta", *meta);
    for (const auto& [rel, content] : files) {
      // Creating the parents lets a key go deeper than one level.
      // "upload_queue/chunk_000.mp4/occupied" makes a folder under the chunk's own name, which is
      // how one test blocks a move.
      fs::create_directories(fs::path(dir + rel).parent_path());
      writeFile(dir + rel, content);
    }
    return dir;
  }

  ScratchTmpDir tmp_;
  StderrCapture quiet_;
};

}  // namespace

TEST(SessionMeta, WriterOutputAndReaderRoundTrip) {
  ScratchTmpDir tmp;
  RecordingParams p;
  p.responseId = "812";
  p.reqId = "r\"1";
  p.gameName = "Quake \"III\" C:\\games\tnew\nline\x01";
  p.userName = "ana";
  p.userId = "u-7";
  // Set so that the test can show it stays out of the file: the expected text has five keys and
  // none of them carries the token.
  p.token = "secret-token";
  writeSessionMeta(Utf8ToWide(tmp.root() + "/"), p);
  const std::string text = readFile(tmp.root() + "/session.meta");
  EXPECT_EQ(text, R"({"responseId":"812","requestId":"r\"1","gameName":"Quake \"III\" C:\\games\tnew\nline\u0001",)"
                  R"("username":"ana","userId":"u-7"})");
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(jsonGetString(text, "gameName"), p.gameName);
  EXPECT_EQ(jsonGetString(text, "requestId"), p.reqId);
  EXPECT_EQ(jsonGetString(text, "userId"), "u-7");

  struct stat st {};
  ASSERT_EQ(stat((tmp.root() + "/session.meta").c_str(), &st), 0);
  // Read and write for the owner alone, as the file names the user. The mask drops the file-type
  // bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A name that contains the text of another key does not fool the reader.
  p.gameName = "x\",\"username\":\"mallory";
  // The quotes inside the name are escaped, so the file holds username\":\"mallory with a
  // backslash where a real key has its closing quote. A search for the properly quoted key passes
  // over it and reaches the real one, which gives "ana".
  writeSessionMeta(Utf8ToWide(tmp.root() + "/"), p);
  const std::string spoof = readFile(tmp.root() + "/session.meta");
  EXPECT_EQ(jsonGetString(spoof, "username"), "ana");
  EXPECT_EQ(jsonGetString(spoof, "gameName"), p.gameName);
}

TEST(SessionMeta, ReaderTable) {
  struct Case {
    std::string text, key, value;
  } cases[] = {
      {R"({"a":"1","b":"2"})", "b", "2"}, {R"({"a":"1"})", "b", ""},  // absent
      {R"({"a":"unterminated)", "a", ""},                             // no closing quote
      {R"({"a":"x\qy"})", "a", "x\\qy"},                              // an unknown pair stays as it stands
      {R"({"a": "spaced"})", "a", ""},                                // only the writer's own form is read
      {R"({"a":"\u00e9"})", "a", "\xe9"}, {R"({"a":"\\"})", "a", "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonGetString(c.text, c.key), c.value) << c.text;
}

// Reading stops at the first character that is no digit, so "812abc" gives 812. Text without a
// number gives 0, and so does one that overflows: 99999999999999999999 is not clamped to
// INT64_MAX, while INT64_MAX itself still passes. A result of 0 therefore does not say which of
// these happened.
TEST(SessionMeta, ResponseIdAsInteger) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"812", 812},
               {"812abc", 812},
               {"abc", 0},
               {"", 0},
               {"99999999999999999999", 0},
               {" 42", 42},
               {"-5", -5},
               {"9223372036854775807", INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(responseIdToInt64(c.text), c.value) << c.text;
}

TEST(SessionFolders, NamesAndLayout) {
  ScratchTmpDir tmp;
  EXPECT_EQ(sanitizeResponseId("a/b..c"), "a_b__c");
  EXPECT_EQ(sanitizeResponseId("R-1_z"), "R-1_z");
  EXPECT_EQ(sanitizeResponseId("\xc3\xa4"), "__");  // one '_' per byte
  // Dots and slashes are both replaced, so an id cannot climb out of the recordings folder: five
  // characters in, five underscores out.
  EXPECT_EQ(sanitizeResponseId("../.."), "_____");

  const SessionDirs a = createSessionDirs("812");
  const SessionDirs b = createSessionDirs("812");
  const SessionDirs empty = createSessionDirs("");
  const std::string root = tmp.recordingsDir();
  // The groups are the response id, thirteen digits of time and a counter. With an empty id the
  // name is "_", the time, "_" and the counter. The optional underscore first takes the leading
  // one, but then no thirteen-digit group can follow, so the match backs off and group 1 ends up
  // empty.
  const std::regex form(root + R"((_?\d*)_(\d{13})_(\d+)/active/)");
  std::smatch ma, mb, me;
  const std::string pa = WideToUtf8(a.activeDir), pb = WideToUtf8(b.activeDir), pe = WideToUtf8(empty.activeDir);
  // These must stop the test on failure: a failed match leaves the groups empty, and std::stoull
  // below would throw on them.
  ASSERT_TRUE(std::regex_match(pa, ma, form)) << pa;
  ASSERT_TRUE(std::regex_match(pb, mb, form)) << pb;
  ASSERT_TRUE(std::regex_match(pe, me, form)) << pe;
  EXPECT_EQ(ma[1], "812");
  EXPECT_EQ(me[1], "");                                   // the folder name starts with "_"
  EXPECT_EQ(std::stoull(mb[3]), std::stoull(ma[3]) + 1);  // same millisecond or not, never the same folder
  EXPECT_NE(pa, pb);
  // Seven is the length of "active/", so what remains is the session folder that both subfolders
  // share.
  EXPECT_EQ(WideToUtf8(a.uploadQueueDir), pa.substr(0, pa.size() - 7) + "upload_queue/");
  for (const std::string& dir : {root, pa, WideToUtf8(a.uploadQueueDir)}) {
    struct stat st {};
    // lstat reports on the path itself, so a link to a folder would fail the S_ISDIR check instead
    // of passing as its target.
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

// Each row lays out one session, launches recovery twice and compares the result both times. Rows
// differ in the moment the recorder died: before the join, during it, while cleaning up after it,
// or with the chunk already queued.
TEST_F(SessionRecoveryTest, RecoveryTable) {
  if (!media_fixtures::available()) GTEST_SKIP() << "needs ffmpeg";
  const std::string& V = media_fixtures::video();
  const std::string& A = media_fixtures::audio();
  const std::string& C = media_fixtures::chunk();
  std::string meta4096 = kMeta;
  // The padding goes inside the game name, so the JSON stays well formed and length alone
  // separates the two cases: 4096 bytes are read, 4097 are not.
  meta4096.insert(meta4096.find("Space Game"), 4096 - kMeta.size(), 'x');
  ASSERT_EQ(meta4096.size(), 4096u);
  std::string meta4097 = meta4096;
  meta4097.insert(meta4097.find("Space Game"), "y");
  const std::string header28(28, 'h');  // not an MP4 header: not ours to judge
  // What an encoder killed right after it began its chunk leaves: its header, no fragment.
  const auto headerOf = [](const std::string& file) { return file.substr(0, file.find("moof") - 4); };

  using Files = std::map<std::string, std::string>;
  // These match what describeTree returns, so a row can say which streams a file must have without
  // fixing its bytes, which a join may change. "<media:va>" against "<media:v>" tells a joined
  // chunk from one with picture alone.
  const std::string both = "<media:va>", picture = "<media:v>", sound = "<media:a>", meta = "<meta>";
  struct Case {
    const char* name;
    std::optional<std::string> meta;
    // The content "C" is not readable media. Where session.meta is rejected it must stay in
    // "active" untouched; in the chunk_008 row, whose meta is good, the same byte ends up in
    // upload_queue/abandoned.
    Files before;
    // A chunk that was already in upload_queue is not returned: the chunk_013 row expects a joined
    // file on disk and an empty list. The sound of chunk_014 has no chunk left to join, so it gets
    // a new name and is returned.
    std::vector<std::string> returned;  // file names, in order
    // Compared as a whole map, so a leftover ".progress", ".writing" or temporary file fails the
    // row just as a missing chunk does.
    Files after;                        // whole session folder afterwards, session.meta aside
  } cases[] = {
      // The chunk's ".meta" holds its measured length, not the recording's estimate.
      {"chunk and its progress",
       kMeta,
       {{"active/chunk_001.mp4", C}, {"active/chunk_001.mp4.progress", "{\"durationMs\":5}"}},
       {"chunk_001.mp4"},
       {{"upload_queue/chunk_001.mp4", both}, {"upload_queue/chunk_001.mp4.meta", meta}}},
      {"meta of 4096 bytes is read",
       meta4096,
       {{"active/chunk_000.mp4", C}},
       {"chunk_000.mp4"},
       {{"upload_queue/chunk_000.mp4", both}, {"upload_queue/chunk_000.mp4.meta", meta}}},
      {"meta of 4097 bytes is skipped", meta4097, {{"active/chunk_000.mp4", "C"}}, {}, {{"active/chunk_000.mp4", "C"}}},
      {"missing requestId",
       R"({"responseId":"812","gameName":"g","username":"u"})",
       {{"active/chunk_000.mp4", "C"}},
       {},
       {{"active/chunk_000.mp4", "C"}}},
      {"empty responseId",
       R"({"responseId":"","requestId":"r","gameName":"g","username":"u"})",
       {{"active/chunk_000.mp4", "C"}},
       {},
       {{"active/chunk_000.mp4", "C"}}},
      {"zero-byte file goes with its progress",
       kMeta,
       {{"active/chunk_002.mp4", ""}, {"active/chunk_002.mp4.progress", "P"}},
       {},
       {}},
      // Killed mid-chunk: the encoders' outputs are joined into the chunk, as a stop would.
      {"picture and sound are joined",
       kMeta,
       {{"active/chunk_003.mp4.video.tmp.mp4", V},
        {"active/chunk_003.mp4.audio.tmp.m4a", A},
        {"active/chunk_003.mp4.progress", "P"}},
       {"chunk_003.mp4"},
       {{"upload_queue/chunk_003.mp4", both}, {"upload_queue/chunk_003.mp4.meta", meta}}},
      // Killed inside the remux: its output goes, the join is done again.
      {"partial remux beside its temporaries",
       kMeta,
       {{"active/chunk_004.mp4.remux.tmp.mp4", "PARTIAL"},
        {"active/chunk_004.mp4.video.tmp.mp4", V},
        {"active/chunk_004.mp4.audio.tmp.m4a", A},
        {"active/chunk_004.mp4.progress", "P"}},
       {"chunk_004.mp4"},
       {{"upload_queue/chunk_004.mp4", both}, {"upload_queue/chunk_004.mp4.meta", meta}}},
      // Killed between deleting the temporaries: the whole chunk wins over what is left of them.
      {"whole chunk beside a temporary",
       kMeta,
       {{"active/chunk_005.mp4", C}, {"active/chunk_005.mp4.audio.tmp.m4a", A}},
       {"chunk_005.mp4"},
       {{"upload_queue/chunk_005.mp4", both}, {"upload_queue/chunk_005.mp4.meta", meta}}},
      {"picture alone becomes the chunk",
       kMeta,
       {{"active/chunk_006.mp4.video.tmp.mp4", V}, {"active/chunk_006.mp4.progress", "P"}},
       {"chunk_006.mp4"},
       {{"upload_queue/chunk_006.mp4", picture}, {"upload_queue/chunk_006.mp4.meta", meta}}},
      // Remnants with no whole fragment are set aside, never queued.
      {"unreadable remnants are abandoned",
       kMeta,
       {{"active/chunk_007.mp4.video.tmp.mp4", header28}, {"active/chunk_007.mp4.audio.tmp.m4a", A}},
       {"chunk_007.mp4.audio.tmp.m4a"},
       {{"upload_queue/abandoned/chunk_007.mp4.video.tmp.mp4", header28},
        {"upload_queue/chunk_007.mp4.audio.tmp.m4a", sound},
        {"upload_queue/chunk_007.mp4.audio.tmp.m4a.meta", meta}}},
      {"header-only files of a chunk just begun are removed",
       kMeta,
       {{"active/chunk_015.mp4.video.tmp.mp4", headerOf(V)},
        {"active/chunk_015.mp4.audio.tmp.m4a", headerOf(A)},
        {"active/chunk_015.mp4.progress", "P"}},
       {},
       {}},
      {"unreadable chunk file is abandoned",
       kMeta,
       {{"active/chunk_008.mp4", "C"}},
       {},
       {{"upload_queue/abandoned/chunk_008.mp4", "C"}}},
      {"same name in upload_queue is replaced",
       kMeta,
       {{"active/chunk_009.mp4", C}, {"upload_queue/chunk_009.mp4", "OLD"}},
       {"chunk_009.mp4"},
       {{"upload_queue/chunk_009.mp4", both}, {"upload_queue/chunk_009.mp4.meta", meta}}},
      {"progress of nothing is removed", kMeta, {{"active/chunk_010.mp4.progress", "P"}}, {}, {}},
      // What a power cut left of a sidecar's write goes; the sidecar it was to replace stays.
      {"cut-short sidecar writes",
       kMeta,
       {{"active/chunk_011.mp4.progress.writing", ""},
        {"upload_queue/chunk_010.mp4", C},
        {"upload_queue/chunk_010.mp4.meta.writing", "{\"dura"}},
       {},
       {{"upload_queue/chunk_010.mp4", both}}},
      // A chunk whose sound could not be joined for want of room: the picture alone was made
      // the chunk, and its sound kept beside it.
      {"picture chunk beside its kept sound in active",
       kMeta,
       {{"active/chunk_012.mp4", V}, {"active/chunk_012.mp4.audio.tmp.m4a", A}},
       {"chunk_012.mp4"},
       {{"upload_queue/chunk_012.mp4", both}, {"upload_queue/chunk_012.mp4.meta", meta}}},
      // Already queued: joined in place, under the path its upload record names.
      {"kept sound joined into its queued chunk",
       kMeta,
       {{"upload_queue/chunk_013.mp4", V}, {"upload_queue/chunk_013.mp4.audio.m4a.pending", A}},
       {},
       {{"upload_queue/chunk_013.mp4", both}, {"upload_queue/chunk_013.mp4.meta", meta}}},
      {"kept sound of a chunk already uploaded goes on alone",
       kMeta,
       {{"upload_queue/chunk_014.mp4.audio.m4a.pending", A}},
       {"chunk_014.mp4.audio.tmp.m4a"},
       {{"upload_queue/chunk_014.mp4.audio.tmp.m4a", sound}, {"upload_queue/chunk_014.mp4.audio.tmp.m4a.meta", meta}}},
  };

  RecoveryOptions options;
  // The join needs ffmpeg, and this is the same folder that media_fixtures::available() looks in.
  options.encoder.ffmpegDir = "/usr/bin/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows all use one folder name, so what the last row left would otherwise be recovered
    // again with this one.
    fs::remove_all(recordings());
    const std::string dir = makeSession("812_1734100000000_0", c.meta, c.before);
    const auto chunks = initializeRecovery(options);
    std::vector<std::string> names;
    for (const auto& chunk : chunks) {
      const std::string path = WideToUtf8(chunk.filePath);
      // rfind with position 0 can match only at the very start, which makes it a prefix test.
      EXPECT_EQ(path.rfind(dir + "upload_queue/", 0), 0u) << path;
      names.push_back(fs::path(path).filename().string());
      EXPECT_EQ(chunk.responseId, "812");
      EXPECT_EQ(chunk.requestId, "req-1");
      EXPECT_EQ(chunk.username, "ana");
      // Ten is the length of "Space Game"; the 4096-byte row has about four thousand x in front of
      // it. On a shorter name the subtraction would wrap around and substr would throw.
      EXPECT_EQ(chunk.gameName.substr(chunk.gameName.size() - 10), "Space Game");
    }
    EXPECT_EQ(names, c.returned);
    auto after = media_fixtures::describeTree(dir);
    // Erasing a key that is not there does nothing, so the rows make no claim about whether
    // session.meta itself remains.
    after.erase("session.meta");
    EXPECT_EQ(after, c.after);
    // A second run finds nothing more to do.
    EXPECT_TRUE(initializeRecovery(options).empty());
    // An empty list alone would miss a second run that moves or rewrites files without returning
    // them, so the tree is compared too.
    auto again = media_fixtures::describeTree(dir);
    again.erase("session.meta");
    EXPECT_EQ(again, after);
  }
  EXPECT_NE(tmp_.logText().find("crash-recovery: abandoned unreadable "), std::string::npos);
}

// A "session.meta" that says nothing (never written, left empty by a power cut, unreadable)
// does not leave the chunks in "active": they are recovered under the response id that the
// folder is named after, and the application finds the request.
TEST_F(SessionRecoveryTest, SessionsWhoseMetaSaysNothingAreRecoveredByTheFolderName) {
  if (!media_fixtures::available()) GTEST_SKIP() << "needs ffmpeg";
  struct Case {
    const char* name;
    // The third value is built with an explicit length because it starts with a NUL byte; without
    // the 3 it would be cut to an empty string and repeat the second case.
    std::optional<std::string> meta;
  } cases[] = {{"no meta", std::nullopt}, {"empty meta", ""}, {"unreadable meta", std::string("\0\x7f{", 3)}};
  RecoveryOptions options;
  options.encoder.ffmpegDir = "/usr/bin/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(recordings());
    // The half-written "session.meta.writing" must be gone afterwards: only "session.meta" is
    // erased from the result before the maps are compared.
    const std::string dir = makeSession("812_1734100000000_3", c.meta,
                                        {{"active/chunk_000.mp4.video.tmp.mp4", media_fixtures::video()},
                                         {"active/chunk_000.mp4.audio.tmp.m4a", media_fixtures::audio()},
                                         {"session.meta.writing", "{\"respo"}});
    const auto chunks = initializeRecovery(options);
    // The lines below index chunks[0], so the test has to stop here if the list is empty.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(WideToUtf8(chunks[0].filePath), dir + "upload_queue/chunk_000.mp4");
    EXPECT_EQ(chunks[0].responseId, "812");
    // The folder name carries the response id but no request id, so this stays empty for the
    // caller to fill in.
    EXPECT_EQ(chunks[0].requestId, "");
    auto after = media_fixtures::describeTree(dir);
    after.erase("session.meta");
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"upload_queue/chunk_000.mp4", "<media:va>"},
                                                         {"upload_queue/chunk_000.mp4.meta", "<meta>"}}));
  }
}

TEST_F(SessionRecoveryTest, PictureAndSoundStayApartWhenTheyCannotBeJoined) {
  if (!media_fixtures::available()) GTEST_SKIP() << "needs ffmpeg";
  const std::string dir = makeSession("812_1_0", kMeta,
                                      {{"active/chunk_000.mp4.video.tmp.mp4", media_fixtures::video()},
                                       {"active/chunk_000.mp4.audio.tmp.m4a", media_fixtures::audio()}});
  RecoveryOptions options;
  // Nothing exists at this path, so the join cannot start, although both inputs are readable.
  options.encoder.ffmpegDir = tmp_.root() + "/no-ffmpeg-here/";
  std::vector<std::string> names;
  for (const auto& c : initializeRecovery(options)) names.push_back(fs::path(WideToUtf8(c.filePath)).filename());
  // The picture is expected first even though "audio" sorts before "video", so this is not plain
  // name order. Both files keep their temporary names because neither has become the chunk.
  EXPECT_EQ(names, (std::vector<std::string>{"chunk_000.mp4.video.tmp.mp4", "chunk_000.mp4.audio.tmp.m4a"}));
  EXPECT_NE(tmp_.logText().find("could not join"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir + "active"));
}

TEST_F(SessionRecoveryTest, PipeFoldersOfKilledRecordersAreSwept) {
  std::string err;
  // This object must stay in scope until the last check: holding the pipe open is what sets its
  // folder apart from the stale one.
  platform::Fifo live = platform::Fifo::create("vorla_video_1_1", &err);
  ASSERT_TRUE(live.valid());
  const std::string stale = tmp_.privateDir() + "vorla_pipes_dead01";
  fs::create_directories(stale);
  // mkfifo only creates the entry and opens nothing, so no process holds this pipe, as after a
  // recorder was killed.
  ASSERT_EQ(mkfifo((stale + "/vorla_video_9_9").c_str(), 0600), 0);
  initializeRecovery();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live.path()));  // still held by this process
}

// Three sessions lie side by side: one real with a planted link, one that is itself a link, and
// one locked. Only the first may yield a chunk, and the other two must not stop it from being
// recovered.
TEST_F(SessionRecoveryTest, PlantedLinksAndLockedSessionsAreLeftAlone) {
  if (!media_fixtures::available()) GTEST_SKIP() << "needs ffmpeg";
  const std::string victim = tmp_.root() + "/id_rsa";
  writeFile(victim, "PRIVATE KEY");
  // A link in "active" pointing at a private file.
  const std::string linked = makeSession("1_1_0", kMeta, {{"active/chunk_000.mp4", media_fixtures::chunk()}});
  ASSERT_EQ(symlink(victim.c_str(), (linked + "active/chunk_001.mp4").c_str()), 0);
  // A "session folder" that is a link to a folder elsewhere.
  const std::string elsewhere = tmp_.root() + "/elsewhere/";
  fs::create_directories(elsewhere + "active");
  writeFile(elsewhere + "session.meta", kMeta);
  writeFile(elsewhere + "active/chunk_000.mp4", "E");
  ASSERT_EQ(symlink(elsewhere.c_str(), (recordings() + "2_1_0").c_str()), 0);
  // A session still being recorded.
  const std::string live = makeSession("3_1_0", kMeta, {{"active/chunk_000.mp4", media_fixtures::chunk()}});
  // Taken before the launch and kept in a variable, since the lock stands for a recorder that is
  // still running.
  SessionLock lock = SessionLock::acquire(Utf8ToWide(live));
  ASSERT_TRUE(lock.locked());

  RecoveryOptions options;
  options.encoder.ffmpegDir = "/usr/bin/";
  // A short wait, because the lock is held by this very test and will not be released while
  // initializeRecovery runs.
  options.lockWait = std::chrono::milliseconds(100);
  auto chunks = initializeRecovery(options);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(WideToUtf8(chunks[0].filePath), linked + "upload_queue/chunk_000.mp4");
  // The link must still be a link to the same target: neither moved into the queue nor replaced by
  // a copy of the private file.
  EXPECT_EQ(fs::read_symlink(linked + "active/chunk_001.mp4"), victim);
  EXPECT_FALSE(fs::exists(linked + "upload_queue/chunk_001.mp4"));
  EXPECT_EQ(readFile(victim), "PRIVATE KEY");
  EXPECT_EQ(tree(elsewhere).count("active/chunk_000.mp4"), 1u);
  EXPECT_EQ(tree(live).count("active/chunk_000.mp4"), 1u);
  EXPECT_NE(tmp_.logText().find("is still being recorded — skipped"), std::string::npos);
  EXPECT_NE(tmp_.logText().find("crash-recovery: " + recordings() + "2_1_0 is a symbolic link — left alone"),
            std::string::npos)
      << tmp_.logText();

  // Once the recording lets go, the session is recovered.
  lock = SessionLock();
  chunks = initializeRecovery(options);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(WideToUtf8(chunks[0].filePath), live + "upload_queue/chunk_000.mp4");
}

TEST_F(SessionRecoveryTest, SessionsAndFilesComeInNameOrder) {
  if (!media_fixtures::available()) GTEST_SKIP() << "needs ffmpeg";
  // "b_1_1" is created before "a_1_0", so a result in order of creation would come out the other
  // way round.
  makeSession("b_1_1", kMeta,
              {{"active/chunk_001.mp4", media_fixtures::chunk()}, {"active/chunk_000.mp4", media_fixtures::chunk()}});
  makeSession("a_1_0", kMeta, {{"active/chunk_000.mp4", media_fixtures::chunk()}});
  std::vector<std::string> got;
  for (const auto& c : initializeRecovery()) got.push_back(fs::relative(WideToUtf8(c.filePath), recordings()).string());
  EXPECT_EQ(got, (std::vector<std::string>{"a_1_0/upload_queue/chunk_000.mp4", "b_1_1/upload_queue/chunk_000.mp4",
                                           "b_1_1/upload_queue/chunk_001.mp4"}));
}

TEST_F(SessionRecoveryTest, UnmovableFileStaysForTheNextLaunch) {
  if (!media_fixtures::available()) GTEST_SKIP() << "needs ffmpeg";
  // The target name is taken by a folder with a file in it, which a file cannot replace. In the
  // recovery table a plain file of the same name is simply overwritten.
  const std::string dir =
      makeSession("812_1_0", kMeta,
                  {{"active/chunk_000.mp4", media_fixtures::chunk()}, {"upload_queue/chunk_000.mp4/occupied", "x"}});
  EXPECT_TRUE(initializeRecovery().empty());
  EXPECT_TRUE(fs::exists(dir + "active/chunk_000.mp4"));
  EXPECT_NE(tmp_.logText().find("crash-recovery: MoveFileEx failed err="), std::string::npos);
  EXPECT_NE(tmp_.logText().find(" — leaving file for next launch"), std::string::npos);

  // With the obstacle gone, the next launch moves the file that the first one left in "active".
  fs::remove_all(dir + "upload_queue/chunk_000.mp4");
  auto chunks = initializeRecovery();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_NE(tmp_.logText().find("crash-recovery: moved " + dir + "upload_queue/chunk_000.mp4"), std::string::npos);
}

TEST_F(SessionRecoveryTest, WithoutTheMediaModuleChunksStayUntilALaunchThatCanReadThem) {
  if (!media_fixtures::available()) GTEST_SKIP() << "needs ffmpeg";
  const std::string dir = makeSession("812_1_0", kMeta, {{"active/chunk_000.mp4", media_fixtures::chunk()}});
  const std::string noModules = tmp_.root() + "/no-modules";
  fs::create_directories(noModules);
  // Pointing the loader at an empty folder makes the media module impossible to find, so recovery
  // cannot tell a good chunk from a broken one.
  platform::modules::setModuleFolder(noModules);
  const auto none = initializeRecovery();
  // Put back right after the launch, as the last one below has to find the module again.
  platform::modules::setModuleFolder("");
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(fs::exists(dir + "active/chunk_000.mp4"));  // neither abandoned nor deleted
  EXPECT_NE(tmp_.logText().find("the media module is missing"), std::string::npos);

  ASSERT_EQ(initializeRecovery().size(), 1u);
}

TEST_F(SessionRecoveryTest, NoRecordingsGiveNothingAndLeaveNothing) {
  EXPECT_TRUE(initializeRecovery().empty());
  // fs::is_empty throws on a path that does not exist, so the recordings folder must be there and
  // hold nothing.
  EXPECT_TRUE(fs::is_empty(recordings()));
}
