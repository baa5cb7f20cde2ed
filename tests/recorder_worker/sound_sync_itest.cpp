// A real recording whose microphone vanishes: picture and sound stay in step across the drop,
// a pause, the microphone's return and a chunk cut, and while it is gone nothing else is
// recorded in its place — not the speakers, where a tone plays meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "child_output.h"
#include "recorder_worker/support/screen_painter.h"
#include "recorder_worker/support/worker_fixture.h"

namespace fs = std::filesystem;
using namespace worker_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 320, kH = 180;
constexpr uint32_t kBlack = 0x000000, kWhite = 0xffffff;
constexpr int kRate = 44100;

std::string pactl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/pactl");
  std::string out = testing_support::outputOf(args);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A microphone of the test's own: a pipe source fed in real time with silence, or with a
// click when asked. A listener keeps it flowing like a live device while
// the recording has let go of it. It can be unplugged (its module unloaded) and plugged in.
class PacedMicrophone {
 public:
  PacedMicrophone(std::string name, std::string fifo) : name_(std::move(name)), fifo_(std::move(fifo)) {
    feeder_ = std::thread([this] { feed(); });
  }
  ~PacedMicrophone() {
    stop_ = true;
    feeder_.join();
    unplug();
  }
  bool plugIn() {
    module_ = pactl({"load-module", "module-pipe-source", "source_name=" + name_, "file=" + fifo_, "format=s16le",
                     "rate=44100", "channels=2"});
    std::string err;
    listener_ =
        platform::ChildProcess::spawn({"/usr/bin/parec", "-d", name_, "--latency-msec=20", "--raw", "/dev/null"}, &err);
    return !module_.empty() && module_.find_first_not_of("0123456789") == std::string::npos;
  }
  void unplug() {
    if (!module_.empty()) pactl({"unload-module", module_});
    module_.clear();
    listener_.kill();
  }
  // The next block carries a click; `atClick` runs right before it is written.
  void click(std::function<void()> atClick) {
    std::lock_guard lock(m_);
    atClick_ = std::move(atClick);
  }

 private:
  // Writes what is due by the clock every 10 ms, so a sample's place in the stream is the
  // time it was written at, however late this thread wakes. A click starts right after the
  // flash is on screen.
  void feed() {
    constexpr int64_t kClickFrames = kRate / 100;
    int fd = -1;
    const auto begin = Clock::now();
    int64_t written = 0;
    auto due = [&] {
      return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count() * kRate / 1000000;
    };
    while (!stop_) {
      std::this_thread::sleep_for(10ms);
      std::function<void()> atClick;
      {
        std::lock_guard lock(m_);
        atClick.swap(atClick_);
      }
      if (fd < 0) fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (atClick) atClick();
      const int64_t quiet = std::max<int64_t>(0, due() - written);
      std::vector<int16_t> block((quiet + (atClick ? kClickFrames : 0)) * 2, 0);
      if (atClick) {
        for (int64_t i = 0; i < kClickFrames; ++i)
          block[2 * (quiet + i)] = block[2 * (quiet + i) + 1] = (i / 5) % 2 ? 20000 : -20000;
      }
      written += int64_t(block.size() / 2);
      // Unplugged, the pipe has no reader: what is due then is lost, as with a real device.
      if (fd >= 0 && ::write(fd, block.data(), block.size() * 2) < 0 && errno != EAGAIN) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) ::close(fd);
  }

  std::string name_, fifo_, module_;
  platform::ChildProcess listener_;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::function<void()> atClick_;
};

