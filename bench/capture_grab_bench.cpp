// Cost of taking one picture of the primary monitor and handing it over as packed BGRA, the
// work the capture does per frame. The goal is at least 60 pictures per second on one core at
// 1920 x 1080, so capture never limits a 30 fps recording. Needs an X display (DISPLAY), e.g.
// scripts/testbed.sh build/bench/capture_grab_bench.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/capture/frame_source.h"
#include "windows/vorla_recorder/recorder/wgc_capture.h"

namespace {

// One grab into shared memory plus the packed read-back, on the calling thread.
void BM_GrabAndReadBack(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  platform::capture::FrameSource::Options options;
  options.manual = true;
  auto source = std::make_shared<platform::capture::FrameSource>(options);
  WgcCapture capture(source);
  if (capture.init(0) != 0) {
    state.SkipWithError("capture init failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    source->grabOnce();
    CapturedFrame frame = capture.acquireFrame();
    bytes += frame.pixels.size();
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["width"] = capture.itemSize.width;
  state.counters["height"] = capture.itemSize.height;
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GrabAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The free-running grabber thread with a reader polling as fast as it can: the sustained rate
// of distinct pictures the capture delivers.
void BM_SustainedDelivery(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  platform::capture::FrameSource::Options options;
  options.interval = std::chrono::microseconds(1000);  // as fast as the grabs go
  WgcCapture capture(std::make_shared<platform::capture::FrameSource>(options));
  if (capture.init(0) != 0) {
    state.SkipWithError("capture init failed");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    CapturedFrame frame;
    while (frame.empty()) frame = capture.acquireFrame();
    ++frames;
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SustainedDelivery)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
