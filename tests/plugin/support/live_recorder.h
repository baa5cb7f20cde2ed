#pragma once

// The production recorder with the system ffmpeg, for the tests that record on the test bed.

#include <memory>

#include "windows/vorla_recorder/vorla_recorder.h"
#pragma push_macro("emit")
#undef emit
#include "windows/vorla_recorder/recorder/screen_record_worker.h"
#pragma pop_macro("emit")

namespace testing_support {

inline std::unique_ptr<VorlaRecorder> makeLiveRecorder() {
  auto deps = VorlaRecorder::Dependencies::production();
  deps.makeWorker = []() -> std::unique_ptr<RecordingWorker> {
    FFmpegEncoderOptions encoder;
    encoder.ffmpegDir = "/usr/bin/";
    return std::make_unique<ScreenRecordWorker>(makeProductionBackends(encoder), ScreenRecordWorkerOptions{});
  };
  return std::make_unique<VorlaRecorder>(std::move(deps));
}

}  // namespace testing_support
