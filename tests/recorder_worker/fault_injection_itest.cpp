// A real recording in its own process, killed with SIGKILL at the moments that matter (and
// once with its whole process group, as a logout or power cut would), then the start-up
// recovery, twice. Nothing recorded more than about two seconds before the kill may be lost,
// no ffmpeg may outlive the recorder, and the second recovery must find nothing to do.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child_output.h"
#include "platform/paths/paths.h"
#include "platform/process/child_process.h"
#include "recorder_worker/support/recorder_root.h"
#include "recorder_worker/support/screen_painter.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/recorder/session_recovery.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kChunkMs = 6000;
constexpr double kAllowedLossS = 2.0;

enum class Moment { Early, MidChunk, BeforeRotation, AfterRotation, Spawn, Remux, AfterStop, Group };

const char* name(Moment m) {
  switch (m) {
    case Moment::Early:
      return "0.5 s in";
    case Moment::MidChunk:
      return "mid-chunk";
    case Moment::BeforeRotation:
      return "just before a rotation";
    case Moment::AfterRotation:
      return "just after a rotation";
    case Moment::Spawn:
      return "between spawning an ffmpeg child and its pipe opening";
    case Moment::Remux:
      return "during the remux";
    case Moment::AfterStop:
      return "right after stop";
    case Moment::Group:
      return "whole process group mid-chunk";
  }
  return "";
}

// Every file under root with its size: what a second recovery must leave unchanged.
std::map<std::string, uintmax_t> snapshot(const fs::path& root) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = e.file_size();
  }
  return out;
}

bool exists(const fs::path& dir, const std::string& suffix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
  }
  return false;
}

// Waits until `done` holds; false at the deadline.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class FaultInjection : public ::testing::TestWithParam<Moment> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    folders_.emplace("vorla_fault");
    ASSERT_TRUE(folders_->ok());
    root_ = folders_->path();
    // An ffmpeg that holds still where the test needs it (see hold()).
    fs::create_directories(root_ + "/bin");
    std::ofstream(root_ + "/bin/ffmpeg")
        << "#!/bin/sh\n"
           "case \"$*\" in *matroska*) role=video;; *copy*) role=remux;; *) role=other;; esac\n"
           "if [ \"$role\" = remux ] && [ -e \"$HOLD_DIR/remux\" ]; then\n"
           "  /usr/bin/ffmpeg \"$@\"; touch \"$HOLD_DIR/remux.reached\"\n"
           "  while [ -e \"$HOLD_DIR/remux\" ]; do sleep 0.05; done; exit 0\n"
           "fi\n"
           "if [ \"$role\" = video ] && [ -e \"$HOLD_DIR/video\" ]; then\n"
           "  touch \"$HOLD_DIR/video.reached\"\n"
           "  while [ -e \"$HOLD_DIR/video\" ]; do sleep 0.05; done\n"
           "fi\n"
           "exec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(root_ + "/bin/ffmpeg", fs::perms::owner_all);
    fs::create_directories(root_ + "/hold");
    setenv("HOLD_DIR", (root_ + "/hold").c_str(), 1);
  }
  void TearDown() override { folders_.reset(); }

  // Makes the next ffmpeg of that role ("video": the encoder, before it opens its pipe;
  // "remux": the join, after writing its output) wait until told.
  void hold(const std::string& role) { std::ofstream(root_ + "/hold/" + role); }
  bool reached(const std::string& role) { return fs::exists(root_ + "/hold/" + role + ".reached"); }
  void release() {
    fs::remove(root_ + "/hold/video");
    fs::remove(root_ + "/hold/remux");
  }

  std::optional<worker_test::RecorderRoot> folders_;
  std::string root_;
};

