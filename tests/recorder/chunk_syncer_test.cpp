#include "windows/vorla_recorder/recorder/chunk_syncer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void append(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::app) << bytes; }

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Only encoder output that grew is synced, and each growth once.
TEST(ChunkSyncer, SyncsEncoderOutputEachTimeItGrows) {
  const fs::path dir = fs::temp_directory_path() / ("chunk_syncer_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ChunkSyncer syncer(dir.string(), std::chrono::milliseconds(10));
  append(dir / "chunk_000.mp4.video.tmp.mp4", "fragment");
  append(dir / "chunk_000.mp4.audio.tmp.m4a", "fragment");
  append(dir / "chunk_000.mp4.progress", "not encoder output");
  syncer.syncNow();
  EXPECT_EQ(syncer.dataSyncs(), 2);
  syncer.syncNow();
  EXPECT_EQ(syncer.dataSyncs(), 2);
  append(dir / "chunk_000.mp4.video.tmp.mp4", "next fragment");
  syncer.syncNow();
  EXPECT_EQ(syncer.dataSyncs(), 3);
  // A file that went (joined into its chunk) is let go; a new one is picked up.
  fs::remove(dir / "chunk_000.mp4.video.tmp.mp4");
  append(dir / "chunk_001.mp4.video.tmp.mp4", "fragment");
  syncer.syncNow();
  EXPECT_EQ(syncer.dataSyncs(), 4);
  fs::remove_all(dir);
}

// Sidecars are written on the syncer's thread, the latest text of a path winning; one removed
// before its write ran is never written.
TEST(ChunkSyncer, WritesSidecarsAndForgetsRemovedOnes) {
  const fs::path dir = fs::temp_directory_path() / ("chunk_syncer_sidecars_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    ChunkSyncer syncer(dir.string(), std::chrono::hours(1));
    syncer.start();
    syncer.writeSidecar((dir / "a.progress").string(), "{\"durationMs\":5000}");
    syncer.writeSidecar((dir / "a.progress").string(), "{\"durationMs\":10000}");
    syncer.writeSidecar((dir / "b.progress").string(), "{\"durationMs\":5000}");
    syncer.removeSidecar((dir / "b.progress").string());
    syncer.stop();
  }
  EXPECT_EQ(read(dir / "a.progress"), "{\"durationMs\":10000}");
  EXPECT_FALSE(fs::exists(dir / "b.progress"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}
