#pragma once

// A real recording of the test bed's screen and a microphone of the test's own, with markers
// (a flash on screen and a click on the microphone at the same instant) placed by wall time,
// and the chunks it made read back into flashes and clicks in recording time.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recorder_worker/support/av_markers.h"
#include "recorder_worker/support/screen_painter.h"
#include "recorder_worker/support/worker_fixture.h"

namespace worker_test {

class MarkerRecording {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kBlack = 0x000000, kWhite = 0xffffff;

  // A folder under the temporary folder named after `name`, with the session folder in it (or
  // under `sessionParent` when given), and a screen narrowed to `width` x `height` and painted
  // black.
  MarkerRecording(const std::string& name, int width, int height, const std::filesystem::path& sessionParent = {})
      : width_(width),
        height_(height),
        dir_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))),
        params(freshSessionFolder(sessionParent.empty() ? dir_ : sessionParent / dir_.filename())),
        mic("vorla_" + name + "_mic_" + std::to_string(::getpid()), (dir_ / "mic.fifo").string()) {
    std::filesystem::create_directories(dir_);
    ::signal(SIGPIPE, SIG_IGN);
    if (painter_.ok()) {
      painter_.setPrimaryMonitor(0, 0, width_, height_);
      painter_.fill(0, 0, width_, height_, kBlack);
    }
    params.micDeviceId = "vorla_" + name + "_mic_" + std::to_string(::getpid());
    encoderOptions.ffmpegDir = "/usr/bin/";
    encoderOptions.softwareCodec = "libx264";
    encoderOptions.connectTimeout = std::chrono::seconds(30);  // a busy machine starts ffmpeg slowly
  }
  ~MarkerRecording() {
    if (worker_) worker_->stop();
    worker_.reset();
    quiet_.reset();
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir_);
  }

  // Why the recording cannot run here, or empty.
  std::string missing() const {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) return "needs the test bed";
    if (!std::filesystem::exists("/usr/bin/ffmpeg") || !std::filesystem::exists("/usr/bin/parec"))
      return "needs ffmpeg and parec";
    return {};
  }
  bool painterOk() const { return painter_.ok(); }
  const std::filesystem::path& dir() const { return dir_; }

  // Starts the recording in chunks of `chunkMs` with the microphone plugged in; true once it
  // reported its start, whose wall time the markers count from.
  bool start(int64_t chunkMs) {
    if (!mic.plugIn()) return false;
    params.chunkDurationMs = chunkMs;
    quiet_.emplace(dir_ / "recorder.log");
    worker_ = std::make_unique<ScreenRecordWorker>(makeProductionBackends(encoderOptions), ScreenRecordWorkerOptions{});
    std::atomic<Clock::rep> startedAt{0};
    worker_->start(params, [this, &startedAt](WorkerEventData e) {
      if (e.type == WorkerEventType::Started) startedAt = Clock::now().time_since_epoch().count();
      events.add(std::move(e));
    });
    if (!eventually([&] { return events.has(WorkerEventType::Started); }, std::chrono::seconds(30))) return false;
    started_ = Clock::time_point(Clock::duration(startedAt.load()));
    return true;
  }
  ScreenRecordWorker& worker() { return *worker_; }

  // Waits until `wall` after the start.
  void until(std::chrono::milliseconds wall) const { std::this_thread::sleep_until(started_ + wall); }
  // A flash on screen and a click on the microphone at the same instant, then black again
  // `shown` later. The instant is when the X server has drawn the flash (the fill returns after
  // a round trip), and the flash is shown for `shown` from then: a server or painter that a busy
  // machine holds up makes it late, never shorter, so it is there for the recorder to read.
  void marker(std::chrono::milliseconds shown = std::chrono::milliseconds(500)) {
    auto painted = std::make_shared<std::promise<void>>();
    std::future<void> onScreen = painted->get_future();
    mic.click([this, painted] {
      painter_.fill(0, 0, width_, height_, kWhite);
      {
        std::lock_guard lock(m_);
        flashWallMs_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started_).count());
      }
      painted->set_value();
    });
    // The painter's connection is used by one thread at a time: black follows the white.
    if (onScreen.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the flash was never painted";
      return;
    }
    std::this_thread::sleep_for(shown);
    painter_.fill(0, 0, width_, height_, kBlack);
  }
  void stop() {
    worker_->stop();
    quiet_.reset();
  }

  // When each flash was on screen, in wall time from the start (without the pauses).
  std::vector<double> flashWallMs() {
    std::lock_guard lock(m_);
    return flashWallMs_;
  }

  // The flashes and clicks of every chunk made, in recording time, and how many chunks and how
  // long they are together. A marker that falls on a chunk cut shows at the end of one chunk
  // and the start of the next: it counts once.
  struct Result {
    Marks marks;
    int chunks = 0;
    double totalMs = 0;
  };
  Result read() {
    Result r;
    for (const auto& e : events.all()) {
      if (e.type != WorkerEventType::ChunkReady) continue;
      ++r.chunks;
      collect(WideToUtf8(e.chunkPath), r.totalMs, r.marks);
      r.totalMs += e.durationMs;
    }
    for (auto* onsets : {&r.marks.flashesMs, &r.marks.clicksMs}) {
      std::vector<double> merged;
      for (double t : *onsets)
        if (merged.empty() || t - merged.back() > 100) merged.push_back(t);
      *onsets = merged;
    }
    return r;
  }

 private:
  const int width_, height_;
  const std::filesystem::path dir_;
  ScreenPainter painter_;

 public:
  RecordingParams params;
  FFmpegEncoderOptions encoderOptions;
  PacedMicrophone mic;
  EventLog events;

 private:
  std::optional<StderrToFile> quiet_;
  std::unique_ptr<ScreenRecordWorker> worker_;
  Clock::time_point started_;
  std::mutex m_;
  std::vector<double> flashWallMs_;
};

}  // namespace worker_test
