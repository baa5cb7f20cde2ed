// A recording with the whole signed-in application around it, beside plain ffmpeg. The
// application is built in-process against the test bed's fake service and S3 peer, as the
// "Playtest Now" tests build it: the tester opens a playtest, presses "Playtest Now", accepts the
// NDA, picks the first screen and microphone in the requirement dialog, the real recorder
// plug-in records with its overlay on the screen, 10 s chunks go up to the S3 peer and are
// submitted while the recording runs, and the overlay's stop ends it. At the same time ffmpeg
// grabs the same changing screen and microphone itself (x11grab + pulse, the product's encoder
// arguments) on cores 2 and 3; app_recording_bench.sh starts this program on cores 0 and 1.
//
// Prints one line "result {json}" with:
// - the CPU seconds of the application (this process, without the screen painter, plus every
//   child it started: the recorder's ffmpeg encoders) from the recording's start until its last
//   chunk is submitted, and the grabbing ffmpeg's;
// - the video frames and audio blocks the recorder dropped;
// - the longest stall of the GUI thread, from a 5 ms precise timer on it (how much later than
//   due each tick came), while recording and uploading, and before (opening the playtest,
//   the NDA and the requirement dialog), with the stalls over 50 ms, when they began and how
//   much of each the thread ran, waited for a core or slept.
// With VORLA_BENCH_STALL_STACKS=1, to find what blocks the GUI thread, a watchdog thread prints
// its stack to stderr whenever it has slept for 50 ms without ticking, and the widgets shown or
// hidden while recording are counted.
//   scripts/testbed.sh taskset -c 0,1 build/bench/app_recording_bench   (VORLA_BENCH_SECONDS=60)
#include <execinfo.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app_playtest_widgets/support/playtest_now_app.h"
#include "platform/process/child_process.h"
// Last: Xlib's macros must not meet the Qt headers.
#include "bench/screen_grab_side.h"

namespace {

using namespace std::chrono_literals;

// Ticks every 5 ms on the GUI thread and keeps how late each tick came: the time the thread was
// busy with something else and could not answer the tester.
class GuiStallMeter {
 public:
  static constexpr auto kTick = 5ms;
  static constexpr int64_t kReportMs = 50;

  // How long a tick came late, and what the GUI thread did meanwhile (from the kernel's
  // scheduler statistics of the thread): ran (the application's own work), waited for a core
  // (the machine's load, the recorder's encoders beside it), or slept (waiting on a file, a
  // lock, a child process or the X server).
  struct Stall {
    std::string phase;
    double atS = 0;  // since the meter started
    int64_t ms = 0;
    int64_t ranMs = 0, queuedMs = 0, sleptMs = 0;
  };

  GuiStallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTick);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    clock_.start();
    last_ = clock_.nsecsElapsed();
    sched_ = schedNow();
    beat_ = last_;
    timer_.start();
    if (std::getenv("VORLA_BENCH_STALL_STACKS")) watchdog_ = std::thread([this] { watch(); });
  }
  ~GuiStallMeter() { stop(); }
  void stop() {
    timer_.stop();
    stopWatch_ = true;
    if (watchdog_.joinable()) watchdog_.join();
  }

  void phase(std::string name) {
    tick();
    phase_ = std::move(name);
    longest_[phase_] = 0;
  }
  int64_t longestMs(const std::string& phase) const {
    const auto it = longest_.find(phase);
    return it == longest_.end() ? 0 : it->second;
  }
  const std::vector<Stall>& stalls() const { return stalls_; }

 private:
  void tick() {
    const int64_t now = clock_.nsecsElapsed();
    const Sched sched = schedNow();
    const int64_t gapMs = (now - last_) / 1000000;
    const int64_t lateMs = gapMs - std::chrono::milliseconds(kTick).count();
    if (lateMs > longest_[phase_]) longest_[phase_] = lateMs;
    if (lateMs > kReportMs) {
      const int64_t ran = (sched.ranNs - sched_.ranNs) / 1000000, queued = (sched.queuedNs - sched_.queuedNs) / 1000000;
      stalls_.push_back(
          {phase_, now / 1e9 - lateMs / 1e3, lateMs, ran, queued, std::max<int64_t>(0, gapMs - ran - queued)});
    }
    last_ = now;
    sched_ = sched;
    beat_ = now;
  }

  struct Sched {
    int64_t ranNs = 0, queuedNs = 0;
  };
  // The calling thread's time on a core and waiting in the run queue so far.
  static Sched schedNow() {
    Sched s;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
      long long ran = 0, queued = 0;
      if (std::fscanf(f, "%lld %lld", &ran, &queued) == 2) s = {ran, queued};
      std::fclose(f);
    }
    return s;
  }

  // Asks the GUI thread for its stack once per stall that passes 50 ms.
  void watch() {
    installStackPrinter();
    int64_t reported = -1;
    while (!stopWatch_) {
      std::this_thread::sleep_for(10ms);
      const int64_t beat = beat_.load();
      if (beat != reported && clock_.nsecsElapsed() - beat > kReportMs * 1000000) {
        // Only a thread that sleeps tells where from its stack: one waiting for a core is
        // stopped wherever it was preempted.
        const char state = threadState();
        if (state != 'S' && state != 'D') continue;
        reported = beat;
        std::fprintf(stderr, "gui thread asleep for 50 ms at %.2f s:\n", beat / 1e9);
        ::syscall(SYS_tgkill, ::getpid(), guiThread_, SIGUSR2);
      }
    }
  }
  char threadState() const {
    char state = '?';
    const std::string path = "/proc/self/task/" + std::to_string(guiThread_) + "/stat";
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      // "<tid> (<name>) <state> ...": the name may hold spaces, the state follows its ')'.
      char buf[512];
      const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      buf[n] = 0;
      if (const char* close = std::strrchr(buf, ')'); close && close[1] && close[2]) state = close[2];
      std::fclose(f);
    }
    return state;
  }
  static void installStackPrinter() {
    struct sigaction action {};
    action.sa_flags = SA_RESTART;
    action.sa_handler = [](int) {
      void* frames[64];
      const int n = ::backtrace(frames, 64);
      ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
    };
    ::sigaction(SIGUSR2, &action, nullptr);
  }

  QTimer timer_;
  QElapsedTimer clock_;
  int64_t last_ = 0;
  Sched sched_;
  std::atomic<int64_t> beat_{0};
  std::string phase_ = "before";
  std::map<std::string, int64_t> longest_;
  std::vector<Stall> stalls_;
  const pid_t guiThread_ = static_cast<pid_t>(::syscall(SYS_gettid));
  std::atomic<bool> stopWatch_{false};
  std::thread watchdog_;
};

