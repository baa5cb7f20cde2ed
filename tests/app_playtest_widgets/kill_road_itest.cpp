// Kill at any moment: the road's recording part (DriveTheRoadUntilKilled in playtest_now_itest.cpp,
// this binary re-run as a child) is killed with SIGKILL at a seeded random moment: during the
// start, mid-chunk, at a chunk rotation, during the stop, during an upload or during a
// submission. Right after the kill the test measures what the killed road left on the disk (the
// whole fragments of every chunk and of its temporaries); the encoders' unwritten backlog dies
// with the recorder and is not the product's to keep. The real application is then started
// twice on the same folders. Afterwards the objects in the S3 peer hold, chunk by chunk, at
// least the picture and sound that were on the disk, every chunk is submitted exactly once, and
// no temporary file, pipe folder, child process, lock or upload record is left, and the
// application ends cleanly each time. Set VORLA_KILL_SEED to repeat a run, VORLA_KILL_RUNS
// (20) and VORLA_KILL_PARALLEL (one per two cores, at most 3) to change how many runs and how
// many at a time; the moments take turns, so six runs reach each of them once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_cloud/support/s3_peer.h"
#include "app_remote/support/fake_service.h"
#include "child_output.h"
#include "platform/process/child_process.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// ffprobe's lengths are rounded to the stream's time base and to whole frames.
constexpr double kRoundingS = 0.1;
constexpr int kChunkMs = 3000;  // the driver's chunk length
constexpr const char* kSubmissionPath = "playtest/api/request-response/submission";

enum class Moment { Start, MidChunk, Rotation, Stop, Upload, Submission };
constexpr Moment kMoments[] = {Moment::Start, Moment::MidChunk, Moment::Rotation,
                               Moment::Stop,  Moment::Upload,   Moment::Submission};

const char* name(Moment m) {
  switch (m) {
    case Moment::Start:
      return "during start";
    case Moment::MidChunk:
      return "mid-chunk";
    case Moment::Rotation:
      return "at a chunk rotation";
    case Moment::Stop:
      return "during stop";
    case Moment::Upload:
      return "during upload";
    case Moment::Submission:
      return "during submission";
  }
  return "";
}

std::string curl(const std::string& method, const std::string& url, const std::string& body = "") {
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-X", method, url};
  if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  return testing_support::outputOf(argv);
}

Json curlJson(const std::string& method, const std::string& url, const std::string& body = "") {
  return Json::parse(curl(method, url, body), nullptr, false);
}

// Regular files and folders left under `root` (recursively), as paths relative to it.
std::vector<std::string> leftUnder(const fs::path& root, bool folders) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto type = it->symlink_status().type();
    if (type == fs::file_type::directory ? folders : true) out.push_back(fs::relative(it->path(), root).string());
  }
  return out;
}

bool isMedia(const std::string& path) {
  return path.find(".mp4") != std::string::npos || path.find(".m4a") != std::string::npos;
}

// Recovery sets unreadable remnants aside ("upload_queue/abandoned/") instead of queueing them;
// the next start's sweep removes them with their session folder.
bool waitsForUpload(const std::string& path) { return isMedia(path) && path.find("/abandoned/") == std::string::npos; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The length of the leading part of an MP4 file that holds only whole boxes and ends with a
// whole fragment: a box cut short by the kill, or a fragment header ("moof") whose samples
// ("mdat") never followed, is left out.
size_t wholeFragmentsPrefix(const std::string& bytes) {
  auto be = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  size_t pos = 0, whole = 0;
  bool moofOpen = false;
  while (pos + 8 <= bytes.size()) {
    uint64_t size = be(pos, 4);
    uint64_t header = 8;
    if (size == 1) {
      if (pos + 16 > bytes.size()) break;
      size = be(pos + 8, 8);
      header = 16;
    }
    // A size of 0 ("to the end of the file") is what a muxer leaves before it knows the length.
    if (size < header || size > bytes.size() - pos) break;
    const std::string type = bytes.substr(pos + 4, 4);
    if (type == "moof") moofOpen = true;
    if (type == "mdat") moofOpen = false;
    pos += size;
    if (!moofOpen) whole = pos;
  }
  return whole;
}

// Picture and sound held by the whole fragments of a media file that may have been cut off
// mid-write, measured on a trimmed copy in `scratch`.
testing_support::Streams wholeFragmentStreams(const fs::path& file, const fs::path& scratch) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t whole = wholeFragmentsPrefix(bytes);
  if (whole == 0) return {};
  const fs::path copy = scratch / ("probe" + file.extension().string());
  std::ofstream(copy, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(whole));
  const testing_support::Streams s = testing_support::streamsOf(copy.string());
  std::error_code ec;
  fs::remove(copy, ec);
  return s;
}

