#pragma once

// Changes a test makes to the test bed's sound server, each undone when its object goes: an
// extra module (a headphone output, a microphone that plays a file) and the default devices.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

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

// A microphone that plays a sound in real time, followed by quiet: the default source while it
// lives. `ffmpegInput` are ffmpeg's input arguments (a file, or a lavfi source).
class PlayingMicrophone {
 public:
  explicit PlayingMicrophone(const QStringList& ffmpegInput) {
    const QString fifo = dir_.filePath("mic.fifo");
    module_.emplace(QStringList{"module-pipe-source", "source_name=vorla_test_voice", "file=" + fifo, "format=s16le",
                                "rate=16000", "channels=1", "source_properties=device.description=Test_Voice"});
    if (!module_->ok()) return;
    // Real time, in small blocks like a device, and quiet after the sound for as long as the
    // test listens.
    feeder_.start("ffmpeg", QStringList{"-nostdin", "-loglevel", "error", "-re"} + ffmpegInput +
                                QStringList{"-af", "apad", "-t", "60", "-ar", "16000", "-ac", "1", "-f", "s16le",
                                            "-y", fifo});
    ok_ = feeder_.waitForStarted(5000) && scope_.set("vorla_test_voice");
  }
  ~PlayingMicrophone() {
    feeder_.kill();
    feeder_.waitForFinished(5000);
  }
  bool ok() const { return ok_; }

 private:
  QTemporaryDir dir_;
  DefaultDeviceScope scope_{"source"};  // restored after the module below is gone
  std::optional<PulseModule> module_;
  QProcess feeder_;
  bool ok_ = false;
};

}  // namespace testing_support
