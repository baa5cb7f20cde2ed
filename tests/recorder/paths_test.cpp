/*
 * Checks the folder lookups, which create the folder they return, and the move of recordings out
 * of the temporary folder. Apart from the executable's folder, each test starts with a
 * ScratchTmpDir, because the lookups read TMPDIR and the XDG variables at call time. The returned
 * path is compared with one built by hand, and the entry on disk is then inspected for mode 0700.
 * An empty string means the folder was refused, and the error argument then names it.
 */
#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "recorder/support/scratch_dir.h"

namespace fs = std::filesystem;

TEST(PrivateTempDir, CreatedPrivateInsideTmpdir) {
  ScratchTmpDir tmp;
  const std::string dir = platform::privateTempDir();
  // The effective user id keeps users who share a temporary folder apart, and the trailing slash
  // lets callers append a name directly.
  EXPECT_EQ(dir, tmp.root() + "/vorla-" + std::to_string(geteuid()) + "/");
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::privateTempDir(), dir);  // stable on a second call
}

TEST(PrivateTempDir, RefusesWhatAnotherUserCouldHavePlanted) {
  ScratchTmpDir tmp;
  const std::string name = tmp.root() + "/vorla-" + std::to_string(geteuid());
  const std::string elsewhere = tmp.root() + "/elsewhere";
  fs::create_directory(elsewhere);

  struct Case {
    const char* what;
    std::function<void()> plant;
    bool accepted;
  } cases[] = {
      {"link to another folder", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), name.c_str()), 0); }, false},
      {"regular file", [&] { writeFile(name, "x"); }, false},
      {"folder of another owner",
       [&] {
         mkdir(name.c_str(), 0700);
         if (chown(name.c_str(), geteuid() + 4242, getegid()) != 0) GTEST_SKIP() << "chown needs root";
       },
       false},
      {"own folder that is too open is tightened",
       [&] {
         mkdir(name.c_str(), 0777);
         // mkdir's mode is reduced by the umask, for example 0777 to 0755 under 022, so chmod is
         // needed to open the folder fully.
         chmod(name.c_str(), 0777);
       },
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Frees the name for the next case. A link is removed itself, so the folder it points to
    // stays.
    fs::remove_all(name);
    c.plant();
    EXPECT_EQ(!platform::privateTempDir().empty(), c.accepted);
    if (c.accepted) {
      struct stat st {};
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
}

TEST(PrivateTempDir, RelativeOrMissingTmpdirFallsBackToTmp) {
  ScratchTmpDir tmp;
  const std::string expected = "/tmp/vorla-" + std::to_string(geteuid()) + "/";
  // From here the calls work on the real /tmp, outside the scratch folder, so the result also
  // depends on what already exists there under this user's name.
  setenv("TMPDIR", "relative/dir", 1);
  EXPECT_EQ(platform::privateTempDir(), expected);
  unsetenv("TMPDIR");
  EXPECT_EQ(platform::privateTempDir(), expected);
}

TEST(ExecutableDir, IsTheFolderOfThisTestProgram) {
  EXPECT_EQ(fs::weakly_canonical(platform::executableDir()),
            fs::weakly_canonical(std::string(VORLA_BINARY_DIR) + "/tests/"));
}

TEST(PrivateDirs, LiveUnderTheXdgFoldersAndArePrivate) {
  ScratchTmpDir tmp;
  setenv("XDG_RUNTIME_DIR", (tmp.root() + "/run").c_str(), 1);
  struct Case {
    const char* what;
    std::function<std::string(std::string*)> dir;
    std::string expected;
  } cases[] = {
      {"recordings", platform::recordingsDir, tmp.root() + "/data/vorla/recordings/"},
      {"state", platform::stateDir, tmp.root() + "/state/vorla/"},
      {"runtime", platform::runtimeDir, tmp.root() + "/run/vorla/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(c.dir(&error), c.expected) << error;
    struct stat st {};
    ASSERT_EQ(lstat(c.expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder that cannot be made private is refused, naming it.
    fs::remove_all(c.expected);
    // The last character is cut off because a link has to be created under a name without the
    // trailing slash: ".../state/vorla/" becomes ".../state/vorla". The target is an existing
    // folder, so the refusal is due to the link and not to a missing target.
    fs::create_directory_symlink(tmp.root(), c.expected.substr(0, c.expected.size() - 1));
    EXPECT_EQ(c.dir(&error), "");
    EXPECT_NE(error.find(c.expected.substr(0, c.expected.size() - 1)), std::string::npos) << error;
  }
  // Without XDG_RUNTIME_DIR the lock goes to the private temporary folder.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::runtimeDir(), platform::privateTempDir());
}

TEST(PrivateDirs, RecordingsOfTheTemporaryFolderMoveToThePersistentOne) {
  ScratchTmpDir tmp;
  const std::string legacy = platform::privateTempDir() + "vorla_recordings/";
  fs::create_directories(legacy + "s1/upload_queue");
  fs::create_directories(legacy + "s2/active");
  writeFile(legacy + "s1/upload_queue/chunk_000.mp4", "chunk");
  writeFile(legacy + "s1/session.meta", "{}");
  // A session of the same name already in place is not overwritten.
  fs::create_directories(tmp.recordingsDir() + "s2");
  writeFile(tmp.recordingsDir() + "s2/session.meta", "newer");

  std::string error;
  // Only s1 counts as moved. The s2 conflict is reported through error in the same call, so a
  // nonzero result does not mean that everything was moved.
  EXPECT_EQ(platform::moveLegacyRecordings(&error), 1);
  EXPECT_EQ(readFile(tmp.recordingsDir() + "s1/upload_queue/chunk_000.mp4"), "chunk");
  EXPECT_FALSE(fs::exists(legacy + "s1"));
  EXPECT_EQ(readFile(tmp.recordingsDir() + "s2/session.meta"), "newer");
  EXPECT_TRUE(fs::exists(legacy + "s2"));
  EXPECT_NE(error.find("s2"), std::string::npos) << error;

  // Nothing left to move on the next start.
  fs::remove_all(legacy + "s2");
  // With s2 gone the old folder is empty, and this call removes it although it has no session to
  // move.
  EXPECT_EQ(platform::moveLegacyRecordings(), 0);
  EXPECT_FALSE(fs::exists(legacy));
}