TEST_P(FaultInjection, NothingRecordedIsLost) {
  const Moment moment = GetParam();
  worker_test::ScreenPainter painter;
  ASSERT_TRUE(painter.ok());
  painter.setPrimaryMonitor(0, 0, 640, 360);
  painter.fill(0, 0, 640, 360, 0x3060c0);

  if (moment == Moment::Remux) hold("remux");
  const std::string ffmpegDir = (moment == Moment::Spawn || moment == Moment::Remux) ? root_ + "/bin/" : "/usr/bin/";
  std::string err;
  platform::ChildProcess recorder = platform::ChildProcess::spawn(
      {fs::path(::testing::internal::GetArgvs()[0]).parent_path().string() + "/recording_process",
       std::to_string(kChunkMs), ffmpegDir},
      &err);
  ASSERT_TRUE(recorder.valid()) << err;
  const pid_t group = recorder.pid();
  testing_support::LineReader out(recorder.outputFd());
  const auto limit = Clock::now() + std::chrono::seconds(60);
  ASSERT_EQ(out.waitFor("event ", limit), "event Started");
  const auto started = Clock::now();
  if (moment == Moment::Spawn) hold("video");  // the next chunk's encoder, not this one's
  const fs::path recordings = fs::path(platform::recordingsDir());
  ASSERT_TRUE(fs::exists(recordings));
  const fs::path session = fs::directory_iterator(recordings)->path();
  const fs::path active = session / "active";

  switch (moment) {
    case Moment::Early:
      std::this_thread::sleep_until(started + std::chrono::milliseconds(500));
      break;
    case Moment::MidChunk:
    case Moment::Group:
      // The chunk's first progress note, 5 s into it.
      ASSERT_TRUE(waitUntil([&] { return exists(active, ".progress"); }, std::chrono::seconds(30)));
      break;
    case Moment::BeforeRotation:
      std::this_thread::sleep_until(started + std::chrono::milliseconds(kChunkMs - 300));
      break;
    case Moment::AfterRotation:
      ASSERT_EQ(out.waitFor("event ChunkReady", limit).rfind("event ChunkReady 0 ", 0), 0u);
      break;
    case Moment::Spawn:
      // Chunk 1's encoder was started and has not opened its pipe.
      ASSERT_TRUE(waitUntil([&] { return reached("video"); }, std::chrono::seconds(30)));
      break;
    case Moment::Remux:
      ASSERT_TRUE(waitUntil([&] { return reached("remux"); }, std::chrono::seconds(30)));
      break;
    case Moment::AfterStop:
      std::this_thread::sleep_until(started + std::chrono::milliseconds(3000));
      ::kill(recorder.pid(), SIGUSR1);
      ASSERT_EQ(out.waitFor("stopping", limit), "stopping");
      break;
  }
  const double recordedS = std::chrono::duration<double>(Clock::now() - started).count();
  if (moment == Moment::Group) {
    ::kill(-group, SIGKILL);
  } else {
    ::kill(recorder.pid(), SIGKILL);
  }
  ASSERT_TRUE(recorder.waitUntil(platform::deadlineAfter(std::chrono::seconds(10))));
  // An encoder held before its pipe may go on now: it must already be gone with its recorder.
  release();

  // No child of the recorder outlives it (its children share its process group).
  const bool noOrphans = waitUntil(
      [&] {
        while (::waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        return ::kill(-group, 0) != 0 && errno == ESRCH;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(noOrphans) << "an ffmpeg outlived the recorder";
  if (!noOrphans) ::kill(-group, SIGKILL);

  session_recovery::RecoveryOptions options;
  options.encoder.ffmpegDir = "/usr/bin/";
  options.lockWait = std::chrono::seconds(10);
  session_recovery::initializeRecovery(options);
  const auto afterFirst = snapshot(session);
  EXPECT_TRUE(session_recovery::initializeRecovery(options).empty());
  EXPECT_EQ(snapshot(session), afterFirst) << "the second recovery changed something";

  // Whatever was in "active" is handled; no pipe folder is left.
  for (const auto& e : fs::directory_iterator(active)) ADD_FAILURE() << "left in active: " << e.path();
  for (const auto& e : fs::directory_iterator(platform::privateTempDir())) {
    EXPECT_EQ(e.path().filename().string().rfind("vorla_pipes_", 0), std::string::npos) << e.path();
  }

  // One playable file per chunk, together at least what was recorded less two seconds.
  std::map<std::string, int> filesPerChunk;
  testing_support::Streams total;
  for (const auto& e : fs::directory_iterator(session / "upload_queue")) {
    if (!e.is_regular_file()) continue;
    const std::string file = e.path().filename().string();
    if (file.size() > 5 && file.compare(file.size() - 5, 5, ".meta") == 0) continue;
    ++filesPerChunk[file.substr(0, file.find(".mp4") + 4)];
    const testing_support::Streams s = testing_support::streamsOf(e.path().string());
    total.video += s.video;
    total.audio += s.audio;
    if (s.video > 1.5 || s.audio > 1.5) {
      EXPECT_GT(s.video, 0) << file << " has no picture";
      EXPECT_GT(s.audio, 0) << file << " has no sound";
    }
  }
  for (const auto& [chunk, n] : filesPerChunk) EXPECT_EQ(n, 1) << chunk;
  EXPECT_GE(total.video, recordedS - kAllowedLossS) << "picture lost";
  EXPECT_GE(total.audio, recordedS - kAllowedLossS) << "sound lost";
  RecordProperty("recorded_s", std::to_string(recordedS));
  std::printf("[%s] recorded %.2f s, recovered picture %.2f s, sound %.2f s\n", name(moment), recordedS, total.video,
              total.audio);
}

std::string testName(const ::testing::TestParamInfo<Moment>& info) {
  static const char* const names[] = {"Early", "MidChunk", "BeforeRotation", "AfterRotation",
                                      "Spawn", "Remux",    "AfterStop",      "ProcessGroup"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Moments, FaultInjection,
                         ::testing::Values(Moment::Early, Moment::MidChunk, Moment::BeforeRotation,
                                           Moment::AfterRotation, Moment::Spawn, Moment::Remux, Moment::AfterStop,
                                           Moment::Group),
                         testName);

}  // namespace
