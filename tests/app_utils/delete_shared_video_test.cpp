/*
 * Checks deleteSharedVideo on real files in a scratch recordings folder: the video goes first,
 * then its ".meta" sidecar. A missing video or a stuck sidecar only leaves a log line, while a
 * video that can't be deleted throws before the sidecar is touched. Paths outside the recordings
 * folder are refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/utils/common_utils.h"
#include "app_utils/log_capture.h"
#include "platform/paths/paths.h"

namespace fs = std::filesystem;

namespace {

// A private data folder (XDG_DATA_HOME) so the recordings folder lives in a scratch place.
class DeleteSharedVideo : public ::testing::Test {
 protected:
  // The variable has to be set before recordingsDir() is asked, or the queue would be created in
  // the real data folder.
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied, because the setenv() below may invalidate the pointer from getenv().
    oldTmp_ = old ? std::optional<std::string>(old) : std::nullopt;
    // A writable array, as mkdtemp() replaces the X's in place.
    char tmpl[] = "/tmp/a1-delete-XXXXXX";
    base_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", base_.c_str(), 1);
    queue_ = fs::path(platform::recordingsDir()) / "s1" / "upload_queue";
    fs::create_directories(queue_);
  }
  void TearDown() override {
    // A variable that was unset is removed again, not set to an empty text.
    if (oldTmp_)
      setenv("XDG_DATA_HOME", oldTmp_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    fs::remove_all(base_);
  }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  std::string base_;
  std::optional<std::string> oldTmp_;
  fs::path queue_;
};

TEST_F(DeleteSharedVideo, DeletesChunkAndSidecar) {
  touch(queue_ / "001.mp4");
  touch(queue_ / "001.mp4.meta");
  LogCapture log;
  common_utils::deleteSharedVideo((queue_ / "001.mp4").string());
  EXPECT_FALSE(fs::exists(queue_ / "001.mp4"));
  EXPECT_FALSE(fs::exists(queue_ / "001.mp4.meta"));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(DeleteSharedVideo, MissingChunkIsLoggedAndSidecarStillDeleted) {
  touch(queue_ / "002.mp4.meta");
  LogCapture log;
  const std::string path = (queue_ / "002.mp4").string();
  common_utils::deleteSharedVideo(path);
  EXPECT_FALSE(fs::exists(queue_ / "002.mp4.meta"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Video not found at path: " + path);
}

TEST_F(DeleteSharedVideo, UndeletableChunkPropagatesAndKeepsSidecar) {
  // Removing a folder that is not empty fails whatever the user's rights, so the error arises even
  // when the tests run as root.
  fs::create_directories(queue_ / "003.mp4" / "inner");  // a non-empty folder in its place
  touch(queue_ / "003.mp4.meta");
  EXPECT_THROW(common_utils::deleteSharedVideo((queue_ / "003.mp4").string()), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(queue_ / "003.mp4.meta"));
}

TEST_F(DeleteSharedVideo, UndeletableSidecarIsLoggedAndSwallowed) {
  touch(queue_ / "004.mp4");
  fs::create_directories(queue_ / "004.mp4.meta" / "inner");
  LogCapture log;
  const std::string path = (queue_ / "004.mp4").string();
  EXPECT_NO_THROW(common_utils::deleteSharedVideo(path));
  EXPECT_FALSE(fs::exists(queue_ / "004.mp4"));
  ASSERT_EQ(log.lines.size(), 1u);
  // Only the start is compared; what follows the colon is left open.
  EXPECT_EQ(log.lines[0].rfind("Could not delete meta sidecar for " + path + ": ", 0), 0u);
}

TEST_F(DeleteSharedVideo, RefusesPathsOutsideTheRecordingsFolder) {
  const fs::path outside = fs::path(base_) / "keep.txt";
  touch(outside);
  touch(fs::path(base_) / "keep.txt.meta");
  LogCapture log;
  common_utils::deleteSharedVideo(outside.string());
  // Two ".." undo "upload_queue" and "s1", two more climb above the recordings folder. The text
  // still begins with that folder, so comparing prefixes without resolving the path would let it
  // through.
  common_utils::deleteSharedVideo((queue_ / ".." / ".." / ".." / ".." / "keep.txt").string());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(fs::path(base_) / "keep.txt.meta"));
  EXPECT_EQ(log.lines.size(), 2u);
}

}  // namespace
