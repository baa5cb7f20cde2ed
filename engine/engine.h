#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "engine/app_entry.h"
#include "engine/binary_messenger.h"
#include "engine/plugin_registrar.h"
#include "engine/task_runner.h"

class QWidget;

namespace engine {

// Runs the application library inside the host: owns the platform thread, the two ends of the
// channels (app side on the GUI thread, platform side on the platform thread) and the loaded
// library. Create and use it on the GUI thread.
class Engine : public QObject {
  Q_OBJECT
 public:
  explicit Engine(QWidget* view, QObject* parent = nullptr);
  ~Engine() override;

  // "<directory of the executable>/data/libapp.so".
  static QString defaultAppLibraryPath();

  PluginRegistrar* registrar() { return registrar_.get(); }
  BinaryMessenger* platformMessenger() { return platformEnd_.get(); }
  BinaryMessenger* appMessenger() { return appEnd_.get(); }
  TaskRunner* platformTaskRunner() { return platformRunner_.get(); }
  TaskRunner* guiTaskRunner() { return guiRunner_.get(); }

  // Loads the library and calls its entry with `arguments`. False with `error` set when the
  // library or its entry is missing or the entry refuses to start.
  bool run(const QString& libraryPath, const std::vector<std::string>& arguments, std::string* error);

  bool hasDrawnFirstFrame() const { return firstFrameDrawn_; }

  // Stops the app, the platform thread and the plug-ins. Safe to call twice.
  void shutdown();

 signals:
  void firstFrameDrawn();

 private:
  QWidget* view_;
  std::unique_ptr<QtTaskRunner> guiRunner_;
  std::unique_ptr<ThreadTaskRunner> platformRunner_;
  std::shared_ptr<MessengerEndpoint> appEnd_;
  std::shared_ptr<MessengerEndpoint> platformEnd_;
  std::unique_ptr<PluginRegistrar> registrar_;
  std::unique_ptr<AppStartContext> context_;
  void* library_ = nullptr;
  bool firstFrameDrawn_ = false;
  bool shutDown_ = false;
};

}  // namespace engine
