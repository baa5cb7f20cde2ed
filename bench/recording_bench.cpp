// A recording of a changing 1920x1080 screen and the test bed's microphone through the worker,
// and at the same time ffmpeg grabbing the same screen and microphone itself (x11grab + pulse)
// with the same encoder arguments: one run, the same pictures for both. Each side has two
// cores of its own: recording_bench.sh starts this program on cores 0 and 1 (the worker's
// threads and its ffmpeg children inherit them), the grabbing ffmpeg is started on cores 2 and
// 3, and the screen painter and the memory sampler move to the cores beyond. Run it through
// scripts/testbed.sh. Reports the CPU seconds of each side (the worker: this process and its
// ffmpeg children, without the painter, the sampler and the other ffmpeg), the whole footprint
// of each side twice (the peak of the summed resident memory of the worker's process and all
// its children, against the grabbing ffmpeg's own peak, and the same peaks of the summed
// proportional memory, PSS, in which the libraries several processes share count once), what
// this process held before the recording, dropped video frames and audio blocks, and the
// chunks made. The argument is the chunk length in ms: the default 10 minutes (no rotation in
// a minute) or short chunks that rotate several times. VORLA_BENCH_SECONDS shortens the 60 s
// recordings; recording_bench.sh prints the comparison against the goals.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "app/utils/allocator_policy.h"
#include "bench/screen_grab_side.h"
#include "platform/process/child_process.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/recorder/screen_record_worker.h"

namespace {

using bench_support::cpuSeconds;
using bench_support::peakMiB;
using bench_support::scratch;
using bench_support::grabArgs;
using bench_support::kH;
using bench_support::kW;
using bench_support::lastDrop;
using bench_support::leaveMeasuredCores;
using bench_support::ScreenChanger;
using bench_support::seconds;
using bench_support::threadCpuSeconds;

// What a process holds in memory: its resident bytes (every page it maps, shared library pages
// counted in full in each process that maps them) and its proportional share (each page
// divided among the processes that map it, so that summed over several processes the shared
// ffmpeg and system libraries count once).
struct Memory {
  long resident = 0;
  long proportional = 0;
  Memory& operator+=(const Memory& o) {
    resident += o.resident;
    proportional += o.proportional;
    return *this;
  }
};

Memory memoryOf(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  // "Rss:   1234 kB" lines after a first line naming the range.
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Rss:")) m.resident = std::atol(line.c_str() + 4) * 1024;
    if (line.starts_with("Pss:")) m.proportional = std::atol(line.c_str() + 4) * 1024;
  }
  return m;
}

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

// Samples, every 20 ms, the memory of this process and all its descendants except one subtree
// (the grabbing ffmpeg), and that subtree's alone; keeps the peak of each sum.
class FootprintSampler {
 public:
  explicit FootprintSampler(pid_t apart) : apart_(apart), thread_([this] { run(); }) {}
  ~FootprintSampler() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const Peak& ours() const { return ours_; }
  // This process alone, and its children alone (its ffmpeg encoders and remuxes).
  const Peak& self() const { return self_; }
  const Peak& children() const { return children_; }
  const Peak& apart() const { return apart_peak_; }
  // The CPU time the sampling took, known once stopped (a joined thread has no clock left to
  // read): it is not part of either recording.
  double cpuSeconds() const { return cpuSeconds_.load(); }

 private:
  void run() {
    leaveMeasuredCores();
    while (!stop_) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    cpuSeconds_ = ts.tv_sec + ts.tv_nsec / 1e9;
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
  // The memory of `root`'s descendants, leaving out the subtree of `skip`.
  static Memory descendants(pid_t root, pid_t skip) {
    Memory m;
    for (pid_t child : childrenOf(root))
      if (child != skip) {
        m += memoryOf(child);
        m += descendants(child, skip);
      }
    return m;
  }
  void sample() {
    const pid_t self = ::getpid();
    const Memory own = memoryOf(self);
    const Memory kids = descendants(self, apart_);
    Memory ours = own;
    ours += kids;
    Memory apart = memoryOf(apart_);
    apart += descendants(apart_, 0);
    ours_.offer(ours);
    self_.offer(own);
    children_.offer(kids);
    apart_peak_.offer(apart);
  }

  const pid_t apart_;
  std::atomic<bool> stop_{false};
  std::atomic<double> cpuSeconds_{0};
  Peak ours_, self_, children_, apart_peak_;
  std::thread thread_;
};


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
  fs::create_directories(dir / "active");
  fs::create_directories(dir / "upload_queue");
  RecordingParams params;
  params.chunkDurationMs = chunkMs;
  params.outputPath = Utf8ToWide((dir / "active" / "chunk_000.mp4").string());
  params.activeDir = Utf8ToWide((dir / "active").string() + "/");
  params.uploadQueueDir = Utf8ToWide((dir / "upload_queue").string() + "/");
  FFmpegEncoderOptions options;
  options.ffmpegDir = "/usr/bin/";
  bench_support::settleEncoderChoice(options);

