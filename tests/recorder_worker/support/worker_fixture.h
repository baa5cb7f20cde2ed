#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "recorder_worker/support/fakes.h"

namespace worker_test {

// Collects the worker's events from whichever thread raises them.
class EventLog {
 public:
  void add(WorkerEventData e) {
    std::lock_guard lock(m_);
    events_.push_back(std::move(e));
  }
  std::vector<WorkerEventData> all() {
    std::lock_guard lock(m_);
    return events_;
  }
  // "Started ChunkReady0 ChunkReady1F Complete" and the like.
  std::string summary() {
    std::string s;
    for (const auto& e : all()) {
      if (!s.empty()) s += ' ';
      switch (e.type) {
        case WorkerEventType::Started:
          s += "Started";
          break;
        case WorkerEventType::Paused:
          s += "Paused";
          break;
        case WorkerEventType::Resumed:
          s += "Resumed";
          break;
        case WorkerEventType::Complete:
          s += "Complete";
          break;
        case WorkerEventType::Error:
          s += "Error" + std::to_string(e.errorCode);
          break;
        case WorkerEventType::ChunkReady:
          s += "ChunkReady" + std::to_string(e.chunkIndex) + (e.isFinal ? "F" : "");
          break;
        case WorkerEventType::EncoderStalled:
          s += "Stalled" + std::to_string(e.chunkIndex);
          break;
        case WorkerEventType::RecordingGap:
          s += "Gap";
          break;
      }
    }
    return s;
  }
  bool has(WorkerEventType t) {
    for (const auto& e : all())
      if (e.type == t) return true;
    return false;
  }
  WorkerEventData last() { return all().back(); }
  void clear() {
    std::lock_guard lock(m_);
    events_.clear();
  }

 private:
  std::mutex m_;
  std::vector<WorkerEventData> events_;
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh session folder at `dir` ("active" and "upload_queue" in it) and the recording's
// paths into it.
inline RecordingParams freshSessionFolder(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "active");
  std::filesystem::create_directories(dir / "upload_queue");
  RecordingParams params;
  params.outputPath = Utf8ToWide((dir / "active" / "chunk_000.mp4").string());
  params.activeDir = Utf8ToWide((dir / "active").string() + "/");
  params.uploadQueueDir = Utf8ToWide((dir / "upload_queue").string() + "/");
  return params;
}

class WorkerFixture : public ::testing::Test {
 public:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("recorder_worker_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    params = freshSessionFolder(dir);
    options.steadyNowNs = clock.fn();
    options.encoderWait = std::chrono::seconds(30);
    options.audioDrainTimeout = std::chrono::milliseconds(2000);
    options.detectorPeriod = std::chrono::hours(24);
    // Each chunk's encoder starts at its cut unless a test starts it ahead.
    options.warmEncoderLead = std::chrono::milliseconds(0);
    // Each finished chunk is joined at once unless a test holds it for the next one's first
    // fragment.
    options.joinHold = std::chrono::milliseconds(0);
  }
  void TearDown() override {
    if (worker) {
      enc->videoGate.open();
      enc->audioGate.open();
      enc->finalizeGate.open();
      enc->initGate.open();
      worker->stop();
      eventually([&] { return worker->encoderFinished() || !worker->encoderDetached(); });
      worker.reset();
    }
    std::filesystem::remove_all(dir);
  }

  ScreenRecordWorker& make() {
    pushed = 0;
    WorkerBackends b;
    b.capture = std::make_unique<FakeCapture>(cap);
    b.mic = std::make_unique<FakeMic>(mic);
    b.makeEncoder = [state = enc]() -> std::unique_ptr<WorkerEncoder> { return std::make_unique<FakeEncoder>(state); };
    worker = std::make_unique<ScreenRecordWorker>(std::move(b), options);
    return *worker;
  }
  // The scripted screen and microphone, and this machine's ffmpeg behind the driver.
  static FFmpegEncoderOptions systemFFmpeg() {
    FFmpegEncoderOptions o;
    o.ffmpegDir = "/usr/bin/";
    o.softwareCodec = "libx264";
    o.connectTimeout = std::chrono::seconds(30);
    return o;
  }
  ScreenRecordWorker& makeWithEncoder(FFmpegEncoderOptions encoderOptions) {
    pushed = 0;
    WorkerBackends b;
    b.capture = std::make_unique<FakeCapture>(cap);
    b.mic = std::make_unique<FakeMic>(mic);
    b.makeEncoder = makeProductionBackends(std::move(encoderOptions)).makeEncoder;
    worker = std::make_unique<ScreenRecordWorker>(std::move(b), options);
    return *worker;
  }
  // Starts and waits for the set-up to end (Started or an error).
  ScreenRecordWorker& startWorker() {
    make();
    worker->start(params, [this](WorkerEventData e) { events.add(std::move(e)); });
    EXPECT_TRUE(eventually([&] { return !events.all().empty(); }));
    return *worker;
  }
  void video(uint32_t id, int64_t pts) {
    ScreenRecordWorkerProbe::push(*worker, EncoderItemKind::Video, idFrame(id), pts);
    ++pushed;
  }
  void audio(size_t bytes, int64_t pts, uint8_t value = 1) {
    ScreenRecordWorkerProbe::push(*worker, EncoderItemKind::Audio, std::vector<uint8_t>(bytes, value), pts);
    ++pushed;
  }
  // The pictures waiting for the encoder thread.
  int64_t queuedPictures() { return ScreenRecordWorkerProbe::queuedPictures(*worker); }
  // Lets the encoder thread finish everything queued so far.
  void settle() {
    ASSERT_TRUE(eventually([&] { return ScreenRecordWorkerProbe::done(*worker) >= pushed; }));
  }
  // Ends the recording `lengthMs` of recording time after its start.
  void stopAt(int64_t lengthMs) {
    clock.ns.store(startNs + lengthMs * 1'000'000);
    worker->stop();
  }

  std::filesystem::path dir;
  ManualClock clock;
  const int64_t startNs = 1'000'000'000;
  ScreenRecordWorkerOptions options;
  RecordingParams params;
  std::shared_ptr<FakeCaptureState> cap = std::make_shared<FakeCaptureState>();
  std::shared_ptr<FakeMicState> mic = std::make_shared<FakeMicState>();
  std::shared_ptr<FakeEncoderState> enc = std::make_shared<FakeEncoderState>();
  std::unique_ptr<ScreenRecordWorker> worker;
  int64_t pushed = 0;  // items handed to the encoder thread directly
  EventLog events;
};

}  // namespace worker_test
