#pragma once

// Changes a test makes to the test bed's sound server, each undone when its object goes: an
// extra module (a headphone output, a microphone that plays a file) and the default devices.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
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

// A microphone that plays a sound in real time once play() is called, followed by quiet: the
// default source while it lives. `ffmpegInput` are ffmpeg's input arguments (a file, or a lavfi
// source). Play once someone records: a pipe source that nobody records from loses what is fed.
class PlayingMicrophone {
 public:
  explicit PlayingMicrophone(QStringList ffmpegInput) : input_(std::move(ffmpegInput)) {
    module_.emplace(QStringList{"module-pipe-source", "source_name=vorla_test_voice", "file=" + fifo(), "format=s16le",
                                "rate=16000", "channels=1", "source_properties=device.description=Test_Voice"});
    ok_ = module_->ok() && scope_.set("vorla_test_voice");
  }
  void play() {
    if (feeder_.state() != QProcess::NotRunning) return;
    feeder_.start("ffmpeg",
                  QStringList{"-nostdin", "-loglevel", "error", "-re"} + input_ +
                      QStringList{"-af", "apad", "-t", "60", "-ar", "16000", "-ac", "1", "-f", "s16le", "-y", fifo()});
    ok_ = ok_ && feeder_.waitForStarted(5000);
  }
  ~PlayingMicrophone() {
    feeder_.kill();
    feeder_.waitForFinished(5000);
  }
  bool ok() const { return ok_; }

 private:
  QString fifo() const { return dir_.filePath("mic.fifo"); }

  QStringList input_;
  QTemporaryDir dir_;
  DefaultDeviceScope scope_{"source"};  // restored after the module below is gone
  std::optional<PulseModule> module_;
  QProcess feeder_;
  bool ok_ = false;
};

}  // namespace testing_support
