// A real recording whose encoder (the chunk's ffmpeg) is killed with SIGKILL, as a crash or the
// kernel's out-of-memory killer would, at each moment of an encoder's life. A marker (a flash and
// a tone at the same instant) every second shows what the chunks kept: every tone is in them, or
// the recorder told its loss with a RecordingGap, and so is every flash; the recording ends as
// one that nothing failed at the end of.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "recorder_worker/support/encoder_children.h"
#include "recorder_worker/support/marker_recording.h"
#include "recorder_worker/support/worker_fixture.h"
#include "platform/media/video_duration.h"

using namespace worker_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

enum class Act {
  KillChunkEncoder,  // the oldest encoder alive: the one of the chunk being recorded
  KillNextEncoder,   // the newest: the next chunk's, started ahead of its cut
  // Holds the chunk's encoder still (SIGSTOP) just before its cut, with the end of its chunk in
  // its input, ...
  HoldChunkEncoder,
  KillHeld,  // ... and kills it after the cut, while the recorder waits for it to finish

  KillJoin,  // the join of a finished chunk's picture and sound, held at its start
  // From the start: each encode of the sound a dead encoder took with it is killed as it starts.
  KillSoundRest,
  Freeze,
  Thaw,
};

struct KillCase {
  const char* name;
  int64_t chunkMs;
  std::chrono::milliseconds length;
  std::vector<std::pair<std::chrono::milliseconds, Act>> acts;
  // Every tone is in the chunks; otherwise those missing must have been told.
  bool everyToneKept;
};

// The encoding ffmpeg children of this process, oldest first.
std::vector<pid_t> chunkEncoders() {
  std::vector<pid_t> out;
  for (pid_t pid : encoders())
    if (commandLine(pid).find("matroska") != std::string::npos) out.push_back(pid);
  std::sort(out.begin(), out.end(), [](pid_t a, pid_t b) { return startTime(a) < startTime(b); });
  return out;
}

