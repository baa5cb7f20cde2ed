// The disk of the data folder fills up in the middle of a real recording (a small tmpfs mounted
// over the test's data folder, then filled by another writer): the recording stops by itself,
// the tester is told why, the recorded seconds stay in a playable chunk, and that chunk is
// uploaded and submitted once space is back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app_playtest_widgets/support/live_recording.h"
#include "platform/media/video_duration.h"
#include "platform/paths/paths.h"
#include "small_disk.h"

namespace fs = std::filesystem;
using engine::EncodableValue;
using testing_support::pumpUntil;

namespace {

// Every file under `root` whose name ends with `suffix`.
std::vector<fs::path> filesEndingWith(const fs::path& root, const std::string& suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(it->path());
  }
  return out;
}

class DiskFull : public testing_support::LiveRecording {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
    dataDir_ = home_.path().toStdString() + "/data";
    fs::create_directories(dataDir_);
    const std::string why = testing_support::mountTmpfs(dataDir_, "48m");
    if (!why.empty()) GTEST_SKIP() << "cannot mount a small tmpfs for the data folder (" << why << ")";
    mounted_ = true;
    LiveRecording::SetUp();
  }
  void TearDown() override {
    LiveRecording::TearDown();
    if (filler_ >= 0) ::close(filler_);
    if (mounted_) ::umount2(dataDir_.c_str(), MNT_DETACH);
  }
  // Another program takes every byte left on the disk.
  void fillDisk() {
    filler_ = ::open((dataDir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(filler_, 0);
    std::vector<char> block(1 << 20, 'f');
    for (size_t size = block.size(); size >= 512; size /= 2) {
      while (::write(filler_, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    ASSERT_EQ(errno, ENOSPC);
  }
  void freeDisk() {
    ::close(filler_);
    filler_ = -1;
    fs::remove(dataDir_ + "/filler");
  }

  std::string dataDir_;
  bool mounted_ = false;
  int filler_ = -1;
};

TEST_F(DiskFull, TheRecordingStopsKeepsWhatWasRecordedAndUploadsItOnceSpaceIsBack) {
  storage->autoSucceed = true;
  homepage->details[7]["data"]["request"]["game"] = {{"name", "Space Runner 2"}};
  load(7);
  startThroughDialog();
  ASSERT_TRUE(state().isGameWindowOpen);
  const fs::path recordings = platform::recordingsDir();
  // A few seconds of picture are on the disk before it fills.
  ASSERT_TRUE(pumpUntil(
      [&] {
        for (const auto& f : filesEndingWith(recordings, ".video.tmp.mp4"))
          if (fs::file_size(f) > 0 && platform::media::probeMedia(f.string()).durationMs >= 2000) return true;
        return false;
      },
      std::chrono::seconds(60)))
      << "no recorded picture reached the disk";
  fillDisk();

  // The recording ends by itself, and the tester reads why.
  ASSERT_TRUE(pumpUntil([&] { return !recorder_->isRecording(); }, std::chrono::seconds(60)))
      << "the recording went on with a full disk";
  ASSERT_TRUE(pumpUntil([&] { return !blocToasts.empty(); }, std::chrono::seconds(30)));
  EXPECT_NE(blocToasts.back().find("disk is full"), std::string::npos) << blocToasts.back();

  // What was recorded up to then is one playable chunk, queued.
  std::vector<fs::path> chunks;
  ASSERT_TRUE(pumpUntil(
      [&] {
        chunks = filesEndingWith(recordings, ".mp4");
        return !chunks.empty() && !storage->uploads.empty();
      },
      std::chrono::seconds(30)));
  ASSERT_EQ(chunks.size(), 1u) << chunks.front();
  EXPECT_EQ(chunks.front().parent_path().filename(), "upload_queue");
  const auto media = platform::media::probeMedia(chunks.front().string());
  EXPECT_TRUE(media.hasVideo);
  EXPECT_GE(media.durationMs, 2000);
  const auto entry = stored(chunks.front().string());
  EXPECT_EQ(entry["requestId"], "7");

  // Space comes back: the chunk is submitted once and leaves the disk and the store.
  freeDisk();
  // The queue's waits run on the test's clock, moved on whenever nothing else happens.
  const auto delivered = [&] { return submitted(1) && stored(chunks.front().string()).is_null(); };
  for (int i = 0; i < 200 && !delivered(); ++i)
    if (!pumpUntil(delivered, std::chrono::milliseconds(20))) clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(delivered());
  EXPECT_EQ(repo->submissions.size(), 1u);
  // The file goes once its record is gone.
  EXPECT_TRUE(pumpUntil([&] { return !fs::exists(chunks.front()); }, std::chrono::seconds(30)));
  // The record's removal reached the store's file, not only its memory.
  ASSERT_TRUE(pumpUntil(
      [&] {
        return testing_support::readFile(kv().path()).find(chunks.front().filename().string()) == std::string::npos;
      },
      std::chrono::seconds(30)));
}

}  // namespace
