/*
 * Checks against real files in a per-process temp folder that paths split into their parent
 * folder, that syncing reports failure through its result and errno, and that a durable write is
 * all or nothing.
 */
#include "windows/vorla_recorder/recorder/durable_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(DurableFile, ParentFolderOfAChunkPath) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // The edge cases are a file directly under the root, whose folder keeps its slash, and a bare
  // name, whose folder is "." rather than empty.
  for (const Case& c : {Case{"/tmp/s/active/chunk_000.mp4", "/tmp/s/active"}, Case{"/chunk_000.mp4", "/"},
                        Case{"chunk_000.mp4", "."}, Case{"rel/chunk_000.mp4", "rel"}}) {
    EXPECT_EQ(parentFolder(c.path), c.folder) << c.path;
  }
}

TEST(DurableFile, SyncsFilesAndFoldersAndReportsAMissingPath) {
  const fs::path dir = fs::temp_directory_path() / ("durable_file_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "chunk.mp4") << "data";
  EXPECT_TRUE(syncToDisk((dir / "chunk.mp4").string()));
  EXPECT_TRUE(syncToDisk(dir.string()));
  // Cleared so that ENOENT below cannot be left over from an earlier call.
  errno = 0;
  EXPECT_FALSE(syncToDisk((dir / "missing.mp4").string()));
  EXPECT_EQ(errno, ENOENT);
  fs::remove_all(dir);
}

TEST(DurableFile, AWriteReplacesTheFileWholeOrLeavesItAsItWas) {
  const fs::path dir = fs::temp_directory_path() / ("durable_write_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "chunk_000.mp4.meta").string();
  ASSERT_TRUE(writeFileDurably(path, "{\"durationMs\":1}"));
  ASSERT_TRUE(writeFileDurably(path, "{\"durationMs\":2000}"));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"durationMs\":2000}");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A write that cannot be made (here: its temporary name is taken by a folder) keeps the old
  // file and leaves nothing behind.
  fs::create_directories(path + kDurableWriteSuffix);
  EXPECT_FALSE(writeFileDurably(path, "{\"durationMs\":3}"));
  // Opened anew: `in` is already read to its end and would stay on the old file if the path were
  // replaced.
  std::ifstream again(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "{\"durationMs\":2000}");
  fs::remove(path + kDurableWriteSuffix);
  // Counted after the blocking folder is removed, so the one entry left is the .meta file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}
