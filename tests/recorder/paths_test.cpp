#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "recorder/support/scratch_dir.h"

namespace fs = std::filesystem;

TEST(PrivateTempDir, CreatedPrivateInsideTmpdir) {
  ScratchTmpDir tmp;
  const std::string dir = platform::privateTempDir();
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
      {"link to another folder", [&] { symlink(elsewhere.c_str(), name.c_str()); }, false},
      {"regular file", [&] { writeFile(name, "x"); }, false},
      {"folder of another owner",
       [&] {
         mkdir(name.c_str(), 0700);
         if (chown(name.c_str(), geteuid() + 4242, getegid()) != 0) GTEST_SKIP() << "chown needs root";
       },
       false},
      {"own folder that is too open is tightened", [&] { mkdir(name.c_str(), 0777); chmod(name.c_str(), 0777); }, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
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
  setenv("TMPDIR", "relative/dir", 1);
  EXPECT_EQ(platform::privateTempDir(), expected);
  unsetenv("TMPDIR");
  EXPECT_EQ(platform::privateTempDir(), expected);
}

TEST(ExecutableDir, IsTheFolderOfThisTestProgram) {
  EXPECT_EQ(fs::weakly_canonical(platform::executableDir()),
            fs::weakly_canonical(std::string(VORLA_BINARY_DIR) + "/tests/"));
}
