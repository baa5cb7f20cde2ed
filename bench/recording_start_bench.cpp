// The first seconds of a recording of the 1920x1080 screen and the test bed's microphone
// through the worker and its ffmpeg, as a time line from the moment the worker reported its
// start ("Started"): the first picture read from the screen, the first picture ffmpeg took,
// ffmpeg's header in the chunk's picture file (its H.264 and AAC encoders are up then) and its
// first fragment there; and the holes of the first three seconds, the longest time without a
// new picture, at each stage: between the screen's reads, between the pictures handed to
// ffmpeg (their places in the recording) and between the pictures in the chunk made. The longest
// a picture write waited for ffmpeg and the pictures dropped or passed over then are counted too.
// recording_start_bench.sh runs it beside busy loops (a game that loads every core) and prints
// the medians; each run's time line goes to stderr. Run it through scripts/testbed.sh.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/screen_grab_side.h"
#include "platform/process/child_process.h"
#include "windows/vorla_recorder/recorder/screen_record_worker.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_support::scratch;

// How long each recording runs, and the part of it whose holes are measured.
constexpr auto kRecording = std::chrono::milliseconds(7000);
constexpr double kMeasuredMs = 3000;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A thread's (or, summed over its tasks, a process's) time on a processor and time waiting for
// one while runnable, in ms (/proc/.../schedstat).
struct CpuTimes {
  double runMs = 0, waitMs = 0;
};

CpuTimes schedTimes(const std::string& schedstat) {
  std::ifstream in(schedstat);
  unsigned long long run = 0, wait = 0;
  CpuTimes t;
  if (in >> run >> wait) t = {run / 1e6, wait / 1e6};
  return t;
}

// Summed over every task of the process's children (its ffmpeg).
CpuTimes childrenTimes() {
  CpuTimes sum;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) {
      for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/task", ec)) {
        const CpuTimes c = schedTimes((t.path() / "schedstat").string());
        sum.runMs += c.runMs;
        sum.waitMs += c.waitMs;
      }
    }
  }
  return sum;
}

// The test bed's X server, which makes every read of the screen: summed over its tasks.
CpuTimes xServerTimes() {
  CpuTimes sum;
  const char* pids = std::getenv("VORLA_TESTBED_PIDS");
  std::istringstream in(pids ? pids : "");
  for (std::string pid; in >> pid;) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    if (!(comm >> name) || name != "Xvfb") continue;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
      const CpuTimes c = schedTimes((t.path() / "schedstat").string());
      sum.runMs += c.runMs;
      sum.waitMs += c.waitMs;
    }
  }
  return sum;
}

// What the wrappers below note, in steady time.
struct Notes {
  std::mutex m;
  std::vector<Clock::time_point> reads;  // when each picture handed to the worker was read
  // Each picture write: when it began and ended, its place in the chunk (ms), and whether it
  // showed a picture other than the one before it (not a copy for a slot without a new one).
  struct Write {
    Clock::time_point began, ended;
    double atMs;
    bool fresh;
  };
  std::vector<Write> writes;
  bool firstEncoder = true;
  // The capture thread's and the encoder thread's processor times at their first picture and
  // at their last one in the measured time.
  CpuTimes captureFirst, captureLast, encoderFirst, encoderLast;
  bool captureSeen = false, encoderSeen = false;
  Clock::time_point started{};
};

// The production capture, noting when each picture it hands over was read from the screen.
class NotingCapture final : public WorkerCapture {
 public:
  NotingCapture(std::unique_ptr<WorkerCapture> inner, std::shared_ptr<Notes> notes)
      : inner_(std::move(inner)), notes_(std::move(notes)) {}
  HRESULT init(uint64_t monitor) override { return inner_->init(monitor); }
  int width() const override { return inner_->width(); }
  int height() const override { return inner_->height(); }
  PixelFormat pictureFormat() const override { return inner_->pictureFormat(); }
  CapturedFrame acquireFrame() override { return note(inner_->acquireFrame()); }
  CapturedFrame acquireUnconvertedFrame() override { return note(inner_->acquireUnconvertedFrame()); }
  void pause() override { inner_->pause(); }
  void resume() override { inner_->resume(); }
  void stop() override { inner_->stop(); }
  void recycle(std::vector<uint8_t> pixels) override { inner_->recycle(std::move(pixels)); }

