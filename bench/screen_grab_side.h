// The plain ffmpeg side of the recording benchmarks and what both sides share: a changing
// 1920x1080 screen, ffmpeg grabbing that screen and the microphone itself (x11grab + pulse)
// with the product's own encoder arguments on cores 2 and 3, and the helpers that keep the
// benchmark's own threads off the four measured cores.
#pragma once

#include <X11/Xlib.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "windows/vorla_recorder/recorder/ffmpeg_args.h"
#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace bench_support {

inline constexpr int kW = 1920, kH = 1080;

inline int seconds() {
  const char* s = std::getenv("VORLA_BENCH_SECONDS");
  return s && std::atoi(s) > 0 ? std::atoi(s) : 60;
}

// The cores the two recordings run on; the bench's own helpers keep off them.
inline constexpr int kMeasuredCores = 4;

// Moves the calling thread to the cores beyond the measured ones (when the machine has any).
inline void leaveMeasuredCores() {
  const int n = static_cast<int>(std::thread::hardware_concurrency());
  if (n <= kMeasuredCores) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = kMeasuredCores; c < n; ++c) CPU_SET(c, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

inline double threadCpuSeconds(std::thread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The encoder choice the benchmarks share, so that every side records with the same encoder.
inline const std::shared_ptr<H264EncoderProbe>& encoderChoice() {
  static const auto probe = std::make_shared<H264EncoderProbe>();
  return probe;
}

// Settles the shared encoder choice before measuring and has `options` use it: grabArgs() uses
// the same encoder.
inline void settleEncoderChoice(FFmpegEncoderOptions& options) {
  options.probe = encoderChoice();
  FFmpegEncoder warm(options);
  warm.init(Utf8ToWide(scratch() + "warm.mp4"), 64, 64, 30, 5000000, 44100, 128000, false);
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
  double cpuSeconds() { return threadCpuSeconds(thread_); }

 private:
  void run() {
    leaveMeasuredCores();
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
inline long lastDrop(const std::string& out) {
  const size_t at = out.rfind("drop=");
  return at == std::string::npos ? 0 : std::atol(out.c_str() + at + 5);
}

// ffmpeg recording the screen and the microphone on its own, with the driver's own words: the
// prefix and the encoder arguments of its child.
inline std::vector<std::string> grabArgs(int secs, const std::string& display) {
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  // On its own two cores, whichever cores this process was given.
  const std::vector<std::string> pinned = {"/usr/bin/taskset", "-c", "2,3"};
  const auto video = ffmpeg_args::video(ffmpeg, 30, "PIPE", encoderChoice()->codecInUse(), 5000000, "OUT");
  const auto both = ffmpeg_args::videoAndAudio(ffmpeg, 30, "PIPE", encoderChoice()->codecInUse(), 5000000, "OUT", 44100,
                                               "APIPE", 128000, "AOUT");
  auto between = [](const std::vector<std::string>& a, const std::string& from, const std::string& to) {
    auto b = std::find(a.begin(), a.end(), from);
    auto e = std::find(b, a.end(), to);
    return std::vector<std::string>(b + 1, e);
  };
  std::vector<std::string> argv = pinned;
  // The prefix, up to where the pipe's input begins.
  argv.insert(argv.end(), video.begin(), std::find(video.begin(), video.end(), "-probesize"));
  // With the pointer, as the worker's pictures show it: on this test picture a drawn pointer
  // alone changes x264's scene-cut choices, and so its cost, by several per cent.
  argv.insert(argv.end(), {"-f", "x11grab", "-draw_mouse", "1", "-framerate", "30", "-video_size",
                           std::to_string(kW) + "x" + std::to_string(kH), "-i", display, "-f", "pulse", "-i", "default",
                           "-map", "0:v", "-map", "1:a"});
  const auto videoEnc = between(video, "PIPE", "-movflags");
  const auto audioEnc = between(both, "1:a", "-movflags");
  argv.insert(argv.end(), videoEnc.begin(), videoEnc.end());
  argv.insert(argv.end(), audioEnc.begin(), audioEnc.end());
  argv.insert(argv.end(), {"-stats", "-t", std::to_string(secs)});
  const auto tail = std::find(video.begin(), video.end(), "-movflags");
  argv.insert(argv.end(), tail, video.end() - 1);
  argv.push_back(scratch() + "grab.mp4");
  return argv;
}

}  // namespace bench_support