using PerChunk = std::map<int, testing_support::Streams>;

// The chunk index an uploaded object stands for: a chunk the recording finished is
// ".../video-<time>-<index>.mp4", one that recovery handed on keeps its file's name
// (".../video-<time>-<session>-chunk_007.mp4", or its temporaries' ".video.tmp"/".audio.tmp.m4a").
std::optional<int> chunkOfKey(const std::string& key) {
  const std::string name = key.substr(key.rfind('/') + 1);
  size_t at = name.rfind("chunk_");
  if (at != std::string::npos) {
    at += 6;
  } else {
    const size_t end = name.rfind(".mp4");
    const size_t dash = name.rfind('-', end);
    if (end == std::string::npos || dash == std::string::npos) return std::nullopt;
    at = dash + 1;
  }
  size_t digits = 0;
  while (at + digits < name.size() && std::isdigit(static_cast<unsigned char>(name[at + digits]))) ++digits;
  if (digits == 0) return std::nullopt;
  return std::stoi(name.substr(at, digits));
}

// What a killed recording left on the disk under `recordings`: per chunk, the most picture and
// the most sound that any of its files holds in whole fragments. A chunk's files are the chunk
// itself ("chunk_007.mp4", in "active" or "upload_queue") and its temporaries beside it (the
// encoders' ".video.tmp.mp4" and ".audio.tmp.m4a", the join's ".remux.tmp.mp4"); the join copies
// its inputs, so the streams of one chunk are counted once, never summed over its files.
PerChunk leftOnDisk(const fs::path& recordings, const fs::path& scratch) {
  static const std::vector<std::string> kSuffixes = {"", ".video.tmp.mp4", ".audio.tmp.m4a", ".remux.tmp.mp4"};
  PerChunk chunks;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(recordings, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->symlink_status().type() != fs::file_type::regular) continue;
    const std::string file = it->path().filename().string();
    const size_t end = file.find(".mp4");
    if (file.rfind("chunk_", 0) != 0 || end == std::string::npos) continue;
    const std::string suffix = file.substr(end + 4);
    if (std::find(kSuffixes.begin(), kSuffixes.end(), suffix) == kSuffixes.end()) continue;
    const std::optional<int> index = chunkOfKey(file);
    if (!index) continue;
    const testing_support::Streams s = wholeFragmentStreams(it->path(), scratch);
    testing_support::Streams& most = chunks[*index];
    most.video = std::max(most.video, s.video);
    most.audio = std::max(most.audio, s.audio);
  }
  return chunks;
}

testing_support::Streams total(const PerChunk& chunks) {
  testing_support::Streams sum;
  for (const auto& [index, s] : chunks) {
    sum.video += s.video;
    sum.audio += s.audio;
  }
  return sum;
}

