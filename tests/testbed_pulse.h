#pragma once

// Changes a test makes to the test bed's sound server, each undone when its object goes: an
// extra module (a headphone output, a microphone that plays a file) and the default devices.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace testing_support {

inline bool onTestbedPulse() { return std::getenv("PULSE_SERVER") != nullptr; }

// Runs pactl on the test bed's server; its trimmed output, or nothing when it failed.
inline std::optional<QString> pactl(const QStringList& args) {
  QProcess p;
  p.start("pactl", args);
  if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A loaded module, unloaded at the end.
class PulseModule {
 public:
  explicit PulseModule(const QStringList& loadArgs) {
    if (auto id = pactl(QStringList{"load-module"} + loadArgs)) id_ = *id;
  }
  ~PulseModule() { unload(); }
  bool ok() const { return !id_.isEmpty(); }
  void unload() {
    if (!id_.isEmpty()) pactl({"unload-module", id_});
    id_.clear();
  }

 private:
  QString id_;
};

// Puts back the default sink or source that was there before.
class DefaultDeviceScope {
 public:
  explicit DefaultDeviceScope(QString kind) : kind_(std::move(kind)) {
    previous_ = pactl({"get-default-" + kind_}).value_or(QString());
  }
  ~DefaultDeviceScope() {
    if (!previous_.isEmpty()) pactl({"set-default-" + kind_, previous_});
  }
  bool set(const QString& name) { return pactl({"set-default-" + kind_, name}).has_value(); }

 private:
  QString kind_;
  QString previous_;
};

// A microphone that plays a sound in real time once play() is called, followed by quiet: the
// default source while it lives. `ffmpegInput` are ffmpeg's input arguments (a file, or a lavfi
// source). Play once someone records: a pipe source that nobody records from loses what is fed.
// The sound is decoded before play(), so it starts the moment it is asked for: a busy machine can
// take a second or more to start ffmpeg, which would cut the end of a phrase off a listening
// window that has already begun.
class PlayingMicrophone {
 public:
  explicit PlayingMicrophone(QStringList ffmpegInput) {
    module_.emplace(QStringList{"module-pipe-source", "source_name=vorla_test_voice", "file=" + fifo(), "format=s16le",
                                "rate=16000", "channels=1", "source_properties=device.description=Test_Voice"});
    ok_ = module_->ok() && scope_.set("vorla_test_voice") && decode(ffmpegInput);
  }
  void play() {
    if (!ok_ || feeder_.joinable()) return;
    feeder_ = std::thread([this] { feed(); });
  }
  ~PlayingMicrophone() {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
  }
  bool ok() const { return ok_; }

 private:
  QString fifo() const { return dir_.filePath("mic.fifo"); }

  // The whole sound, padded with quiet to a minute, as 16 kHz mono samples.
  bool decode(const QStringList& input) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-nostdin", "-loglevel", "error"} + input +
                               QStringList{"-af", "apad", "-t", "60", "-ar", "16000", "-ac", "1", "-f", "s16le", "-"});
    // Until it ends: its start is what a busy machine makes slow, and nothing plays yet.
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
      return false;
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    samples_.resize(size_t(bytes.size()) / sizeof(int16_t));
    std::memcpy(samples_.data(), bytes.constData(), samples_.size() * sizeof(int16_t));
    return !samples_.empty();
  }

  // Writes the samples as they fall due, as a voice comes, a little ahead so that the source
  // never runs dry between writes. A writer held up by a busy machine catches up at once: the
  // sound keeps its length. The pipe is not waited on, so a source that stops reading cannot
  // hold the test.
  void feed() {
    const int fd = ::open(fifo().toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const auto* bytes = reinterpret_cast<const char*>(samples_.data());
    const size_t size = samples_.size() * sizeof(int16_t);
    const auto begin = std::chrono::steady_clock::now();
    size_t at = 0;  // bytes written
    while (!stop_ && at < size) {
      const auto since =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
      const size_t due = std::min(size, size_t(since.count() + kAheadMs) * kRate / 1000 * sizeof(int16_t));
      while (at < due) {
        const ssize_t wrote = ::write(fd, bytes + at, due - at);
        if (wrote <= 0) break;
        at += size_t(wrote);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
  }

  static constexpr int kRate = 16000;
  static constexpr int kAheadMs = 40;
  QTemporaryDir dir_;
  DefaultDeviceScope scope_{"source"};  // restored after the module below is gone
  std::optional<PulseModule> module_;
  std::vector<int16_t> samples_;
  std::atomic<bool> stop_ = false;
  std::thread feeder_;
  bool ok_ = false;
};

}  // namespace testing_support