  ScreenChanger changer;
  for (auto _ : state) {
    const double self0 = cpuSeconds(RUSAGE_SELF), kids0 = cpuSeconds(RUSAGE_CHILDREN);
    const double paint0 = changer.cpuSeconds();
    int err = 0;
    platform::ChildProcess grab = platform::ChildProcess::spawn(grabArgs(secs, display), &err);
    if (!grab.valid()) {
      state.SkipWithError("ffmpeg did not start");
      return;
    }
    // What this process holds before the recording starts: the benchmark itself, its painter
    // and the libraries, counted in the worker's own figure all the same.
    const Memory selfBefore = memoryOf(::getpid());
    FootprintSampler footprint(grab.pid());
    ScreenRecordWorker worker(makeProductionBackends(options), ScreenRecordWorkerOptions{});
    std::atomic<bool> complete{false};
    std::atomic<int> chunks{0};
    worker.start(params, [&](WorkerEventData e) {
      if (e.type == WorkerEventType::Complete) complete = true;
      if (e.type == WorkerEventType::ChunkReady) ++chunks;
    });
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    // What this process still holds at the end, after whatever backlog the recording had.
    const Memory selfAtEnd = memoryOf(::getpid());
    worker.stop();
    footprint.stop();
    std::string output;
    const auto deadline = platform::deadlineAfter(std::chrono::minutes(10));
    platform::readUntilEof(grab.outputFd(), deadline, &output, 1 << 20);
    grab.waitUntil(deadline);
    const int grabExit = grab.exitCode().value_or(1);
    const double grabCpu = cpuSeconds(grab.resourceUsage());
    const double grabPeak = peakMiB(grab.resourceUsage());
    if (!complete) state.SkipWithError("the recording did not complete");
    if (grabExit != 0) state.SkipWithError(output.substr(output.size() > 2000 ? output.size() - 2000 : 0).c_str());
    const double workerSelf =
        cpuSeconds(RUSAGE_SELF) - self0 - (changer.cpuSeconds() - paint0) - footprint.cpuSeconds();
    const double workerKids = cpuSeconds(RUSAGE_CHILDREN) - kids0 - grabCpu;
    const double workerCpu = workerSelf + workerKids;
    state.counters["worker_cpu_s"] = workerCpu;
    state.counters["worker_self_cpu_s"] = workerSelf;
    state.counters["worker_ffmpeg_cpu_s"] = workerKids;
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
    state.counters["worker_self_before_mib"] = selfBefore.resident / 1048576.0;
    state.counters["worker_self_before_pss_mib"] = selfBefore.proportional / 1048576.0;
    state.counters["worker_self_end_mib"] = selfAtEnd.resident / 1048576.0;
    state.counters["worker_self_end_pss_mib"] = selfAtEnd.proportional / 1048576.0;
    state.counters["worker_whole_peak_mib"] = wholePeak;
    state.counters["worker_whole_pss_mib"] = wholePss;
    state.counters["worker_children_peak_mib"] = footprint.children().residentMiB();
    state.counters["worker_children_pss_mib"] = footprint.children().proportionalMiB();
    state.counters["ffmpeg_peak_mib"] = ffmpegPeak;
    state.counters["ffmpeg_pss_mib"] = ffmpegPss;
    state.counters["footprint_rss_ratio"] = ffmpegPeak > 0 ? wholePeak / ffmpegPeak : 0;
    state.counters["footprint_ratio"] = ffmpegPss > 0 ? wholePss / ffmpegPss : 0;
    state.counters["chunks"] = chunks.load();
    state.counters["dropped_video"] = static_cast<double>(worker.droppedVideoFrames());
    state.counters["dropped_audio"] =
        static_cast<double>(worker.droppedAudioChunks() + worker.droppedAudioWrites());
    state.counters["ffmpeg_dropped_video"] = static_cast<double>(lastDrop(output));
  }
}

}  // namespace

// Ten-minute chunks (none ends within the minute), and 10 s chunks (five rotations).
BENCHMARK(BM_WorkerBesideFFmpeg)->Arg(600000)->Arg(10000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  // The recorder runs in the application's process, under its allocator policy.
  allocator_policy::apply();
  return bench_support::runBenchmarks(argc, argv);
}