// Brightness of the picture's centre, frame by frame (30 per second).
std::vector<int> centreLevels(const fs::path& file) {
  const std::string raw = testing_support::outputOf({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-an",
                                                     "-vf", "scale=16:9", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<int> levels;
  for (size_t at = 0; at + 144 <= raw.size(); at += 144) levels.push_back(uint8_t(raw[at + 4 * 16 + 8]));
  return levels;
}

// The sound, one channel, at 44100 Hz.
std::vector<int16_t> soundOf(const fs::path& file) {
  const std::string raw = testing_support::outputOf(
      {"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-vn", "-ac", "1", "-ar", "44100", "-f", "s16le", "-"});
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

struct Marks {
  std::vector<double> flashesMs, clicksMs;  // onsets, in recording time
  int16_t loudestElsewhere = 0;             // away from the clicks
};

void collect(const fs::path& file, double chunkStartMs, Marks& marks) {
  const auto levels = centreLevels(file);
  // A flash can open a chunk: its first frame counts when it is bright.
  for (size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] > 128 && (i == 0 || levels[i - 1] <= 128)) marks.flashesMs.push_back(chunkStartMs + i * 1000.0 / 30);
  }
  const auto sound = soundOf(file);
  const size_t quiet = kRate / 10;  // a click starts after 100 ms without one
  size_t lastLoud = 0;
  bool anyLoud = false;
  std::vector<size_t> clicks;
  for (size_t n = 0; n < sound.size(); ++n) {
    if (std::abs(int(sound[n])) <= 8000) continue;
    if (!anyLoud || n - lastLoud > quiet) clicks.push_back(n);
    anyLoud = true;
    lastLoud = n;
  }
  for (size_t n : clicks) marks.clicksMs.push_back(chunkStartMs + n * 1000.0 / kRate);
  for (size_t n = 0; n < sound.size(); ++n) {
    bool nearClick = false;
    // The sound codec spreads a click over its window (2048 samples), most of all at the
    // start of a chunk, so a little before each click is its own.
    for (size_t c : clicks) nearClick = nearClick || (n + kRate / 20 >= c && n < c + kRate / 10);
    if (!nearClick)
      marks.loudestElsewhere = std::max<int16_t>(marks.loudestElsewhere, int16_t(std::abs(int(sound[n]))));
  }
}

// The recorder's chatter goes to a file while the test records, so that what the test itself
// finds is what a reader of its output sees first.
class StderrToFile {
 public:
  explicit StderrToFile(const fs::path& file) {
    ::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 2);
      ::close(fd);
    }
  }
  ~StderrToFile() {
    ::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

}  // namespace

