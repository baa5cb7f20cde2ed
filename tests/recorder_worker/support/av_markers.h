#pragma once

// A marker of picture and sound at one instant, for recordings that check that the two stay in
// step: a microphone of the test's own that clicks when asked, and the readers that find the
// flashes and the clicks in a recorded chunk.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_output.h"
#include "platform/process/child_process.h"

namespace worker_test {

inline constexpr int kRate = 44100;

inline std::string pactl(std::vector<std::string> args) {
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
  // For `late` from now the sound server gets nothing, then everything due meanwhile at once:
  // a microphone whose sound comes late, as a rebuilt stream's first sound can on a busy
  // machine. The sound keeps its place in the stream.
  void holdFor(std::chrono::milliseconds late) {
    holdUntil_ = (std::chrono::steady_clock::now() + late).time_since_epoch().count();
  }
  // The same, and with what was due it gives `extra` of quiet more, at once: a source that
  // stalled and then caught up with more sound than the time it stalled, faster than real time.
  void holdFor(std::chrono::milliseconds late, std::chrono::milliseconds extra) {
    extraFrames_ = extra.count() * kRate / 1000;
    holdFor(late);
  }
  // While muted the sound server gets nothing, and what is due meanwhile is never captured: a
  // device slow to wake.
  void mute(bool on) { muted_ = on; }

 private:
  // Writes what is due by the clock every 10 ms, so a sample's place in the stream is the
  // time it was written at, however late this thread wakes. A click starts right after the
  // flash is on screen.
  void feed() {
    // This thread paints the flash and places the click at the instant it is on screen: it is
    // the measuring instrument, and one that wakes late beside busy loops would stamp the
    // truth late. Raised above them where the user may (refused otherwise, and left as it is).
    const sched_param realtime{.sched_priority = 10};
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realtime) != 0) {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
    }
    constexpr int64_t kClickFrames = kRate / 100;
    int fd = -1;
    const auto begin = std::chrono::steady_clock::now();
    int64_t written = 0;
    std::vector<uint8_t> pending;
    // Quiet beyond what is due, still to be written ahead of it.
    size_t extraBytes = 0;
    auto due = [&] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count() *
             kRate / 1000000;
    };
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
      // Plugged in, what the sound server has not read yet waits, as in a device's own buffer
      // (about 2 s), rather than being lost while the server is slow to read on a busy machine.
      if (fd < 0 || muted_) {
        pending.clear();
        continue;
      }
      pending.insert(pending.end(), reinterpret_cast<const uint8_t*>(block.data()),
                     reinterpret_cast<const uint8_t*>(block.data()) + block.size() * 2);
      constexpr size_t kDeviceBuffer = 2 * kRate * 4;
      if (pending.size() > kDeviceBuffer) pending.erase(pending.begin(), pending.end() - kDeviceBuffer);
      if (std::chrono::steady_clock::now().time_since_epoch().count() < holdUntil_.load()) continue;
      extraBytes += size_t(extraFrames_.exchange(0)) * 4;
      while (extraBytes > 0) {
        static const std::vector<uint8_t> quietBytes(65536, 0);
        const ssize_t n = ::write(fd, quietBytes.data(), std::min(extraBytes, quietBytes.size()));
        if (n <= 0) break;
        extraBytes -= size_t(n);
      }
      if (extraBytes > 0) continue;
      const ssize_t n = ::write(fd, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(pending.begin(), pending.begin() + n);
      } else if (n < 0 && errno != EAGAIN) {
        ::close(fd);
        fd = -1;
        pending.clear();
      }
    }
    if (fd >= 0) ::close(fd);
  }

  std::string name_, fifo_, module_;
  platform::ChildProcess listener_;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
  std::atomic<std::chrono::steady_clock::rep> holdUntil_{0};
  std::atomic<int64_t> extraFrames_{0};
  std::atomic<bool> muted_{false};
  std::mutex m_;
  std::function<void()> atClick_;
};

// Brightness of the picture's centre, frame by frame (30 per second).
inline std::vector<int> centreLevels(const std::filesystem::path& file) {
  const std::string raw = testing_support::outputOf({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-an",
                                                     "-vf", "scale=16:9", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<int> levels;
  for (size_t at = 0; at + 144 <= raw.size(); at += 144) levels.push_back(uint8_t(raw[at + 4 * 16 + 8]));
  return levels;
}

// Where a stream of `file` ends ("v" or "a"): the end of its last packet, in ms of the file's
// time line; -1 without that stream.
inline double streamEndMs(const std::string& file, const char* stream) {
  std::istringstream text(
      testing_support::outputOf({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                 "packet=pts_time,duration_time", "-of", "csv=p=0", file}));
  double end = -1;
  std::string line;
  while (std::getline(text, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    end = std::max(end, 1000 * (std::atof(line.substr(0, comma).c_str()) + std::atof(line.substr(comma + 1).c_str())));
  }
  return end;
}

// The sound, one channel, at 44100 Hz.
inline std::vector<int16_t> soundOf(const std::filesystem::path& file) {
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

inline void collect(const std::filesystem::path& file, double chunkStartMs, Marks& marks) {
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
  explicit StderrToFile(const std::filesystem::path& file) {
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

}  // namespace worker_test