 private:
  CapturedFrame note(CapturedFrame frame) {
    if (!frame.empty()) {
      const CpuTimes t = schedTimes("/proc/thread-self/schedstat");
      std::lock_guard lock(notes_->m);
      notes_->reads.push_back(Clock::now() - std::chrono::nanoseconds(frame.ageNs));
      if (!notes_->captureSeen) notes_->captureFirst = t, notes_->captureSeen = true;
      if (notes_->started == Clock::time_point{} || msBetween(notes_->started, Clock::now()) < kMeasuredMs)
        notes_->captureLast = t;
    }
    return frame;
  }
  std::unique_ptr<WorkerCapture> inner_;
  std::shared_ptr<Notes> notes_;
};

// The production encoder; the first chunk's notes each picture write.
class NotingEncoder final : public WorkerEncoder {
 public:
  NotingEncoder(std::unique_ptr<WorkerEncoder> inner, std::shared_ptr<Notes> notes)
      : inner_(std::move(inner)), notes_(std::move(notes)) {
    std::lock_guard lock(notes_->m);
    noting_ = std::exchange(notes_->firstEncoder, false);
  }
  HRESULT init(const std::u16string& outputPath, int width, int height, int fps, int videoBitrate, int sampleRate,
               int audioBitrate, bool withAudio) override {
    return inner_->init(outputPath, width, height, fps, videoBitrate, sampleRate, audioBitrate, withAudio);
  }
  HRESULT writeVideoSample(const uint8_t* data, uint32_t bytes) override {
    return inner_->writeVideoSample(data, bytes);
  }
  HRESULT writeVideoSampleAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) override {
    const Clock::time_point began = Clock::now();
    const HRESULT hr = inner_->writeVideoSampleAt(data, bytes, chunkPts);
    if (noting_) {
      // The screen changes all over every frame: a sample of its bytes tells a new picture.
      uint64_t sum = 0;
      for (uint32_t i = 0; i < bytes; i += 4099) sum = sum * 1099511628211ull + data[i];
      const bool fresh = sum != lastSum_;
      lastSum_ = sum;
      const CpuTimes t = schedTimes("/proc/thread-self/schedstat");
      std::lock_guard lock(notes_->m);
      if (!notes_->encoderSeen) notes_->encoderFirst = t, notes_->encoderSeen = true;
      if (msBetween(notes_->started, Clock::now()) < kMeasuredMs) notes_->encoderLast = t;
      notes_->writes.push_back({began, Clock::now(), chunkPts / 10000.0, fresh});
    }
    return hr;
  }
  bool keepsPictureTimes() const override { return inner_->keepsPictureTimes(); }
  HRESULT writeAudioSamples(const uint8_t* data, uint32_t bytes) override {
    return inner_->writeAudioSamples(data, bytes);
  }
  HRESULT writeAudioSamplesAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) override {
    return inner_->writeAudioSamplesAt(data, bytes, chunkPts);
  }
  int64_t soundLeadInPts() const override { return inner_->soundLeadInPts(); }
  int64_t writtenPts() override { return inner_->writtenPts(); }
  void keepUpTo(int64_t chunkPts) override { inner_->keepUpTo(chunkPts); }
  void soundEndsAt(int64_t chunkPts) override { inner_->soundEndsAt(chunkPts); }
  Kept keptAfterEarlyEnd() const override { return inner_->keptAfterEarlyEnd(); }
  bool waitsOnDisk() override { return inner_->waitsOnDisk(); }
  void setVideoWaitHook(std::function<void()> hook) override { inner_->setVideoWaitHook(std::move(hook)); }
  void setPicturesCanWait(std::function<bool()> canWait) override { inner_->setPicturesCanWait(std::move(canWait)); }
  void setSoundMayStillCome(std::function<bool()> mayCome) override {
    inner_->setSoundMayStillCome(std::move(mayCome));
  }
  bool waitsForSound() override { return inner_->waitsForSound(); }
  void setBeforeJoin(std::function<void()> wait) override { inner_->setBeforeJoin(std::move(wait)); }
  HRESULT finalize() override { return inner_->finalize(); }
  void reset() override { inner_->reset(); }
  void abort() override { inner_->abort(); }
  void discard() override { inner_->discard(); }

 private:
  std::unique_ptr<WorkerEncoder> inner_;
  std::shared_ptr<Notes> notes_;
  bool noting_ = false;
  uint64_t lastSum_ = 0;
};

