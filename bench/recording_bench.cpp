// A recording of a changing 1920x1080 screen and the test bed's microphone through the worker,
// and at the same time ffmpeg grabbing the same screen and microphone itself (x11grab + pulse)
// with the same encoder arguments: one run, the same pictures and the same machine load for
// both. Run it through scripts/testbed.sh. Reports the CPU seconds of each side (the worker:
// this process and its ffmpeg children, without the painter and the other ffmpeg), peak
// memory, and dropped video frames and audio blocks. VORLA_BENCH_SECONDS shortens the 60 s
// recordings; recording_bench.sh prints the comparison against the goals.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <time.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/process/child_process.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/recorder/screen_record_worker.h"

namespace {

using bench_support::cpuSeconds;
using bench_support::peakMiB;
using bench_support::scratch;

constexpr int kW = 1920, kH = 1080;

int seconds() {
  const char* s = std::getenv("VORLA_BENCH_SECONDS");
  return s && std::atoi(s) > 0 ? std::atoi(s) : 60;
}

// Keeps the screen changing: eight bands that move and change colour about 30 times a second.
class ScreenChanger {
 public:
  ScreenChanger() : thread_([this] { run(); }) {}
  ~ScreenChanger() {
    stop_ = true;
    thread_.join();
  }
  // CPU seconds the painting took so far (not part of either recording).
  double cpuSeconds() {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return ts.tv_sec + ts.tv_nsec / 1e9;
  }

 private:
  void run() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    // Each picture is drawn off screen and shown in one copy, so no grab ever sees half of
    // one: both recorders get the same whole pictures whatever their timing.
    const Pixmap canvas = XCreatePixmap(d, root, kW, kH, DefaultDepth(d, DefaultScreen(d)));
    for (int step = 0; !stop_; ++step) {
      for (int band = 0; band < 8; ++band) {
        const unsigned long rgb = ((step * 7 + band * 30) & 0xff) << 16 | ((band * 32) & 0xff) << 8 | (step & 0xff);
        XSetForeground(d, gc, rgb);
        XFillRectangle(d, canvas, gc, (step * 24 + band * 240) % kW, 0, 240, kH);
      }
      XCopyArea(d, canvas, root, gc, 0, 0, kW, kH, 0, 0);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    XFreePixmap(d, canvas);
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The last "drop=N" of ffmpeg's progress lines.
long lastDrop(const std::string& out) {
  const size_t at = out.rfind("drop=");
  return at == std::string::npos ? 0 : std::atol(out.c_str() + at + 5);
}

// ffmpeg recording the screen and the microphone on its own, with the driver's own words: the
// prefix and the encoder arguments of its two children.
std::vector<std::string> grabArgs(int secs, const std::string& display) {
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  const auto video = FFmpegEncoder::videoArgs(ffmpeg, kW, kH, 30, "PIPE", FFmpegEncoder::codecInUse(), 5000000,
                                              "OUT");
  const auto audio = FFmpegEncoder::audioArgs(ffmpeg, 44100, "PIPE", 128000, "OUT");
  auto between = [](const std::vector<std::string>& a, const std::string& from, const std::string& to) {
    auto b = std::find(a.begin(), a.end(), from);
    auto e = std::find(b, a.end(), to);
    return std::vector<std::string>(b + 1, e);
  };
  std::vector<std::string> argv(video.begin(), std::find(video.begin(), video.end(), "-f"));
  // No pointer: the worker's pictures show none, and on this test picture a drawn pointer alone
  // changes x264's scene-cut choices, and so its cost, by several per cent.
  argv.insert(argv.end(), {"-f", "x11grab", "-draw_mouse", "0", "-framerate", "30", "-video_size", std::to_string(kW) + "x" + std::to_string(kH),
                           "-i", display, "-f", "pulse", "-i", "default", "-map", "0:v", "-map", "1:a"});
  const auto videoEnc = between(video, "PIPE", "-movflags");
  const auto audioEnc = between(audio, "PIPE", "-f");
  argv.insert(argv.end(), videoEnc.begin(), videoEnc.end());
  argv.insert(argv.end(), audioEnc.begin(), audioEnc.end());
  argv.insert(argv.end(), {"-stats", "-t", std::to_string(secs)});
  const auto tail = std::find(video.begin(), video.end(), "-movflags");
  argv.insert(argv.end(), tail, video.end() - 1);
  argv.push_back(scratch() + "grab.mp4");
  return argv;
}

void BM_WorkerBesideFFmpeg(benchmark::State& state) {
  const int secs = seconds();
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
  params.outputPath = Utf8ToWide((dir / "active" / "chunk_000.mp4").string());
  params.activeDir = Utf8ToWide((dir / "active").string() + "/");
  params.uploadQueueDir = Utf8ToWide((dir / "upload_queue").string() + "/");
  FFmpegEncoderOptions options;
  options.ffmpegDir = "/usr/bin/";
  {
    FFmpegEncoder warm(options);  // settles the process-wide encoder choice before measuring
    warm.init(Utf8ToWide(scratch() + "warm.mp4"), 64, 64, 30, 5000000, 44100, 128000, false);
  }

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
    ScreenRecordWorker worker(makeProductionBackends(options), ScreenRecordWorkerOptions{});
    std::atomic<bool> complete{false};
    worker.start(params, [&](WorkerEventData e) {
      if (e.type == WorkerEventType::Complete) complete = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    worker.stop();
    std::string output;
    const auto deadline = platform::deadlineAfter(std::chrono::minutes(10));
    platform::readUntilEof(grab.outputFd(), deadline, &output, 1 << 20);
    grab.waitUntil(deadline);
    const int grabExit = grab.exitCode().value_or(1);
    const double grabCpu = cpuSeconds(grab.resourceUsage());
    const double grabPeak = peakMiB(grab.resourceUsage());
    if (!complete) state.SkipWithError("the recording did not complete");
    if (grabExit != 0) state.SkipWithError(output.substr(output.size() > 2000 ? output.size() - 2000 : 0).c_str());
    const double workerSelf = cpuSeconds(RUSAGE_SELF) - self0 - (changer.cpuSeconds() - paint0);
    const double workerKids = cpuSeconds(RUSAGE_CHILDREN) - kids0 - grabCpu;
    const double workerCpu = workerSelf + workerKids;
    state.counters["worker_cpu_s"] = workerCpu;
    state.counters["worker_self_cpu_s"] = workerSelf;
    state.counters["worker_ffmpeg_cpu_s"] = workerKids;
    state.counters["ffmpeg_cpu_s"] = grabCpu;
    state.counters["cpu_ratio"] = grabCpu > 0 ? workerCpu / grabCpu : 0;
    state.counters["worker_peak_mib"] = peakMiB(RUSAGE_SELF);
    state.counters["ffmpeg_peak_mib"] = grabPeak;
    state.counters["dropped_video"] = static_cast<double>(worker.droppedVideoFrames());
    state.counters["dropped_audio"] =
        static_cast<double>(worker.droppedAudioChunks() + worker.droppedAudioWrites());
    state.counters["ffmpeg_dropped_video"] = static_cast<double>(lastDrop(output));
  }
}

}  // namespace

BENCHMARK(BM_WorkerBesideFFmpeg)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
