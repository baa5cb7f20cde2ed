// A recording of a changing 1920x1080 screen and the test bed's microphone through the worker,
// and at the same time ffmpeg grabbing the same screen and microphone itself (x11grab + pulse)
// with the same encoder arguments: one run, the same pictures for both. The worker records in
// a process of its own, recording_side, which holds only the recorder (not this program's
// benchmark library, screen painter and memory sampler). Each side has two cores of its own:
// recording_bench.sh starts this program on cores 0 and 1 and the worker's side inherits them
// (its ffmpeg children too), the grabbing ffmpeg is started on cores 2 and 3, and the screen
// painter and the memory sampler move to the cores beyond. Run it through scripts/testbed.sh.
// Reports the CPU seconds of each side (the worker's process and its ffmpeg children, against
// the grabbing ffmpeg), the whole footprint of each side twice (the peak of the summed resident
// memory of the worker's process and all its children, against the grabbing ffmpeg's own peak,
// and the same peaks of the summed proportional memory, PSS, in which the libraries several
// processes share count once), what the worker's process held before the recording, dropped
// video frames and audio blocks, and the chunks made. The argument is the chunk length in ms:
// the default 10 minutes (no rotation in a minute) or short chunks that rotate several times.
// VORLA_BENCH_SECONDS shortens the 60 s recordings; recording_bench.sh prints the comparison
// against the goals.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/screen_grab_side.h"
#include "platform/process/child_process.h"

namespace {

using bench_support::cpuSeconds;
using bench_support::grabArgs;
using bench_support::lastDrop;
using bench_support::leaveMeasuredCores;
using bench_support::Memory;
using bench_support::memoryOf;
using bench_support::peakMiB;
using bench_support::scratch;
using bench_support::ScreenChanger;
using bench_support::seconds;

// A peak of each measure of a summed Memory, in MiB.
class Peak {
 public:
  void offer(const Memory& m) {
    raise(resident_, m.resident);
    raise(proportional_, m.proportional);
  }
  double residentMiB() const { return resident_ / 1048576.0; }
  double proportionalMiB() const { return proportional_ / 1048576.0; }

 private:
  static void raise(std::atomic<long>& peak, long value) {
    long seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
  }
  std::atomic<long> resident_{0}, proportional_{0};
};

// Samples, every 20 ms, the memory of two process trees (the worker's side and the grabbing
// ffmpeg), each the sum over a process and all its descendants; keeps the peak of each sum.
class FootprintSampler {
 public:
  FootprintSampler(pid_t ours, pid_t apart) : ours_pid_(ours), apart_(apart), thread_([this] { run(); }) {}
  ~FootprintSampler() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const Peak& ours() const { return ours_; }
  // The worker's process alone, and its children alone (its ffmpeg encoders and remuxes).
  const Peak& self() const { return self_; }
  const Peak& children() const { return children_; }
  const Peak& apart() const { return apart_peak_; }

 private:
  void run() {
    leaveMeasuredCores();
    while (!stop_) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream in(task.path() / "children");
      pid_t child = 0;
      while (in >> child) out.push_back(child);
    }
    return out;
  }
  static Memory descendants(pid_t root) {
    Memory m;
    for (pid_t child : childrenOf(root)) {
      m += memoryOf(child);
      m += descendants(child);
    }
    return m;
  }
  void sample() {
    const Memory own = memoryOf(ours_pid_);
    const Memory kids = descendants(ours_pid_);
    Memory ours = own;
    ours += kids;
    Memory apart = memoryOf(apart_);
    apart += descendants(apart_);
    ours_.offer(ours);
    self_.offer(own);
    children_.offer(kids);
    apart_peak_.offer(apart);
  }

  const pid_t ours_pid_, apart_;
  std::atomic<bool> stop_{false};
  Peak ours_, self_, children_, apart_peak_;
  std::thread thread_;
};

// The "key value" lines of the worker side's report.
std::map<std::string, double> reportOf(const std::string& output) {
  std::map<std::string, double> report;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos) continue;
    char* end = nullptr;
    const double value = std::strtod(line.c_str() + space + 1, &end);
    if (end && *end == '\0' && end != line.c_str() + space + 1) report[line.substr(0, space)] = value;
  }
  return report;
}

// Reads fd into *text until a line `line` has come; false at end of file or the deadline.
bool readUntilLine(int fd, const std::string& line, platform::Deadline deadline, std::string* text) {
  char buf[4096];
  while (text->find("\n" + line + "\n") == std::string::npos && !text->starts_with(line + "\n")) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text->append(buf, static_cast<size_t>(n));
  }
  return true;
}

// The worker's side, recording_side, beside this program.
std::string sideProgram() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "recording_side").string();
}

