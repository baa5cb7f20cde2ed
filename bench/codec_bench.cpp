// Encode and decode cost of the channel codec for the two message shapes that matter: the
// "startRecording" arguments (a map of ids, tokens, numbers and a task list) and a 64 KiB byte
// list (a preview image or a block of samples).
#include <benchmark/benchmark.h>

#include "engine/standard_codec.h"

using namespace engine;

namespace {

EncodableValue startRecordingArgs() {
  EncodableList tasks;
  for (int i = 0; i < 8; ++i)
    tasks.push_back(EncodableValue(EncodableMap{{"id", EncodableValue(int32_t{100 + i})},
                                                {"title", EncodableValue("Reach the second checkpoint without dying")},
                                                {"completed", EncodableValue(i % 2 == 0)}}));
  return EncodableValue(EncodableMap{
      {"responseId", EncodableValue("6f1c2b7e-3a44-4c1d-9d1e-2f8a7c5b9e10")},
      {"requestId", EncodableValue("1842")},
      {"gameName", EncodableValue("Skyward Drift")},
      {"userName", EncodableValue("tester_0193")},
      {"userId", EncodableValue("9120")},
      {"accessToken", EncodableValue(std::string(900, 'x'))},
      {"refreshToken", EncodableValue(std::string(400, 'y'))},
      {"remainingTime", EncodableValue(int64_t{3540000})},
      {"sourceId", EncodableValue("0")},
      {"micId", EncodableValue("alsa_input.usb-headset.analog-stereo")},
      {"chunkDurationMs", EncodableValue(int32_t{600000})},
      {"tasks", EncodableValue(std::move(tasks))},
  });
}

void encodeDecode(benchmark::State& state, const EncodableValue& value) {
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    bytes.clear();
    StandardMessageCodec::encodeInto(value, bytes);
    EncodableValue back = StandardMessageCodec::decode(bytes);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_StartRecordingMap(benchmark::State& state) { encodeDecode(state, startRecordingArgs()); }
void BM_ByteList64KiB(benchmark::State& state) {
  encodeDecode(state, EncodableValue(std::vector<uint8_t>(64 * 1024, 0xab)));
}

}  // namespace

BENCHMARK(BM_StartRecordingMap);
BENCHMARK(BM_ByteList64KiB);
BENCHMARK_MAIN();