// Counts the widgets shown and hidden while it lives, by class and object name: each show or hide
// of a widget in a visible window asks the X server where the pointer is, and waits for it.
class VisibilityCounter : public QObject {
 public:
  VisibilityCounter() { qApp->installEventFilter(this); }
  ~VisibilityCounter() override {
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& [name, n] : counts_) sorted.emplace_back(n, name);
    std::sort(sorted.rbegin(), sorted.rend());
    for (size_t i = 0; i < sorted.size() && i < 15; ++i)
      std::fprintf(stderr, "shown or hidden %5d times: %s\n", sorted[i].first, sorted[i].second.c_str());
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if ((e->type() == QEvent::Show || e->type() == QEvent::Hide) && o->isWidgetType())
      ++counts_[std::string(o->metaObject()->className()) + " " + o->objectName().toStdString() + " in " +
                (o->parent() ? o->parent()->metaObject()->className() : "")];
    return false;
  }

 private:
  std::map<std::string, int> counts_;
};

// What the recorder reports: the chunks it made and what it dropped, over all its workers.
struct Drops {
  std::atomic<int64_t> video{0}, audio{0};
  std::atomic<int> chunks{0};
  std::atomic<bool> complete{false};
};

// The production worker, whose chunks are counted and whose dropped frames are added up when
// its recording completes.
class CountingWorker : public RecordingWorker {
 public:
  CountingWorker(std::unique_ptr<ScreenRecordWorker> inner, std::shared_ptr<Drops> drops)
      : inner_(std::move(inner)), drops_(std::move(drops)) {}
  void start(RecordingParams params, EventCallback callback) override {
    inner_->start(std::move(params), [this, callback = std::move(callback)](WorkerEventData e) {
      if (e.type == WorkerEventType::ChunkReady) ++drops_->chunks;
      if (e.type == WorkerEventType::Complete) {
        drops_->video += inner_->droppedVideoFrames();
        drops_->audio += inner_->droppedAudioChunks() + inner_->droppedAudioWrites();
        drops_->complete = true;
      }
      callback(std::move(e));
    });
  }
  bool stop() override { return inner_->stop(); }
  void pause() override { inner_->pause(); }
  void resume() override { inner_->resume(); }
  bool encoderDetached() const override { return inner_->encoderDetached(); }
  bool encoderFinished() const override { return inner_->encoderFinished(); }
  void abortEncoder() override { inner_->abortEncoder(); }

 private:
  std::unique_ptr<ScreenRecordWorker> inner_;
  std::shared_ptr<Drops> drops_;
};

// Lets the application run for `duration`, or until `done`, with nothing of the benchmark's own
// on the GUI thread but the stall meter (and a check of `done` every 50 ms).
bool runFor(std::chrono::milliseconds duration, const std::function<bool()>& done = {}) {
  QEventLoop loop;
  QTimer check;
  if (done) {
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    check.start(50);
  }
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  if (!done || !done()) loop.exec();
  return done && done();
}

class AppRecording : public testing_support::PlaytestNowRecording {
 protected:
  AppRecording() { chunkDurationMs_ = 10000; }
  std::unique_ptr<VorlaRecorder> makeRecorder() override {
    auto deps = VorlaRecorder::Dependencies::production();
    deps.makeWorker = [drops = drops_]() -> std::unique_ptr<RecordingWorker> {
      FFmpegEncoderOptions encoder;
      encoder.ffmpegDir = "/usr/bin/";
      return std::make_unique<CountingWorker>(
          std::make_unique<ScreenRecordWorker>(makeProductionBackends(encoder), ScreenRecordWorkerOptions{}), drops);
    };
    return std::make_unique<VorlaRecorder>(std::move(deps));
  }
  std::shared_ptr<Drops> drops_ = std::make_shared<Drops>();
};