void BM_WorkerBesideFFmpeg(benchmark::State& state) {
  const int secs = seconds();
  const int64_t chunkMs = state.range(0);
  const char* display = std::getenv("DISPLAY");
  if (!display || !std::getenv("PULSE_SERVER")) {
    state.SkipWithError("needs DISPLAY and PULSE_SERVER (scripts/testbed.sh)");
    return;
  }
  namespace fs = std::filesystem;
  const fs::path dir = scratch() + "session";
  FFmpegEncoderOptions options;
  options.ffmpegDir = "/usr/bin/";
  bench_support::settleEncoderChoice(options);

  ScreenChanger changer;
  for (auto _ : state) {
    fs::remove_all(dir);
    fs::create_directories(dir / "active");
    fs::create_directories(dir / "upload_queue");
    // The worker's side sets itself up first (its encoder choice, the libraries it loads); then
    // ffmpeg starts and, right after it, the recording.
    std::string err;
    platform::ChildProcess side = platform::ChildProcess::spawn(
        {sideProgram(), std::to_string(secs), std::to_string(chunkMs), dir.string() + "/"}, &err);
    std::string sideOutput;
    if (!side.valid() ||
        !readUntilLine(side.outputFd(), "ready", platform::deadlineAfter(std::chrono::minutes(1)), &sideOutput)) {
      state.SkipWithError(("recording_side did not start: " + sideOutput).c_str());
      return;
    }
    platform::ChildProcess grab = platform::ChildProcess::spawn(grabArgs(secs, display), &err);
    if (!grab.valid()) {
      side.kill();
      state.SkipWithError("ffmpeg did not start");
      return;
    }
    ::kill(side.pid(), SIGUSR1);
    FootprintSampler footprint(side.pid(), grab.pid());
    const auto deadline = platform::deadlineAfter(std::chrono::seconds(secs) + std::chrono::minutes(10));
    // Both read at once: neither may stall on a full pipe while the other is read.
    std::string output;
    std::thread sideReader([&] { platform::readUntilEof(side.outputFd(), deadline, &sideOutput, 1 << 20); });
    platform::readUntilEof(grab.outputFd(), deadline, &output, 1 << 20);
    sideReader.join();
    side.waitUntil(deadline);
    grab.waitUntil(deadline);
    footprint.stop();
    const std::map<std::string, double> report = reportOf(sideOutput);
    const auto figure = [&](const char* key) {
      const auto it = report.find(key);
      return it == report.end() ? 0.0 : it->second;
    };
    const int grabExit = grab.exitCode().value_or(1);
    const double grabCpu = cpuSeconds(grab.resourceUsage());
    const double grabPeak = peakMiB(grab.resourceUsage());
    if (side.exitCode().value_or(1) != 0 || figure("complete") != 1) {
      state.SkipWithError(("the recording did not complete: " +
                           sideOutput.substr(sideOutput.size() > 2000 ? sideOutput.size() - 2000 : 0))
                              .c_str());
    }
    if (grabExit != 0) state.SkipWithError(output.substr(output.size() > 2000 ? output.size() - 2000 : 0).c_str());
    // The side's usage counts the ffmpeg children it waited for.
    const double workerCpu = cpuSeconds(side.resourceUsage());
    state.counters["worker_cpu_s"] = workerCpu;
    state.counters["worker_self_cpu_s"] = figure("self_cpu_s");
    state.counters["worker_ffmpeg_cpu_s"] = figure("children_cpu_s");
    state.counters["ffmpeg_cpu_s"] = grabCpu;
    state.counters["cpu_ratio"] = grabCpu > 0 ? workerCpu / grabCpu : 0;
    // Sampled, for both sides alike; the grabbing ffmpeg's own exact resident peak is taken
    // too. The goal is judged on the proportional sums: what each side's processes together
    // hold, with the libraries they share counted once.
    const double ffmpegPeak = std::max(grabPeak, footprint.apart().residentMiB());
    const double wholePeak = footprint.ours().residentMiB();
    const double ffmpegPss = footprint.apart().proportionalMiB();
    const double wholePss = footprint.ours().proportionalMiB();
    state.counters["worker_self_peak_mib"] = footprint.self().residentMiB();
    state.counters["worker_self_pss_mib"] = footprint.self().proportionalMiB();
    state.counters["worker_self_before_mib"] = figure("before_rss") / 1048576.0;
    state.counters["worker_self_before_pss_mib"] = figure("before_pss") / 1048576.0;
    state.counters["worker_self_end_mib"] = figure("end_rss") / 1048576.0;
    state.counters["worker_self_end_pss_mib"] = figure("end_pss") / 1048576.0;
    state.counters["worker_whole_peak_mib"] = wholePeak;
    state.counters["worker_whole_pss_mib"] = wholePss;
    state.counters["worker_children_peak_mib"] = footprint.children().residentMiB();
    state.counters["worker_children_pss_mib"] = footprint.children().proportionalMiB();
    state.counters["ffmpeg_peak_mib"] = ffmpegPeak;
    state.counters["ffmpeg_pss_mib"] = ffmpegPss;
    state.counters["footprint_rss_ratio"] = ffmpegPeak > 0 ? wholePeak / ffmpegPeak : 0;
    state.counters["footprint_ratio"] = ffmpegPss > 0 ? wholePss / ffmpegPss : 0;
    state.counters["chunks"] = figure("chunks");
    state.counters["dropped_video"] = figure("dropped_video");
    state.counters["dropped_audio"] = figure("dropped_audio");
    state.counters["ffmpeg_dropped_video"] = static_cast<double>(lastDrop(output));
  }
}

}  // namespace

// Ten-minute chunks (none ends within the minute), and 10 s chunks (five rotations).
BENCHMARK(BM_WorkerBesideFFmpeg)->Arg(600000)->Arg(10000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
