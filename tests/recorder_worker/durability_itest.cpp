// A real recording in a process of its own, hit by what a tester's machine may do to it: a
// power cut, and an encoder that stops taking input.
//
// The power cut: the recording writes to an ext4 file system in an image on a loop device.
// At the cut the file system is shut down with ext4's "going down" request without flushing
// anything (EXT4_GOING_FLAGS_NOLOGFLUSH, as xfstests model a power failure): every write the
// kernel still held in memory is thrown away, and from then on nothing more reaches the
// image, while what had been written to the device (synced, or written back by the kernel on
// its own) stays. The recorder and its ffmpeg are then killed, the image mounted again (its
// journal replayed) and the start-up recovery run on it: what it finds is what a machine
// finds after its power came back. Copying the image instead, even at once, would keep what
// the kernel still held and would only have written later.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child_output.h"
#include "platform/paths/paths.h"
#include "platform/process/child_process.h"
#include "recorder_worker/support/recorder_root.h"
#include "recorder_worker/support/screen_painter.h"
#include "windows/vorla_recorder/recorder/session_recovery.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kAllowedLossS = 2.0;
// ext4's shutdown request and its flag that writes nothing more, not even the journal.
constexpr unsigned long kExt4Shutdown = 0x8004587D;  // _IOR('X', 125, __u32)
constexpr uint32_t kGoingDownNoLogFlush = 2;

std::string firstLine(std::string text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

// Every process of a group (the recorder's ffmpeg children share its group) named `comm`.
std::vector<pid_t> groupMembers(pid_t group, const std::string& comm) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (::getpgid(pid) != group) continue;
    std::ifstream in(e.path() / "comm");
    std::string c;
    std::getline(in, c);
    if (c == comm) out.push_back(pid);
  }
  return out;
}

class RecordingDurability : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    folders_.emplace("vorla_durability");
    ASSERT_TRUE(folders_->ok());
    root_ = folders_->path();
    painter_.emplace();
    ASSERT_TRUE(painter_->ok());
    showScreen(640, 360);
  }

  // The screen the recorder records: its primary monitor, `width` x `height`.
  void showScreen(int width, int height) {
    painter_->setPrimaryMonitor(0, 0, width, height);
    painter_->fill(0, 0, width, height, 0x3060c0);
  }

  void TearDown() override {
    if (group_ > 0) ::kill(-group_, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!loop_.empty()) testing_support::outputOf({"/sbin/losetup", "-d", loop_});
    folders_.reset();
  }

  // The data folder (and with it the recordings) on a fresh ext4 in an image on a loop
  // device. Empty when that works, else why not.
  std::string putDataOnALoopDevice() {
    if (::geteuid() != 0) return "needs root for a loop device";
    if (!fs::exists("/sbin/losetup") || !fs::exists("/sbin/mkfs.ext4")) return "needs losetup and mkfs.ext4";
    const std::string image = root_ + "/disk.img";
    { std::ofstream(image).close(); }
    fs::resize_file(image, 256ull << 20);
    testing_support::outputOf({"/sbin/mkfs.ext4", "-q", "-F", image});
    loop_ = firstLine(testing_support::outputOf({"/sbin/losetup", "-f", "--show", image}));
    if (loop_.rfind("/dev/loop", 0) != 0) {
      const std::string why = "losetup: " + loop_;
      loop_.clear();
      return why;
    }
    mountPoint_ = root_ + "/data";
    fs::create_directories(mountPoint_);
    if (!mountData()) return std::string("mount: ") + std::strerror(errno);
    return {};
  }

  bool mountData() {
    mounted_ = ::mount(loop_.c_str(), mountPoint_.c_str(), "ext4", 0, nullptr) == 0;
    if (mounted_) ::chmod(mountPoint_.c_str(), 0700);
    return mounted_;
  }

  // The power goes: nothing the kernel holds in memory for the file system reaches it.
  void cutThePower() {
    const int fd = ::open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint32_t flags = kGoingDownNoLogFlush;
    ASSERT_EQ(::ioctl(fd, kExt4Shutdown, &flags), 0) << std::strerror(errno);
    ::close(fd);
  }

  void startRecorder(int64_t chunkMs) {
    std::string err;
    recorder_ = platform::ChildProcess::spawn(
        {fs::path(::testing::internal::GetArgvs()[0]).parent_path().string() + "/recording_process",
         std::to_string(chunkMs), "/usr/bin/"},
        &err);
    ASSERT_TRUE(recorder_.valid()) << err;
    group_ = recorder_.pid();
    out_.emplace(recorder_.outputFd());
    ASSERT_EQ(out_->waitFor("event ", Clock::now() + std::chrono::seconds(60)), "event Started");
    started_ = Clock::now();
  }

  double secondsRecorded() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  // Kills the recorder's whole process group and waits until none of it is left.
  void killRecorder() {
    ::kill(-group_, SIGKILL);
    ASSERT_TRUE(recorder_.waitUntil(platform::deadlineAfter(std::chrono::seconds(10))));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (::kill(-group_, 0) == 0 || errno != ESRCH) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      ASSERT_LT(Clock::now(), deadline) << "a child of the recorder is still there";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    group_ = 0;
  }

  // The start-up recovery, then the picture and sound of every file in the upload queue.
  testing_support::Streams recoverAndMeasure() {
    session_recovery::RecoveryOptions options;
    options.encoder.ffmpegDir = "/usr/bin/";
    options.lockWait = std::chrono::seconds(10);
    session_recovery::initializeRecovery(options);
    testing_support::Streams total;
    for (const auto& e : fs::recursive_directory_iterator(platform::recordingsDir())) {
      const std::string file = e.path().filename().string();
      if (!e.is_regular_file() || e.path().parent_path().filename() != "upload_queue") continue;
      if (file.size() > 5 && file.compare(file.size() - 5, 5, ".meta") == 0) continue;
      const testing_support::Streams s = testing_support::streamsOf(e.path().string());
      total.video += s.video;
      total.audio += s.audio;
    }
    return total;
  }

  std::string root_, loop_, mountPoint_;
  bool mounted_ = false;
  std::optional<worker_test::ScreenPainter> painter_;
  platform::ChildProcess recorder_;
  pid_t group_ = 0;
  std::optional<testing_support::LineReader> out_;
  Clock::time_point started_;
  std::optional<worker_test::RecorderRoot> folders_;
};