// Watches the size of a file every millisecond: when it first had any bytes, and when it first
// grew past them (ffmpeg's header, then its first fragment).
class FileWatch {
 public:
  explicit FileWatch(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~FileWatch() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Clock::time_point headerAt() const { return header_; }
  Clock::time_point growthAt() const { return growth_; }

 private:
  void run() {
    off_t first = 0;
    while (!stop_ && growth_ == Clock::time_point{}) {
      struct stat st {};
      if (::stat(path_.c_str(), &st) == 0 && st.st_size > 0) {
        if (first == 0) {
          first = st.st_size;
          header_ = Clock::now();
        } else if (st.st_size > first) {
          growth_ = Clock::now();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const std::string path_;
  std::atomic<bool> stop_{false};
  Clock::time_point header_{}, growth_{};
  std::thread thread_;
};

// The pictures' times (ms) in a chunk's picture stream.
std::vector<double> pictureTimesMs(const std::string& file) {
  std::string err;
  platform::ChildProcess probe =
      platform::ChildProcess::spawn({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "packet=pts_time", "-of", "csv=p=0", file},
                                    &err);
  std::vector<double> times;
  if (!probe.valid()) return times;
  const auto deadline = platform::deadlineAfter(std::chrono::seconds(30));
  std::string out;
  platform::readUntilEof(probe.outputFd(), deadline, &out, 1 << 20);
  probe.waitUntil(deadline);
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    char* stop = nullptr;
    const double t = std::strtod(line.c_str(), &stop);
    if (stop != line.c_str()) times.push_back(t * 1000);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::sort(times.begin(), times.end());
  return times;
}

// The longest time without a new picture in [from, to), given the times (ms from the start) of
// the pictures; and where it began. The first window counts from 0 (the recording's start).
std::pair<double, double> longestHole(std::vector<double> times, double from = 0, double to = kMeasuredMs) {
  std::sort(times.begin(), times.end());
  double last = from, worst = 0, at = from;
  for (double t : times) {
    if (t < from) {
      if (from > 0) last = t;
      continue;
    }
    if (t >= to) break;
    if (t - last > worst) worst = t - last, at = last;
    last = t;
  }
  if (to - last > worst) worst = to - last, at = last;
  return {worst, at};
}

void BM_RecordingStart(benchmark::State& state) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
    state.SkipWithError("needs DISPLAY and PULSE_SERVER (scripts/testbed.sh)");
    return;
  }
  namespace fs = std::filesystem;
  FFmpegEncoderOptions options;
  options.ffmpegDir = "/usr/bin/";
  bench_support::settleEncoderChoice(options);
  bench_support::ScreenChanger changer;
  static int run = 0;
  for (auto _ : state) {
    const fs::path dir = scratch() + "session_" + std::to_string(run++);
    fs::create_directories(dir / "active");
    fs::create_directories(dir / "upload_queue");
    RecordingParams params;
    params.chunkDurationMs = 600000;
    params.outputPath = Utf8ToWide((dir / "active/chunk_000.mp4").string());
    params.activeDir = Utf8ToWide((dir / "active").string() + "/");
    params.uploadQueueDir = Utf8ToWide((dir / "upload_queue").string() + "/");
    auto notes = std::make_shared<Notes>();
    WorkerBackends backends = makeProductionBackends(options);
    backends.capture = std::make_unique<NotingCapture>(std::move(backends.capture), notes);
    backends.makeEncoder = [make = backends.makeEncoder, notes] {
      return std::make_unique<NotingEncoder>(make(), notes);
    };
    std::atomic<Clock::rep> startedAt{0};
    std::atomic<bool> complete{false};
    FileWatch video((dir / "active/chunk_000.mp4.video.tmp.mp4").string());
    FileWatch audio((dir / "active/chunk_000.mp4.audio.tmp.m4a").string());
    const Clock::time_point called = Clock::now();
    int64_t dropped = 0;
    double ffmpegRun = 0, ffmpegWait = 0, xRun = 0, xWait = 0;
    {
      ScreenRecordWorker worker(std::move(backends), ScreenRecordWorkerOptions{});
      worker.start(params, [&](WorkerEventData e) {
        if (e.type == WorkerEventType::Started) {
          startedAt = Clock::now().time_since_epoch().count();
          std::lock_guard lock(notes->m);
          notes->started = Clock::now();
        }
        if (e.type == WorkerEventType::Complete) complete = true;
      });
      // ffmpeg's processor time over the measured seconds (it has started by Started).
      while (startedAt == 0 && Clock::now() - called < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const CpuTimes ffmpegAtStart = childrenTimes(), xAtStart = xServerTimes();
      std::this_thread::sleep_until(Clock::time_point{Clock::duration(startedAt.load())} +
                                    std::chrono::milliseconds(int(kMeasuredMs)));
      const CpuTimes ffmpegAtEnd = childrenTimes(), xAtEnd = xServerTimes();
      xRun = xAtEnd.runMs - xAtStart.runMs;
      xWait = xAtEnd.waitMs - xAtStart.waitMs;
      ffmpegRun = ffmpegAtEnd.runMs - ffmpegAtStart.runMs;
      ffmpegWait = ffmpegAtEnd.waitMs - ffmpegAtStart.waitMs;
      std::this_thread::sleep_until(called + kRecording);
      worker.stop();
      dropped = worker.droppedVideoFrames();
    }
    video.stop();
    audio.stop();
    if (!complete || startedAt == 0) {
      state.SkipWithError("the recording did not complete");
      return;
    }
    const Clock::time_point started{Clock::duration(startedAt.load())};
    std::vector<double> reads, handed;
    double longestWrite = 0, firstWriteBegan = -1, firstWriteEnded = -1;
    {
      std::lock_guard lock(notes->m);
      for (const auto& r : notes->reads) reads.push_back(msBetween(started, r));
      for (const auto& w : notes->writes) {
        if (msBetween(started, w.began) >= kMeasuredMs) break;
        if (firstWriteBegan < 0)
          firstWriteBegan = msBetween(started, w.began), firstWriteEnded = msBetween(started, w.ended);
        longestWrite = std::max(longestWrite, msBetween(w.began, w.ended));
      }
      for (const auto& w : notes->writes)
        if (w.fresh) handed.push_back(w.atMs);
    }
    std::vector<double> inFile;
    for (const auto& f : fs::directory_iterator(dir / "upload_queue")) {
      if (f.path().extension() == ".mp4") inFile = pictureTimesMs(f.path().string());
    }
    const auto at = [&](Clock::time_point t) { return t == Clock::time_point{} ? -1.0 : msBetween(started, t); };
    const auto [readHole, readHoleAt] = longestHole(reads);
    const auto [handedHole, handedHoleAt] = longestHole(handed);
    const auto [fileHole, fileHoleAt] = longestHole(inFile);
    // The same three seconds later on, once ffmpeg runs: what the load alone costs.
    const double laterReadHole = longestHole(reads, kMeasuredMs, 2 * kMeasuredMs).first;
    const double laterFileHole = longestHole(inFile, kMeasuredMs, 2 * kMeasuredMs).first;
    state.counters["later_hole_read_ms"] = laterReadHole;
    state.counters["later_hole_file_ms"] = laterFileHole;
    state.counters["start_ms"] = msBetween(called, started);
    state.counters["first_read_ms"] = reads.empty() ? -1 : reads.front();
    state.counters["first_write_began_ms"] = firstWriteBegan;
    state.counters["first_write_ended_ms"] = firstWriteEnded;
    state.counters["video_header_ms"] = at(video.headerAt());
    state.counters["audio_header_ms"] = at(audio.headerAt());
    state.counters["first_fragment_ms"] = at(video.growthAt());
    state.counters["longest_write_ms"] = longestWrite;
    state.counters["hole_read_ms"] = readHole;
    state.counters["hole_handed_ms"] = handedHole;
    state.counters["hole_file_ms"] = fileHole;
    state.counters["dropped"] = static_cast<double>(dropped);
    CpuTimes capture, encoder;
    {
      std::lock_guard lock(notes->m);
      capture = {notes->captureLast.runMs - notes->captureFirst.runMs,
                 notes->captureLast.waitMs - notes->captureFirst.waitMs};
      encoder = {notes->encoderLast.runMs - notes->encoderFirst.runMs,
                 notes->encoderLast.waitMs - notes->encoderFirst.waitMs};
    }
    state.counters["capture_cpu_ms"] = capture.runMs;
    state.counters["capture_cpu_wait_ms"] = capture.waitMs;
    state.counters["encoder_cpu_ms"] = encoder.runMs;
    state.counters["encoder_cpu_wait_ms"] = encoder.waitMs;
    state.counters["ffmpeg_cpu_ms"] = ffmpegRun;
    state.counters["ffmpeg_cpu_wait_ms"] = ffmpegWait;
    state.counters["x_server_cpu_ms"] = xRun;
    state.counters["x_server_cpu_wait_ms"] = xWait;
    std::fprintf(stderr,
                 "  processor time in the measured seconds (on one / waiting for one): capture thread %.0f / %.0f "
                 "ms, encoder thread %.0f / %.0f ms, ffmpeg (all its threads) %.0f / %.0f ms, the X server %.0f / %.0f "
                 "ms\n",
                 capture.runMs, capture.waitMs, encoder.runMs, encoder.waitMs, ffmpegRun, ffmpegWait, xRun, xWait);
    state.counters["pictures_file"] =
        static_cast<double>(std::count_if(inFile.begin(), inFile.end(), [](double t) { return t < kMeasuredMs; }));
    std::fprintf(
        stderr,
        "run %d (load %.1f): start() -> Started %.0f ms; from Started: first picture read %.0f, first write "
        "began %.0f and ended %.0f, ffmpeg header video %.0f audio %.0f, first fragment %.0f ms; longest "
        "write %.0f ms; holes in %.0f ms: reads %.0f (at %.0f), handed %.0f (at %.0f), file %.0f (at %.0f); "
        "%d pictures in the file, %lld dropped; holes in the next %.0f ms: reads %.0f, file %.0f\n",
        run,
        [] {
          double l[1] = {0};
          return getloadavg(l, 1) == 1 ? l[0] : 0.0;
        }(),
        msBetween(called, started), reads.empty() ? -1 : reads.front(), firstWriteBegan, firstWriteEnded,
        at(video.headerAt()), at(audio.headerAt()), at(video.growthAt()), longestWrite, kMeasuredMs, readHole,
        readHoleAt, handedHole, handedHoleAt, fileHole, fileHoleAt,
        int(std::count_if(inFile.begin(), inFile.end(), [](double t) { return t < kMeasuredMs; })),
        static_cast<long long>(dropped), kMeasuredMs, laterReadHole, laterFileHole);
  }
}

}  // namespace

BENCHMARK(BM_RecordingStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