TEST(SoundSync, MarkersStayInStepAcrossAVanishedMicrophoneAndNothingElseIsRecorded) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/parec")) GTEST_SKIP() << "needs ffmpeg and parec";
  ::signal(SIGPIPE, SIG_IGN);

  ScreenPainter painter;
  ASSERT_TRUE(painter.ok());
  painter.setPrimaryMonitor(0, 0, kW, kH);
  painter.fill(0, 0, kW, kH, kBlack);

  const fs::path dir = fs::temp_directory_path() / ("sound_sync_" + std::to_string(::getpid()));
  RecordingParams params = freshSessionFolder(dir);
  const std::string micName = "vorla_sync_mic_" + std::to_string(::getpid());
  PacedMicrophone mic(micName, (dir / "mic.fifo").string());
  ASSERT_TRUE(mic.plugIn());
  // When the microphone goes, the server offers the speakers' monitor in its place, with a
  // tone playing into the speakers.
  const std::string defaultSource = pactl({"get-default-source"});
  pactl({"set-default-source", "testbed_speakers.monitor"});

  params.micDeviceId = micName;
  params.chunkDurationMs = 4000;
  FFmpegEncoderOptions encoderOptions;
  encoderOptions.ffmpegDir = "/usr/bin/";
  encoderOptions.softwareCodec = "libx264";
  encoderOptions.connectTimeout = 30s;  // a busy machine starts ffmpeg slowly
  EventLog events;
  std::optional<StderrToFile> quiet(std::in_place, dir / "recorder.log");
  auto worker =
      std::make_unique<ScreenRecordWorker>(makeProductionBackends(encoderOptions), ScreenRecordWorkerOptions{});
  // The recording's own start, taken when the worker reports it rather than when a poll sees it.
  std::atomic<Clock::rep> startedAt{0};
  worker->start(params, [&](WorkerEventData e) {
    if (e.type == WorkerEventType::Started) startedAt = Clock::now().time_since_epoch().count();
    events.add(std::move(e));
  });
  ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::Started); }, 30s));
  const auto started = Clock::time_point(Clock::duration(startedAt.load()));
  auto until = [&](std::chrono::milliseconds wall) { std::this_thread::sleep_until(started + wall); };
  // A flash on screen and a click on the microphone at the same instant.
  auto marker = [&] {
    mic.click([&] { painter.fill(0, 0, kW, kH, kWhite); });
    std::this_thread::sleep_for(300ms);
    painter.fill(0, 0, kW, kH, kBlack);
  };

  until(1500ms);
  marker();
  until(2500ms);
  std::string tone = pactl({"load-module", "module-sine", "sink=testbed_speakers", "frequency=1000"});
  mic.unplug();  // the headset goes
  until(3500ms);
  worker->pause();  // as the headphone watch does
  const auto pausedAt = Clock::now();
  until(4000ms);
  ASSERT_TRUE(mic.plugIn());  // back
  until(4500ms);
  worker->resume();
  const auto pause = Clock::now() - pausedAt;
  until(5500ms);
  marker();
  until(6500ms);
  mic.unplug();  // gone again, without a pause this time
  until(7500ms);
  ASSERT_TRUE(mic.plugIn());
  until(9000ms);
  marker();
  until(9800ms);
  worker->stop();
  pactl({"unload-module", tone});
  pactl({"set-default-source", defaultSource});
  quiet.reset();
  std::cout << "the recorder's log: " << (dir / "recorder.log").string() << "\n";

  const std::string summary = events.summary();
  ASSERT_EQ(events.last().type, WorkerEventType::Complete) << summary;
  Marks marks;
  double chunkStartMs = 0;
  int chunks = 0;
  for (const auto& e : events.all()) {
    if (e.type != WorkerEventType::ChunkReady) continue;
    ++chunks;
    collect(WideToUtf8(e.chunkPath), chunkStartMs, marks);
    chunkStartMs += e.durationMs;
  }
  EXPECT_GE(chunks, 2) << summary;
  // A marker that falls on a chunk cut shows at the end of one chunk and the start of the next.
  for (auto* onsets : {&marks.flashesMs, &marks.clicksMs}) {
    std::vector<double> merged;
    for (double t : *onsets)
      if (merged.empty() || t - merged.back() > 100) merged.push_back(t);
    *onsets = merged;
  }
  const double recordedMs = std::chrono::duration<double, std::milli>(9800ms - pause).count();
  EXPECT_NEAR(chunkStartMs, recordedMs, 300.0) << summary;

  std::cout << "flashes at";
  for (double t : marks.flashesMs) std::cout << ' ' << t;
  std::cout << " ms, clicks at";
  for (double t : marks.clicksMs) std::cout << ' ' << t;
  std::cout << " ms of recording time\n";
  ASSERT_EQ(marks.flashesMs.size(), 3u);
  ASSERT_EQ(marks.clicksMs.size(), 3u);
  const char* names[] = {"before the drop", "after the drop, pause and return", "after a drop without pause"};
  // The picture shows a flash in the first frame slot captured after it was painted, so one
  // marker is read to within a frame, and the sound is in step when it is within another. Two
  // markers are each read to within a frame, so across the drops their offsets may differ by
  // those two frames of reading plus the frame the sound may slip, no more.
  constexpr double kFrameMs = 1000.0 / 30;
  const double before = marks.clicksMs[0] - marks.flashesMs[0];
  for (int i = 0; i < 3; ++i) {
    const double offset = marks.clicksMs[i] - marks.flashesMs[i];
    std::cout << "marker " << names[i] << ": sound " << offset << " ms after the picture\n";
    EXPECT_LE(std::abs(offset), 2 * kFrameMs) << names[i] << ": sound " << offset << " ms after the picture";
    EXPECT_LE(std::abs(offset - before), 3 * kFrameMs)
        << names[i] << ": moved " << offset - before << " ms from the first marker";
  }
  // Nothing but the clicks: neither the tone in the speakers nor anything else.
  EXPECT_LT(marks.loudestElsewhere, 300);
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}