// A child of this process whose command line holds `text`, waited for up to `limit`.
std::optional<pid_t> childRunning(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    for (const auto& [pid, name] : ownChildren())
      if (commandLine(pid).find(text) != std::string::npos) return pid;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class EncoderKill : public ::testing::TestWithParam<KillCase> {};

TEST_P(EncoderKill, EveryToneIsKeptOrItsLossToldAndTheRecordingCompletes) {
  const KillCase& c = GetParam();
  const bool freezes = std::any_of(c.acts.begin(), c.acts.end(), [](const auto& a) { return a.second == Act::Freeze; });
  const bool joins = std::any_of(c.acts.begin(), c.acts.end(), [](const auto& a) { return a.second == Act::KillJoin; });
  const bool restsKilled =
      std::any_of(c.acts.begin(), c.acts.end(), [](const auto& a) { return a.second == Act::KillSoundRest; });
  std::optional<FreezableDisk> disk;
  if (freezes) {
    disk.emplace("/tmp/vorla_kill_freeze_" + std::to_string(::getpid()));
    if (!disk->why().empty()) GTEST_SKIP() << disk->why();
  }
  MarkerRecording rec("encoder_kill", 320, 180, disk ? fs::path(disk->mountPoint()) : fs::path());
  if (const std::string why = rec.missing(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(rec.painterOk());
  const fs::path hold = rec.dir() / "hold_join";
  const fs::path restTried = rec.dir() / "rest_tried";
  if (restsKilled) {
    // The sound's rest is encoded from a file of raw sound; the encoders read theirs from pipes.
    fs::create_directories(rec.dir() / "bin");
    std::ofstream(rec.dir() / "bin" / "ffmpeg") << "#!/bin/sh\n"
                                                   "case \"$*\" in *\" -f s16le \"*.pcm\" \"*)\n"
                                                   "  touch '"
                                                << restTried.string()
                                                << "'\n"
                                                   "  kill -KILL $$;;\n"
                                                   "esac\n"
                                                   "exec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(rec.dir() / "bin" / "ffmpeg", fs::perms::owner_all);
    rec.encoderOptions.ffmpegDir = (rec.dir() / "bin").string() + "/";
  }
  if (joins) {
    // The join of the first chunk cut holds at its start until the test has killed it; every
    // other ffmpeg is the real one.
    fs::create_directories(rec.dir() / "bin");
    std::ofstream(rec.dir() / "bin" / "ffmpeg") << "#!/bin/sh\n"
                                                   "case \"$*\" in *\" -c copy \"*)\n"
                                                   "  if [ -e '"
                                                << hold.string()
                                                << "' ]; then\n"
                                                   "    touch '"
                                                << hold.string()
                                                << ".reached'\n"
                                                   "    while [ -e '"
                                                << hold.string()
                                                << "' ]; do sleep 0.02; done\n"
                                                   "  fi;;\n"
                                                   "esac\n"
                                                   "exec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(rec.dir() / "bin" / "ffmpeg", fs::perms::owner_all);
    rec.encoderOptions.ffmpegDir = (rec.dir() / "bin").string() + "/";
    std::ofstream(hold.string()).close();
  }

  // A marker every second, half-way between the whole seconds where chunks are cut.
  std::vector<std::pair<std::chrono::milliseconds, std::optional<Act>>> steps;
  for (auto t = 500ms; t + 300ms < c.length; t += 1000ms) steps.emplace_back(t, std::nullopt);
  for (const auto& [at, act] : c.acts) steps.emplace_back(at, act);
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  ASSERT_TRUE(rec.start(c.chunkMs));
  int kills = 0;
  pid_t held = 0;
  // When the last marker went black. Markers that an act held up past their time (a join that
  // comes late on a busy machine) would follow one another within a frame and show as one
  // flash: each comes a while after the black of the one before, and as the markers above, not
  // in the recording's last 300 ms.
  auto blackSince = std::chrono::steady_clock::time_point{};
  for (const auto& [at, act] : steps) {
    rec.until(at);
    if (!act) {
      const auto next = std::max(std::chrono::steady_clock::now(), blackSince + 300ms);
      if (next + 300ms >= rec.startedAt() + c.length) continue;
      std::this_thread::sleep_until(next);
      rec.marker(200ms);
      blackSince = std::chrono::steady_clock::now();
      continue;
    }
    switch (*act) {
      case Act::KillChunkEncoder:
      case Act::KillNextEncoder: {
        std::vector<pid_t> running = chunkEncoders();
        // The next chunk's encoder is started 3 s before its cut; a busy machine takes a while.
        for (int i = 0; *act == Act::KillNextEncoder && running.size() < 2 && i < 200; ++i) {
          std::this_thread::sleep_for(10ms);
          running = chunkEncoders();
        }
        ASSERT_FALSE(running.empty());
        if (*act == Act::KillNextEncoder) {
          ASSERT_EQ(running.size(), 2u) << "the next chunk's encoder is not up";
        }
        ::kill(*act == Act::KillChunkEncoder ? running.front() : running.back(), SIGKILL);
        ++kills;
        break;
      }
      case Act::HoldChunkEncoder: {
        const std::vector<pid_t> running = chunkEncoders();
        ASSERT_FALSE(running.empty());
        held = running.front();
        ::kill(held, SIGSTOP);
        break;
      }
      case Act::KillHeld:
        ::kill(held, SIGKILL);
        ++kills;
        break;
      case Act::KillJoin: {
        const fs::path reached = hold.string() + ".reached";
        for (int i = 0; !fs::exists(reached) && i < 2000; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(reached)) << "the chunk was never joined";
        const std::optional<pid_t> join = childRunning(" -c copy ", 5s);
        ASSERT_TRUE(join.has_value());
        ::kill(*join, SIGKILL);
        fs::remove(hold);
        ++kills;
        break;
      }
      case Act::KillSoundRest:
        break;
      case Act::Freeze:
        ASSERT_TRUE(disk->freeze()) << std::strerror(errno);
        break;
      case Act::Thaw:
        ASSERT_TRUE(disk->thaw()) << std::strerror(errno);
        break;
    }
  }
  rec.until(c.length);
  rec.stop();
  std::cout << "the recorder's log: " << (rec.dir() / "recorder.log").string() << "\n";

  const std::string summary = rec.events.summary();
  std::cout << "events: " << summary << "\n";
  EXPECT_EQ(summary.find("Error"), std::string::npos) << summary;
  ASSERT_EQ(rec.events.last().type, WorkerEventType::Complete) << summary;
  // A replaced encoder is not a failed end: the app goes on as after any recording.
  EXPECT_FALSE(rec.events.last().rotationFailed);

  // What the recorder told it lost, on the recording's time line (which the markers' wall
  // times from the start follow within a few milliseconds).
  std::vector<std::pair<double, double>> soundTold, picturesTold;
  int64_t toldSoundMs = 0;
  for (const auto& e : rec.events.all()) {
    if (e.type != WorkerEventType::RecordingGap) continue;
    std::cout << "gap told at " << e.gapAtMs << " ms: pictures " << e.lostPictureMs << " ms, sound " << e.lostSoundMs
              << " ms\n";
    if (e.lostSoundMs > 0) soundTold.emplace_back(double(e.gapAtMs), double(e.gapAtMs + e.lostSoundMs));
    if (e.lostPictureMs > 0) picturesTold.emplace_back(double(e.gapAtMs), double(e.gapAtMs + e.lostPictureMs));
    toldSoundMs += e.lostSoundMs;
  }
  const std::vector<double> wall = rec.flashWallMs();
  // A tone lies in a gap told when its instant does; a flash (shown 200 ms, read up to a frame
  // late) when what is left of it after the gap is too short to be seen.
  const auto countTold = [&](const std::vector<std::pair<double, double>>& told, double before, double after) {
    return size_t(std::count_if(wall.begin(), wall.end(), [&](double t) {
      return std::any_of(told.begin(), told.end(),
                         [&](const auto& g) { return t >= g.first - before && t <= g.second + after; });
    }));
  };
  const size_t tonesTold = countTold(soundTold, 100, 100);
  const size_t flashesTold = countTold(picturesTold, 250, 50);

  const MarkerRecording::Result got = rec.read();
  std::cout << "markers at " << ::testing::PrintToString(wall) << " ms; chunks " << got.chunks << " together "
            << got.totalMs << " ms; tones at " << ::testing::PrintToString(got.marks.clicksMs) << ", flashes at "
            << ::testing::PrintToString(got.marks.flashesMs) << " ms of the chunks' time\n";
  const size_t tones = got.marks.clicksMs.size();
  EXPECT_LE(tones, wall.size()) << "a tone is in the chunks twice";
  EXPECT_GE(tones + tonesTold, wall.size()) << "a tone was lost and not told";
  if (c.everyToneKept) {
    EXPECT_EQ(tones, wall.size()) << "a tone was lost";
  }
  EXPECT_GE(got.marks.flashesMs.size() + flashesTold, wall.size()) << "a flash was lost and not told";
  // A chunk's sound never runs on into the next chunk's time: a chunk whose encoder died lasts
  // as long as what it kept of either stream (its sound ends within its codec's last packets).
  for (const auto& e : rec.events.all()) {
    if (e.type != WorkerEventType::ChunkReady) continue;
    EXPECT_LE(platform::media::probeMedia(WideToUtf8(e.chunkPath)).durationMs, e.durationMs + 60)
        << "chunk " << e.chunkIndex;
  }
  if (restsKilled) {
    // The sound was to be put back, and its loss is told instead (above).
    EXPECT_TRUE(fs::exists(restTried)) << "the sound the dead encoder took with it was never encoded again";
  }
  // A death costs the encoder's unfinished fragment at most: telling more would not be true.
  EXPECT_LE(toldSoundMs, kills * 1500) << kills << " kills";
}

const KillCase kCases[] = {
    // The next chunk's encoder, up and waiting for its cut at 10 s.
    {"Warm", 10000, 13000ms, {{8900ms, Act::KillNextEncoder}}, true},
    // Right after the recording's first picture went in: it has written nothing yet.
    {"FirstPicture", 60000, 4000ms, {{150ms, Act::KillChunkEncoder}}, true},
    {"MidChunk", 60000, 8000ms, {{4900ms, Act::KillChunkEncoder}}, true},
    // The next chunk's encoder is up: it takes over at once.
    {"LastSecondBeforeACut", 10000, 13000ms, {{9400ms, Act::KillChunkEncoder}}, true},
    // While it writes the last of its chunk after the cut at 10 s (held still from a moment
    // before the cut, which its input takes without a wait): its pictures not written yet are
    // lost with it, and told; its sound, which lies before the next chunk's start, goes into
    // the chunk after what it wrote.
    {"FinishingAfterACut", 10000, 13000ms, {{9850ms, Act::HoldChunkEncoder}, {10150ms, Act::KillHeld}}, true},
    // The same, and the encode of the sound it took with it is killed too: the chunk is joined
    // from what it wrote, and the loss told.
    {"FinishingAfterACutTheRestKilled",
     10000,
     13000ms,
     {{0ms, Act::KillSoundRest}, {9850ms, Act::HoldChunkEncoder}, {10150ms, Act::KillHeld}},
     false},
    {"Joining", 10000, 14000ms, {{10000ms, Act::KillJoin}}, true},
    // The disk takes no writes from 8 to 18 s; the encoder, killed at 12 s, dies at the thaw
    // with nothing written since 7 s or so.
    {"DuringAFrozenDisk",
     60000,
     22000ms,
     {{8000ms, Act::Freeze}, {12000ms, Act::KillChunkEncoder}, {18000ms, Act::Thaw}},
     true},
    {"TwiceInAChunk", 60000, 9500ms, {{3900ms, Act::KillChunkEncoder}, {6900ms, Act::KillChunkEncoder}}, true},
};

INSTANTIATE_TEST_SUITE_P(Moments, EncoderKill, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
