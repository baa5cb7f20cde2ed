#pragma once

// The host half of a run, in the test's process: a platform thread, the messenger between it and
// the GUI thread, and the real recorder plug-in serving the recorder channel on it.

#include <QObject>
#include <QWidget>
#include <memory>

#include "engine/binary_messenger.h"
#include "engine/plugin_registrar.h"
#include "engine/task_runner.h"
#include "plugin/support/live_recorder.h"
#include "windows/vorla_recorder/vorla_recorder_plugin.h"

namespace testing_support {

class LiveHost {
 public:
  explicit LiveHost(std::unique_ptr<VorlaRecorder> recorder = makeLiveRecorder()) : recorder_(std::move(recorder)) {
    platformRunner_ = std::make_unique<engine::ThreadTaskRunner>("test-platform");
    std::tie(appEnd_, platformEnd_) = engine::MessengerEndpoint::createPair(&guiRunner_, platformRunner_.get());
    registrar_ = std::make_unique<engine::PluginRegistrar>(platformEnd_.get(), platformRunner_.get(), &view_);
    plugin_ =
        std::make_unique<VorlaRecorderPlugin>(registrar_.get(), *recorder_, RecorderPlatformServices::production());
  }
  // The plug-in goes first, then the platform thread, then the recording.
  ~LiveHost() {
    plugin_.reset();
    platformRunner_->stop();
    recorder_->shutdown();
  }
  LiveHost(const LiveHost&) = delete;
  LiveHost& operator=(const LiveHost&) = delete;

  // The application's end of the messenger.
  engine::BinaryMessenger* messenger() const { return appEnd_.get(); }
  VorlaRecorder& recorder() const { return *recorder_; }

 private:
  QObject context_;
  QWidget view_;
  engine::QtTaskRunner guiRunner_{&context_};
  std::unique_ptr<engine::ThreadTaskRunner> platformRunner_;
  std::shared_ptr<engine::MessengerEndpoint> appEnd_, platformEnd_;
  std::unique_ptr<engine::PluginRegistrar> registrar_;
  std::unique_ptr<VorlaRecorder> recorder_;
  std::unique_ptr<VorlaRecorderPlugin> plugin_;
};

}  // namespace testing_support
