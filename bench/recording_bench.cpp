// A recording of a changing 1920x1080 screen and the test bed's microphone through the worker,
// and at the same time ffmpeg grabbing the same screen and microphone itself (x11grab + pulse)
// with the same encoder arguments: one run, the same pictures for both. Each side has two
// cores of its own: recording_bench.sh starts this program on cores 0 and 1 (the worker's
// threads and its ffmpeg children inherit them), the grabbing ffmpeg is started on cores 2 and
// 3, and the screen painter and the memory sampler move to the cores beyond. Run it through
// scripts/testbed.sh. Reports the CPU seconds of each side (the worker: this process and its
// ffmpeg children, without the painter, the sampler and the other ffmpeg), the whole footprint
// of each side (the peak of the summed resident memory of the worker's process and all its
// children, against the grabbing ffmpeg's own peak), what this process held before the
// recording, dropped video frames and audio blocks, and the chunks made. The argument is the
// chunk length in ms: the default 10 minutes (no rotation in a minute) or short chunks that
// rotate several times. VORLA_BENCH_SECONDS
// shortens the 60 s recordings; recording_bench.sh prints the comparison against the goals.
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

long residentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * sysconf(_SC_PAGESIZE);
}

// Samples, every 20 ms, the resident memory of this process and all its descendants except
// one subtree (the grabbing ffmpeg), and that subtree's alone; keeps the peak of each sum.
class FootprintSampler {
 public:
  explicit FootprintSampler(pid_t apart) : apart_(apart), thread_([this] { run(); }) {}
  ~FootprintSampler() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double oursPeakMiB() const { return oursPeak_ / 1048576.0; }
  // This process alone, and its children alone (its ffmpeg encoders and remuxes).
  double selfPeakMiB() const { return selfPeak_ / 1048576.0; }
  double childrenPeakMiB() const { return childrenPeak_ / 1048576.0; }
  double apartPeakMiB() const { return apartPeak_ / 1048576.0; }
  double cpuSeconds() { return threadCpuSeconds(thread_); }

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
  // The resident bytes of `root` and its descendants, leaving out the subtree of `skip`.
  static long subtreeBytes(pid_t root, pid_t skip) {
    long bytes = residentBytes(root);
    for (pid_t child : childrenOf(root))
      if (child != skip) bytes += subtreeBytes(child, skip);
    return bytes;
  }
  void sample() {
    const pid_t self = ::getpid();
    const long ours = subtreeBytes(self, apart_);
    const long own = residentBytes(self);
    const long apart = subtreeBytes(apart_, 0);
    oursPeak_ = std::max(oursPeak_.load(), ours);
    apartPeak_ = std::max(apartPeak_.load(), apart);
    selfPeak_ = std::max(selfPeak_.load(), own);
    childrenPeak_ = std::max(childrenPeak_.load(), ours - own);
  }

  const pid_t apart_;
  std::atomic<bool> stop_{false};
  std::atomic<long> oursPeak_{0}, apartPeak_{0}, selfPeak_{0}, childrenPeak_{0};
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
    const double selfBeforeMiB = residentBytes(::getpid()) / 1048576.0;
    FootprintSampler footprint(grab.pid());
    ScreenRecordWorker worker(makeProductionBackends(options), ScreenRecordWorkerOptions{});
    std::atomic<bool> complete{false};
    std::atomic<int> chunks{0};
    worker.start(params, [&](WorkerEventData e) {
      if (e.type == WorkerEventType::Complete) complete = true;
      if (e.type == WorkerEventType::ChunkReady) ++chunks;
    });
    std::this_thread::sleep_for(std::chrono::seconds(secs));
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
    // Sampled, for both sides alike; the grabbing ffmpeg's own exact peak is taken too.
    const double wholePeak = footprint.oursPeakMiB();
    const double ffmpegPeak = std::max(grabPeak, footprint.apartPeakMiB());
    state.counters["worker_self_peak_mib"] = footprint.selfPeakMiB();
    state.counters["worker_self_before_mib"] = selfBeforeMiB;
    state.counters["worker_whole_peak_mib"] = wholePeak;
    state.counters["worker_children_peak_mib"] = footprint.childrenPeakMiB();
    state.counters["ffmpeg_peak_mib"] = ffmpegPeak;
    state.counters["footprint_ratio"] = ffmpegPeak > 0 ? wholePeak / ffmpegPeak : 0;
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

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
