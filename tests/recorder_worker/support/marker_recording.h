#pragma once

// A real recording of the test bed's screen and a microphone of the test's own, with markers
// (a flash on screen and a click on the microphone at the same instant) placed by wall time,
// and the chunks it made read back into flashes and clicks in recording time.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// The production capture, noting when each picture it hands to the worker was read from the
// screen and whether its centre was lit: a busy machine reads the screen late, and the recording
// can show a flash no sooner than its capture read it.
class ReadNotingCapture : public WorkerCapture {
 public:
  using Clock = std::chrono::steady_clock;
  struct Read {
    Clock::time_point at;
    bool lit = false;
  };
  struct Notes {
    std::mutex m;
    std::condition_variable changed;
    std::vector<Read> reads;
    std::optional<Clock::time_point> stoppedAt;
  };

  ReadNotingCapture(std::unique_ptr<WorkerCapture> inner, std::shared_ptr<Notes> notes)
      : inner_(std::move(inner)), notes_(std::move(notes)) {}
  HRESULT init(uint64_t monitor) override { return inner_->init(monitor); }
  int width() const override { return inner_->width(); }
  int height() const override { return inner_->height(); }
  CapturedFrame acquireFrame() override { return note(inner_->acquireFrame()); }
  CapturedFrame acquireUnconvertedFrame() override { return note(inner_->acquireUnconvertedFrame()); }
  void pause() override { inner_->pause(); }
  void resume() override { inner_->resume(); }
  // The worker takes the recording's length right after it stops the capture.
  void stop() override {
    inner_->stop();
    std::lock_guard lock(notes_->m);
    notes_->stoppedAt = Clock::now();
  }
  void recycle(std::vector<uint8_t> pixels) override { inner_->recycle(std::move(pixels)); }

 private:
  CapturedFrame note(CapturedFrame frame) {
    if (frame.empty()) return frame;
    const Clock::time_point at = Clock::now() - std::chrono::nanoseconds(frame.ageNs);
    // Its brightness over the whole picture, as the recording is read back (av_markers.h), not
    // at one point: the pointer is drawn into every picture, and the display's pointer starts at
    // the middle of the screen, which is the middle of a full-screen picture.
    const int w = frame.source ? frame.source.width() : frame.width;
    const int h = frame.source ? frame.source.height() : frame.height;
    auto level = [&](int x, int y) -> int {
      if (frame.source) return frame.source.row(y)[size_t(x) * 4 + 1];
      const size_t i = size_t(y) * size_t(frame.width) + size_t(x);
      // The first plane of a YUV picture is its brightness; a packed one is B, G, R, A.
      return frame.format == PixelFormat::I420 ? frame.pixels[i] : frame.pixels[i * 4 + 1];
    };
    int sum = 0;
    for (int row = 0; row < kGridRows; ++row)
      for (int col = 0; col < kGridCols; ++col)
        sum += level((2 * col + 1) * w / (2 * kGridCols), (2 * row + 1) * h / (2 * kGridRows));
    {
      std::lock_guard lock(notes_->m);
      notes_->reads.push_back({at, sum > 128 * kGridCols * kGridRows});
    }
    notes_->changed.notify_all();
    return frame;
  }

  static constexpr int kGridCols = 16, kGridRows = 9;
  std::unique_ptr<WorkerCapture> inner_;
  std::shared_ptr<Notes> notes_;
};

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
    WorkerBackends backends = makeProductionBackends(encoderOptions);
    backends.capture = std::make_unique<ReadNotingCapture>(std::move(backends.capture), reads_);
    if (wrapEncoder) backends.makeEncoder = [make = backends.makeEncoder, wrap = wrapEncoder] { return wrap(make()); };
    worker_ = std::make_unique<ScreenRecordWorker>(std::move(backends), workerOptions);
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
  Clock::time_point startedAt() const { return started_; }
  // A flash on screen and a click on the microphone at the same instant, then black again
  // `shown` later, and not before the capture has read the flash. The instant is when the X
  // server has drawn the flash (the fill returns after a round trip): a server or painter that a
  // busy machine holds up makes it late, never shorter, so it is there for the recorder to read.
  void marker(std::chrono::milliseconds shown = std::chrono::milliseconds(500)) {
    auto painted = std::make_shared<std::promise<Clock::time_point>>();
    std::future<Clock::time_point> onScreen = painted->get_future();
    mic.click([this, painted] {
      painter_.fill(0, 0, width_, height_, kWhite);
      const Clock::time_point at = Clock::now();
      {
        std::lock_guard lock(m_);
        flashWallMs_.push_back(std::chrono::duration<double, std::milli>(at - started_).count());
      }
      painted->set_value(at);
    });
    // The painter's connection is used by one thread at a time: black follows the white.
    if (onScreen.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the flash was never painted";
      return;
    }
    const Clock::time_point paintedAt = onScreen.get();
    std::this_thread::sleep_until(paintedAt + shown);
    // A read is stamped at the middle of its grab: one stamped a little before the fill returned
    // may have been served after the server drew the flash.
    const std::optional<Clock::time_point> readAt =
        firstLitReadAfter(paintedAt - std::chrono::milliseconds(50), std::chrono::seconds(30));
    if (!readAt) ADD_FAILURE() << "the capture never read the flash";
    {
      std::lock_guard lock(m_);
      flashReadLateMs_.push_back(readAt ? std::chrono::duration<double, std::milli>(*readAt - paintedAt).count() : 0);
    }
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
  // For each flash, how long after it was on screen the capture first read it (ms): the
  // recording places a picture at its read, so its flash shows that much after its click.
  std::vector<double> flashReadLateMs() {
    std::lock_guard lock(m_);
    return flashReadLateMs_;
  }
  // How often the recorder's log holds `text` so far.
  int logCount(const std::string& text) const {
    const std::string log = readFile(dir_ / "recorder.log");
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }
  // Waits until the recorder's log holds `text` more than `before` times: an event of the
  // recorder that a busy machine can make late.
  bool waitForLog(const std::string& text, int before, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (logCount(text) <= before) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // When the worker stopped the capture, in wall time from the start: where the recording ends.
  std::optional<std::chrono::milliseconds> captureStoppedAt() {
    std::lock_guard lock(reads_->m);
    if (!reads_->stoppedAt) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*reads_->stoppedAt - started_);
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
  ScreenRecordWorkerOptions workerOptions;
  PacedMicrophone mic;
  EventLog events;
  // When set, each chunk's encoder (the first one made before the recording starts) goes
  // through it: a test may stand in front of the real one.
  std::function<std::unique_ptr<WorkerEncoder>(std::unique_ptr<WorkerEncoder>)> wrapEncoder;

 private:
  // The first read at or after `after` that shows the flash, waited for up to `limit`.
  std::optional<Clock::time_point> firstLitReadAfter(Clock::time_point after, std::chrono::milliseconds limit) {
    std::optional<Clock::time_point> found;
    std::unique_lock lock(reads_->m);
    reads_->changed.wait_for(lock, limit, [&] {
      for (const auto& r : reads_->reads)
        if (r.at >= after && r.lit) {
          found = r.at;
          return true;
        }
      return false;
    });
    return found;
  }

  std::optional<StderrToFile> quiet_;
  std::unique_ptr<ScreenRecordWorker> worker_;
  Clock::time_point started_;
  std::shared_ptr<ReadNotingCapture::Notes> reads_ = std::make_shared<ReadNotingCapture::Notes>();
  std::mutex m_;
  std::vector<double> flashWallMs_;
  std::vector<double> flashReadLateMs_;
};

}  // namespace worker_test