TEST_F(AppRecording, BesideFFmpeg) {
  using bench_support::cpuSeconds;
  const int secs = bench_support::seconds();
  const std::string display = std::getenv("DISPLAY");
  FFmpegEncoderOptions encoder;
  encoder.ffmpegDir = "/usr/bin/";
  bench_support::settleEncoderChoice(encoder);
  bench_support::ScreenChanger changer;

  PlaytestDetailsPage* details = nullptr;
  CustomButton* playtestNow = nullptr;
  openDetails(details, playtestNow);
  if (HasFatalFailure()) return;
  // Submissions as the application sees them, without asking the fake service while measuring.
  std::set<std::string> submitted;
  QObject::connect(&graph_->services().uploads(), &UploadService::progressStream, details,
                   [&](const UploadProgressUpdate& u) {
                     if (u.submitSucceeded) submitted.insert(u.path);
                   });

  GuiStallMeter meter;
  meter.phase("starting");
  startThroughTheScreens(details, playtestNow);
  if (HasFatalFailure()) return;
  ASSERT_NE(testing_support::overlayBar(), nullptr) << "the overlay is not on the screen";

  meter.phase("recording");
  std::optional<VisibilityCounter> visibility;
  if (std::getenv("VORLA_BENCH_STALL_STACKS")) visibility.emplace();
  const double self0 = cpuSeconds(RUSAGE_SELF), kids0 = cpuSeconds(RUSAGE_CHILDREN);
  const double paint0 = changer.cpuSeconds();
  std::string err;
  platform::ChildProcess grab = platform::ChildProcess::spawn(bench_support::grabArgs(secs, display), &err);
  ASSERT_TRUE(grab.valid()) << "ffmpeg did not start";
  runFor(std::chrono::seconds(secs));
  stopFromTheOverlay();
  if (HasFatalFailure()) return;
  meter.phase("uploads");
  // The last chunk goes up too: the application is measured until every chunk is submitted.
  ASSERT_TRUE(runFor(
      180s,
      [&] { return drops_->complete && static_cast<int>(submitted.size()) == drops_->chunks && storedChunks() == 0; }))
      << drops_->chunks << " chunks made, " << submitted.size() << " submitted";
  meter.stop();
  visibility.reset();
  const double appSelf = cpuSeconds(RUSAGE_SELF) - self0 - (changer.cpuSeconds() - paint0);

  std::string output;
  const auto deadline = platform::deadlineAfter(std::chrono::minutes(2));
  platform::readUntilEof(grab.outputFd(), deadline, &output, 1 << 20);
  grab.waitUntil(deadline);
  ASSERT_EQ(grab.exitCode().value_or(1), 0) << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
  const double grabCpu = cpuSeconds(grab.resourceUsage());
  const double appKids = cpuSeconds(RUSAGE_CHILDREN) - kids0 - grabCpu;
  const size_t chunks = submitted.size();
  EXPECT_EQ(static_cast<int>(chunks), service_->count("playtest/api/request-response/submission"));

  nlohmann::json stalls = nlohmann::json::array();
  for (const auto& s : meter.stalls())
    stalls.push_back({{"phase", s.phase},
                      {"at_s", s.atS},
                      {"ms", s.ms},
                      {"ran_ms", s.ranMs},
                      {"queued_ms", s.queuedMs},
                      {"slept_ms", s.sleptMs}});
  const int64_t recordingStall = std::max(meter.longestMs("recording"), meter.longestMs("uploads"));
  // Of those stalls, the longest time the GUI thread itself ran or slept, leaving out its waits
  // for a core: what the application did, apart from how busy the machine was.
  int64_t ownStall = 0;
  for (const auto& s : meter.stalls())
    if (s.phase != "starting") ownStall = std::max(ownStall, s.ranMs + s.sleptMs);
  const nlohmann::json result = {
      {"seconds", secs},
      {"app_cpu_s", appSelf + appKids},
      {"app_self_cpu_s", appSelf},
      {"app_ffmpeg_cpu_s", appKids},
      {"ffmpeg_cpu_s", grabCpu},
      {"cpu_ratio", grabCpu > 0 ? (appSelf + appKids) / grabCpu : 0},
      {"dropped_video", drops_->video.load()},
      {"dropped_audio", drops_->audio.load()},
      {"ffmpeg_dropped_video", bench_support::lastDrop(output)},
      {"chunks", chunks},
      {"gui_stall_ms", recordingStall},
      {"gui_stall_own_ms", ownStall},
      {"gui_stall_starting_ms", meter.longestMs("starting")},
      {"stalls", stalls},
  };
  std::printf("result %s\n", result.dump().c_str());
  std::fflush(stdout);
}

}  // namespace