struct Cut {
  const char* name;
  int64_t chunkMs;
  int cutAtMs;
  int width = 640, height = 360;
};

class PowerCut : public RecordingDurability, public ::testing::WithParamInterface<Cut> {};

TEST_P(PowerCut, LosesAtMostTwoSeconds) {
  const Cut cut = GetParam();
  if (const std::string why = putDataOnALoopDevice(); !why.empty()) GTEST_SKIP() << why;
  showScreen(cut.width, cut.height);
  startRecorder(cut.chunkMs);
  std::this_thread::sleep_until(started_ + std::chrono::milliseconds(cut.cutAtMs));
  cutThePower();
  const double recorded = secondsRecorded();
  killRecorder();

  // The power is back: the disk holds what reached it, the journal is replayed.
  ASSERT_EQ(::umount(mountPoint_.c_str()), 0) << std::strerror(errno);
  mounted_ = false;
  ASSERT_TRUE(mountData()) << std::strerror(errno);
  const testing_support::Streams kept = recoverAndMeasure();
  std::printf("[power cut %s] recorded %.2f s, kept picture %.2f s, sound %.2f s: lost %.2f s / %.2f s\n", cut.name,
              recorded, kept.video, kept.audio, recorded - kept.video, recorded - kept.audio);
  EXPECT_GE(kept.video, recorded - kAllowedLossS) << "picture lost";
  EXPECT_GE(kept.audio, recorded - kAllowedLossS) << "sound lost";
}

INSTANTIATE_TEST_SUITE_P(Moments, PowerCut,
                         ::testing::Values(Cut{"EarlyInALongChunk", 600000, 7000}, Cut{"MidSecondChunk", 10000, 15300},
                                           Cut{"RightAfterARotation", 10000, 10600},
                                           Cut{"TwoAndAHalfSecondsAfterARotation", 10000, 12500},
                                           // A full-HD screen: four times the pictures' bytes to
                                           // convert and encode, where a loaded machine falls
                                           // behind first.
                                           Cut{"MidSecondChunk1080p", 10000, 15300, 1920, 1080},
                                           // Right after a cut, where the next chunk's encoder sets
                                           // itself up while the old one finishes.
                                           Cut{"TwoAndAHalfSecondsAfterARotation1080p", 10000, 12500, 1920, 1080},
                                           // Far from any cut: an encoder that is behind must not
                                           // fall further behind the longer the chunk runs.
                                           Cut{"LateInALongChunk1080p", 600000, 20000, 1920, 1080}),
                         [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

// The encoder is stopped (SIGSTOP) a few seconds in: it takes no more pictures. Its chunk
// must end with what it wrote, a fresh encoder record on, and the end report no failure: the
// recording went on to its stop.
TEST_F(RecordingDurability, AStuckEncoderIsReplacedAndItsChunkKept) {
  startRecorder(60000);
  std::this_thread::sleep_until(started_ + std::chrono::seconds(4));
  const std::vector<pid_t> encoders = groupMembers(group_, "ffmpeg");
  ASSERT_EQ(encoders.size(), 1u);
  ::kill(encoders.front(), SIGSTOP);
  const double stoppedAt = secondsRecorded();

  // The app hears of it when it happens, and the stuck chunk is finished long before its 60 s
  // were up.
  EXPECT_EQ(out_->waitFor("event EncoderStalled", Clock::now() + std::chrono::seconds(20)), "event EncoderStalled 0");
  const std::string ready = out_->waitFor("event ChunkReady", Clock::now() + std::chrono::seconds(20));
  ASSERT_EQ(ready.rfind("event ChunkReady 0 ", 0), 0u) << ready;
  EXPECT_LT(secondsRecorded(), stoppedAt + 10);
  const double chunk0 = std::stod(ready.substr(19)) / 1000;

  std::this_thread::sleep_until(started_ + std::chrono::seconds(14));
  const double recorded = secondsRecorded();
  ::kill(recorder_.pid(), SIGUSR1);
  const auto limit = Clock::now() + std::chrono::seconds(60);
  const std::string last = out_->waitFor("event ChunkReady", limit);
  EXPECT_EQ(last.rfind("event ChunkReady 1 ", 0), 0u) << last;
  EXPECT_EQ(out_->waitFor("event C", limit), "event Complete");
  ASSERT_TRUE(recorder_.waitUntil(platform::deadlineAfter(std::chrono::seconds(30))));
  group_ = 0;

  const testing_support::Streams kept = recoverAndMeasure();
  std::printf("[stuck encoder] stopped at %.2f s, chunk 0 %.2f s; recorded %.2f s, kept picture %.2f s, sound %.2f s\n",
              stoppedAt, chunk0, recorded, kept.video, kept.audio);
  // What the stuck encoder had written is kept (its last fragment aside).
  EXPECT_GE(chunk0, stoppedAt - 1.5);
  // Lost: of the picture, the time until the encoder counts as stuck and a new one records;
  // of the sound, no more than the stuck encoder's unfinished fragment.
  EXPECT_GE(kept.video, recorded - 6);
  EXPECT_GE(kept.audio, recorded - 2);
}

}  // namespace