// Waits up to `limit` for every process of the group to end, reaping those that became ours.
bool groupEnds(pid_t group, std::chrono::milliseconds limit) {
  const auto deadline = Steady::now() + limit;
  while (true) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    if (Steady::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

struct RunResult {
  std::string moment;
  double recordedS = 0;
  PerChunk onDisk;  // in whole fragments right after the kill
  PerChunk recovered;
  size_t chunks = 0;
  std::vector<std::string> failures;
  std::string report;  // the children's output, for a failed run
};

// One run in a scratch root and service tenant of its own.
class KillRun {
 public:
  KillRun(int index, uint64_t seed, Moment moment) : rng_(seed), moment_(moment) {
    char tmpl[] = "/tmp/vorla_kill_XXXXXX";
    if (::mkdtemp(tmpl)) root_ = tmpl;
    tenant_ = "kill" + std::to_string(::getpid()) + "-" + std::to_string(index);
    base_ = testing_support::serviceUrl() + "t/" + tenant_ + "/";
    bucket_ = "now-" + tenant_;
  }
  ~KillRun() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  RunResult run() {
    result_.moment = name(moment_);
    if (root_.empty()) return fail("no scratch folder");
    prepare();
    killTheRoad();
    if (!result_.failures.empty()) return result_;
    for (int start = 1; start <= 2; ++start) restart(start);
    check();
    return result_;
  }

 private:
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  RunResult fail(const std::string& what) {
    result_.failures.push_back(what);
    return result_;
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + root_ + "/run",    "XDG_CONFIG_HOME=" + root_ + "/config",
                                    "XDG_DATA_HOME=" + root_ + "/data",     "XDG_CACHE_HOME=" + root_ + "/cache",
                                    "XDG_STATE_HOME=" + root_ + "/state",   "TMPDIR=" + root_ + "/tmp",
                                    "VORLA_CONFIG=" + root_ + "/vorla.json"};
    return env;
  }

  // Started in a process group of its own (setsid), so that its children can be found.
  platform::ChildProcess spawn(const std::vector<std::string>& extraEnv, const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"/usr/bin/setsid", "/usr/bin/env"};
    for (const auto& e : environment()) full.push_back(e);
    for (const auto& e : extraEnv) full.push_back(e);
    full.insert(full.end(), argv.begin(), argv.end());
    std::string err;
    auto child = platform::ChildProcess::spawn(full, &err);
    if (!child.valid()) result_.failures.push_back("could not start " + argv[0] + ": " + err);
    return child;
  }

  void prepare() {
    for (const char* d : {"run", "config", "data", "cache", "state", "tmp", "objects"})
      fs::create_directories(root_ + "/" + d);
    fs::permissions(root_ + "/run", fs::perms::owner_all);
    curl("POST", base_ + "__control/reset");
    // What the restarted application reads: the service, the analytics collector and the S3 peer.
    const std::string s3 = testing_support::s3PeerUrl();
    std::ofstream(root_ + "/vorla.json") << Json{
        {"apiBaseUrl", base_},        {"studioBaseUrl", base_},
        {"analyticsHost", base_},     {"updateManifestUrl", base_ + "update/manifest.json"},
        {"cloudRegion", "us-east-1"}, {"cloudIdentityPoolId", "us-east-1:" + tenant_},
        {"chunkBucket", bucket_},     {"chunkStorageEndpoint", s3 + "{bucket}"},
        {"cloudIdentityEndpoint", s3}}.dump();
    // The moments inside a transfer are held open so that the kill can land in them.
    if (moment_ == Moment::Upload)
      curl("POST", s3 + "__control/fault",
           Json{{"bucket", bucket_}, {"kind", "delay"}, {"delayMs", 1500}, {"times", 3}}.dump());
    if (moment_ == Moment::Submission && uniform(0, 1) == 1)
      curl("POST", base_ + "__control/rules",
           Json{{"rules", Json::array({{{"path", kSubmissionPath}, {"delayMs", 1200}}})}}.dump());
  }

  int submissionPosts() {
    const Json r = curlJson("GET", base_ + "__control/requests?path=" + kSubmissionPath);
    return r.is_array() ? static_cast<int>(r.size()) : 0;
  }

  // Drives the road and kills it at this run's moment.
  void killTheRoad() {
    const int recordMs = uniform(6500, 10000);
    // Which occurrence of the step the kill aims at, and how long after it.
    std::string step;
    int occurrence = 1;
    int afterMs = 0;
    switch (moment_) {
      case Moment::Start:
        step = "starting", afterMs = uniform(0, 1500);
        break;
      case Moment::MidChunk:
        step = "recording", afterMs = kChunkMs * uniform(0, 1) + uniform(700, 2300);
        break;
      case Moment::Rotation:
        step = "recording", afterMs = kChunkMs * uniform(1, 2) + uniform(-250, 250);
        break;
      case Moment::Stop:
        step = "stopping", afterMs = uniform(0, 1000);
        break;
      case Moment::Upload:
        step = "uploading", occurrence = uniform(1, 3), afterMs = uniform(0, 1500);
        break;
      case Moment::Submission:
        step = "submission", occurrence = uniform(1, 3), afterMs = uniform(0, 400);
        break;
    }
    result_.moment += " (" + step + " #" + std::to_string(occurrence) + " +" + std::to_string(afterMs) + " ms)";

    auto driver =
        spawn({"VORLA_ROAD_DRIVE=1", "VORLA_ROAD_HOME=" + root_, "VORLA_ROAD_TENANT=" + tenant_,
               "VORLA_ROAD_RECORD_MS=" + std::to_string(recordMs)},
              {::testing::internal::GetArgvs()[0], "--gtest_filter=PlaytestNowRecording.DriveTheRoadUntilKilled"});
    if (!driver.valid()) return;
    testing_support::LineReader out(driver.outputFd());
    std::map<std::string, std::vector<Steady::time_point>> steps;
    std::optional<Steady::time_point> killAt;
    const auto limit = Steady::now() + 180s;
    auto lastPoll = Steady::now();
    while (!killAt || Steady::now() < *killAt) {
      const auto wait = std::min(killAt.value_or(Steady::now() + 100ms), Steady::now() + 100ms);
      if (auto line = out.nextLine(wait)) {
        appendReport(*line);
        std::istringstream words(*line);
        std::string road, what;
        long long ms = 0;
        if (words >> road >> what >> ms && road == "road")
          steps[what].push_back(Steady::time_point(std::chrono::milliseconds(ms)));
      } else if (out.ended()) {
        result_.failures.push_back("the road ended before its kill");
        break;
      }
      if (Steady::now() > limit) {
        result_.failures.push_back("the road never reached its moment");
        break;
      }
      if (killAt) continue;
      if (moment_ == Moment::Submission) {
        if (Steady::now() - lastPoll > 50ms) {
          lastPoll = Steady::now();
          if (submissionPosts() >= occurrence) killAt = Steady::now() + std::chrono::milliseconds(afterMs);
        }
      } else if (steps[step].size() >= static_cast<size_t>(occurrence)) {
        killAt = steps[step][occurrence - 1] + std::chrono::milliseconds(afterMs);
      }
      // Fewer chunks than aimed at: the road has done all it does, and the kill lands after it.
      if (!killAt && !steps["done"].empty()) killAt = Steady::now() + std::chrono::milliseconds(afterMs);
    }
    const auto killed = Steady::now();
    ::kill(driver.pid(), SIGKILL);
    if (!driver.waitUntil(platform::deadlineAfter(10s))) {
      result_.failures.push_back("the driver outlived SIGKILL");
    } else if (!killAt) {
      // A road that ended by itself crashed or failed a step: its end says which.
      result_.failures.push_back("the road ended with code " + std::to_string(driver.exitCode().value_or(-1)));
    }
    // Whatever else it printed.
    while (auto line = out.nextLine(Steady::now() + 1s)) appendReport(*line);
    if (!groupEnds(driver.pid(), 10s)) {
      result_.failures.push_back("a child of the killed road outlived it by 10 s");
      ::kill(-driver.pid(), SIGKILL);
    }
    curl("DELETE", base_ + "__control/rules");
    // Nothing of the road writes any more: what it left is what recovery has to keep.
    result_.onDisk = leftOnDisk(root_ + "/data/vorla/recordings", root_ + "/objects");

    // Recorded: from the recorder's start to the kill, or to the tap that stopped it.
    if (!steps["recording"].empty()) {
      auto end = killed;
      if (!steps["stopping"].empty()) end = std::min(end, steps["stopping"].front());
      result_.recordedS = std::max(0.0, std::chrono::duration<double>(end - steps["recording"].front()).count());
    }
  }

  // The real application on the same folders, until nothing is left to upload (first start) or
  // the empty session folders are swept (second start); then closed as a user closes it.
  void restart(int start) {
    const std::string where = start == 1 ? "the first restart" : "the second restart";
    auto app = spawn({}, {VORLA_CORVENA});
    if (!app.valid()) return;
    const fs::path recordings = root_ + "/data/vorla/recordings";
    const fs::path store = root_ + "/data/vorla/shared_prefs.json";
    auto settled = [&] {
      for (const auto& f : leftUnder(recordings, start == 2))
        if (start == 2 || waitsForUpload(f)) return false;
      return readFile(store).find("/recordings/") == std::string::npos;
    };
    std::string output;
    const auto deadline = Steady::now() + 120s;
    bool done = false;
    while (Steady::now() < deadline && !app.hasExited()) {
      platform::readUntilEof(app.outputFd(), Steady::now() + 250ms, &output, 1 << 16);
      if ((done = settled())) break;
    }
    const bool endedEarly = app.hasExited();
    if (!done) {
      result_.failures.push_back(where + " did not settle; left: " + listing(recordings));
      result_.report += "--- corvena (" + where + "):\n" + output;
    }
    ::kill(app.pid(), SIGTERM);
    if (!app.waitUntil(platform::deadlineAfter(20s))) {
      result_.failures.push_back(where + ": corvena did not end on SIGTERM");
      app.kill();
    } else if (const int code = app.exitCode().value_or(-1); code != 0 && code != 128 + SIGTERM) {
      // SIGTERM ends it like closing the window, or, before its start-up has set that up, as
      // the signal does by default: anything else is a crash or a failed quit.
      result_.failures.push_back(where + ": corvena " + (endedEarly ? "ended by itself" : "ended on SIGTERM") +
                                 " with code " + std::to_string(code));
    }
    if (!groupEnds(app.pid(), 10s)) {
      result_.failures.push_back(where + ": a child of corvena outlived it");
      ::kill(-app.pid(), SIGKILL);
    }
  }

  static std::string listing(const fs::path& root) {
    std::string text;
    for (const auto& f : leftUnder(root, false)) text += f + " ";
    return text.empty() ? "nothing" : text;
  }

  void check() {
    // Nothing left behind.
    for (const auto& f : leftUnder(root_ + "/data/vorla/recordings", true))
      result_.failures.push_back("left in the recordings: " + f);
    const std::string temp = root_ + "/tmp/vorla-" + std::to_string(::getuid());
    for (const auto& f : leftUnder(temp, true))
      if (f.find("vorla_pipes_") != std::string::npos || f.find(".tmp") != std::string::npos || isMedia(f))
        result_.failures.push_back("left in the temporary folder: " + f);
    // A lock file may stay when the application is ended before its start-up completes; it
    // must not be held by anything.
    for (const auto& f : leftUnder(root_ + "/run", false)) {
      if (f.find(".lock") == std::string::npos) continue;
      const int fd = ::open((root_ + "/run/" + f).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) result_.failures.push_back("lock still held: " + f);
      if (fd >= 0) ::close(fd);
    }
    if (readFile(root_ + "/data/vorla/shared_prefs.json").find("/recordings/") != std::string::npos)
      result_.failures.push_back("an upload record was left in the store");

    // Every submitted chunk is in the peer and playable; every uploaded object is submitted once.
    const Json state = curlJson("GET", base_ + "__control/state");
    std::vector<std::string> stubs;
    if (state.contains("submissions") && state["submissions"].contains("5531"))
      for (const auto& s : state["submissions"]["5531"])
        if (s["id"] != 77) stubs.push_back(s["video_stub"].get<std::string>());
    const std::set<std::string> unique(stubs.begin(), stubs.end());
    if (unique.size() != stubs.size()) result_.failures.push_back("a chunk was submitted twice");
    std::set<std::string> stored;
    const Json requests = curlJson("GET", testing_support::s3PeerUrl() + "__control/requests?bucket=" + bucket_);
    if (requests.is_array())
      for (const auto& r : requests)
        if (r.value("method", "") == "PUT" && r.value("status", 0) == 200) stored.insert(r.value("key", ""));
    if (stored != unique)
      result_.failures.push_back("uploaded " + std::to_string(stored.size()) + " objects, submitted " +
                                 std::to_string(unique.size()));
    result_.chunks = unique.size();
    int n = 0;
    for (const auto& key : unique) {
      const std::string file = root_ + "/objects/" + std::to_string(n++) + ".mp4";
      testing_support::outputOf({"/usr/bin/curl", "-s", "-o", file, "-G",
                                 testing_support::s3PeerUrl() + "__control/object", "--data-urlencode",
                                 "bucket=" + bucket_, "--data-urlencode", "key=" + key});
      const testing_support::Streams s = testing_support::streamsOf(file);
      // Picture and sound in one chunk; only sound when the picture's remnant was unreadable.
      if (s.video <= 0 && s.audio <= 0) result_.failures.push_back(key + " is not playable");
      if (s.video > 1.5 && s.audio <= 0) result_.failures.push_back(key + " has no sound");
      if (const std::optional<int> index = chunkOfKey(key)) {
        result_.recovered[*index].video += s.video;
        result_.recovered[*index].audio += s.audio;
      } else {
        result_.failures.push_back(key + " names no chunk");
      }
    }
    // Chunk by chunk, so that a chunk uploaded before the kill cannot make up for one that
    // recovery shortened.
    for (const auto& [index, disk] : result_.onDisk) {
      const testing_support::Streams up = result_.recovered[index];
      char lost[200];
      if (up.video < disk.video - kRoundingS) {
        std::snprintf(lost, sizeof lost,
                      "picture lost in chunk %d: %.2f s uploaded of %.2f s on the disk after the kill", index, up.video,
                      disk.video);
        result_.failures.push_back(lost);
      }
      if (up.audio < disk.audio - kRoundingS) {
        std::snprintf(lost, sizeof lost, "sound lost in chunk %d: %.2f s uploaded of %.2f s on the disk after the kill",
                      index, up.audio, disk.audio);
        result_.failures.push_back(lost);
      }
    }
  }

  void appendReport(const std::string& line) { result_.report += line + "\n"; }

  std::mt19937_64 rng_;
  Moment moment_;
  std::string root_, tenant_, base_, bucket_;
  RunResult result_;
};

uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(KillAtAnyMoment, EverySecondRecordedIsUploadedAndSubmittedOnce) {
  if (testing_support::serviceUrl().empty() || testing_support::s3PeerUrl().empty())
    GTEST_SKIP() << "needs the test bed's fake service and S3 peer";
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed's display and sound";
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/setsid")) GTEST_SKIP() << "needs ffmpeg and setsid";
  const uint64_t seed = envNumber("VORLA_KILL_SEED", std::random_device{}());
  const int runs = static_cast<int>(envNumber("VORLA_KILL_RUNS", 20));
  // Each road records the screen with a software encoder: one road per two cores, at most
  // three, so that a small machine measures the product and not its own overload.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int parallel = static_cast<int>(envNumber("VORLA_KILL_PARALLEL", std::clamp(cores / 2, 1, 3)));
  std::printf("kill test: seed %llu (VORLA_KILL_SEED=%llu repeats it), %d runs, %d at a time\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), runs, parallel);
  // Children of a killed road become ours, so none can hide from the orphan check.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  std::vector<RunResult> results(static_cast<size_t>(runs));
  std::atomic<int> next{0};
  std::mutex printing;
  std::vector<std::thread> workers;
  for (int w = 0; w < std::max(1, parallel); ++w) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < runs;) {
        KillRun run(i, seed + static_cast<uint64_t>(i), kMoments[i % std::size(kMoments)]);
        results[static_cast<size_t>(i)] = run.run();
        const RunResult& r = results[static_cast<size_t>(i)];
        const testing_support::Streams disk = total(r.onDisk), up = total(r.recovered);
        std::lock_guard lock(printing);
        std::printf(
            "run %2d %-48s recorded %5.2f s; on disk picture %5.2f s, sound %5.2f s; "
            "recovered picture %5.2f s, sound %5.2f s in %zu chunks%s\n",
            i, r.moment.c_str(), r.recordedS, disk.video, disk.audio, up.video, up.audio, r.chunks,
            r.failures.empty() ? "" : "  FAILED");
        std::fflush(stdout);
      }
    });
  }
  for (auto& w : workers) w.join();

  double recorded = 0, diskVideo = 0, diskAudio = 0, video = 0, audio = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    const RunResult& r = results[i];
    recorded += r.recordedS;
    diskVideo += total(r.onDisk).video;
    diskAudio += total(r.onDisk).audio;
    video += total(r.recovered).video;
    audio += total(r.recovered).audio;
    for (const auto& f : r.failures) ADD_FAILURE() << "run " << i << " (" << r.moment << "): " << f;
    if (!r.failures.empty()) std::printf("--- run %zu output:\n%s\n", i, r.report.c_str());
  }
  std::printf(
      "kill test: %.2f s recorded over %d runs; on the disk after the kills picture %.2f s and sound %.2f s; "
      "recovered picture %.2f s and sound %.2f s\n",
      recorded, runs, diskVideo, diskAudio, video, audio);
  RecordProperty("recorded_s", std::to_string(recorded));
  RecordProperty("on_disk_video_s", std::to_string(diskVideo));
  RecordProperty("on_disk_audio_s", std::to_string(diskAudio));
  RecordProperty("recovered_video_s", std::to_string(video));
  RecordProperty("recovered_audio_s", std::to_string(audio));
}

}  // namespace
