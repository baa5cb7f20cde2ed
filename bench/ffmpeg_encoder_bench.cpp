// Encoding 10 s of 1920x1080 BGRA at 30 fps through the encoder driver (frames written into
// the video FIFO) against ffmpeg reading the same raw frames from a file with the same
// encoder arguments. Each run reports wall seconds and CPU seconds (this process plus its
// reaped children); ffmpeg_encoder_bench.sh prints the driver/plain ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "platform/process/child_process.h"
#include "windows/vorla_recorder/recorder/ffmpeg_args.h"
#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"
#include "windows/vorla_recorder/recorder/picture_stream.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

using bench_support::scratch;

constexpr int kW = 1920, kH = 1080, kFps = 30, kSeconds = 10, kDistinct = 30;
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 4;

// 30 distinct frames (a moving gradient with a bright square), cycled for the whole run.
const std::vector<std::vector<uint8_t>>& frames() {
  static std::vector<std::vector<uint8_t>> all = [] {
    std::vector<std::vector<uint8_t>> out(kDistinct, std::vector<uint8_t>(kFrameBytes));
    for (int f = 0; f < kDistinct; ++f) {
      uint8_t* p = out[f].data();
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x, p += 4) {
          const bool square = x / 64 == f * 2 && y / 64 == 8;
          p[0] = static_cast<uint8_t>((x + f * 8) & 0xFF);
          p[1] = static_cast<uint8_t>((y + f * 4) & 0xFF);
          p[2] = square ? 0xFF : static_cast<uint8_t>((x ^ y) & 0xFF);
          p[3] = 0xFF;
        }
    }
    return out;
  }();
  return all;
}

double cpuSeconds() { return bench_support::cpuSeconds(RUSAGE_SELF) + bench_support::cpuSeconds(RUSAGE_CHILDREN); }

void BM_Driver(benchmark::State& state) {
  FFmpegEncoderOptions options;
  options.ffmpegDir = "/usr/bin/";
  // One choice of encoder for every iteration, as in a recording.
  options.probe = std::make_shared<H264EncoderProbe>();
  const auto& all = frames();
  const std::string out = scratch() + "driver.mp4";
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    FFmpegEncoder enc(options);
    if (enc.init(Utf8ToWide(out), kW, kH, kFps, 5000000, 44100, 128000, false) != S_OK) {
      state.SkipWithError("init failed");
      return;
    }
    for (int i = 0; i < kFps * kSeconds; ++i) enc.writeVideoSample(all[i % kDistinct].data(), kFrameBytes);
    if (enc.finalize() != S_OK) state.SkipWithError("finalize failed");
    cpu += cpuSeconds() - c0;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_PlainFFmpeg(benchmark::State& state) {
  // Settle the encoder choice so both runs use the same codec.
  auto probe = std::make_shared<H264EncoderProbe>();
  {
    FFmpegEncoderOptions options;
    options.ffmpegDir = "/usr/bin/";
    options.probe = probe;
    FFmpegEncoder enc(options);
    enc.init(Utf8ToWide(scratch() + "warm.mp4"), 64, 64, kFps, 5000000, 44100, 128000, false);
  }
  // The same stream the driver writes into its pipe: the header, then each picture with its time.
  const std::string raw = scratch() + "frames.mkv";
  {
    std::ofstream f(raw, std::ios::binary);
    const auto head = picture_stream::header(kW, kH, kFps, PixelFormat::Bgra);
    f.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    int64_t i = 0;
    for (const auto& frame : frames()) {
      const auto block = picture_stream::pictureHeader(i++ * 10000000 / kFps, uint32_t(frame.size()));
      f.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
      f.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }
  }
  auto argv = ffmpeg_args::video("/usr/bin/ffmpeg", kFps, raw, probe->codecInUse(), 5000000, scratch() + "plain.mp4");
  // The same words, reading the 30 frames ten times over from the file.
  argv.insert(std::find(argv.begin(), argv.end(), "-i") - 2, {"-stream_loop", std::to_string(kSeconds - 1)});
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    std::string err;
    auto child = platform::ChildProcess::spawn(argv, &err);
    std::string output;
    platform::readUntilEof(child.outputFd(), platform::deadlineAfter(std::chrono::minutes(5)), &output, 65536);
    child.waitUntil(platform::deadlineAfter(std::chrono::minutes(5)));
    if (child.exitCode().value_or(1) != 0) state.SkipWithError(output.c_str());
    cpu += cpuSeconds() - c0;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_Driver)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PlainFFmpeg)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
