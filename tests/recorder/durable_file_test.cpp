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
  for (const Case& c : {Case{"/tmp/s/active/chunk_000.mp4", "/tmp/s/active"},
                        Case{"/chunk_000.mp4", "/"}, Case{"chunk_000.mp4", "."},
                        Case{"rel/chunk_000.mp4", "rel"}}) {
    EXPECT_EQ(parentFolder(c.path), c.folder) << c.path;
  }
}

TEST(DurableFile, SyncsFilesAndFoldersAndReportsAMissingPath) {
  const fs::path dir = fs::temp_directory_path() / ("durable_file_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "chunk.mp4") << "data";
  EXPECT_TRUE(syncToDisk((dir / "chunk.mp4").string()));
  EXPECT_TRUE(syncToDisk(dir.string()));
  errno = 0;
  EXPECT_FALSE(syncToDisk((dir / "missing.mp4").string()));
  EXPECT_EQ(errno, ENOENT);
  fs::remove_all(dir);
}
