#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/task_runner.h"

class QWidget;

namespace engine {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

// What a host plug-in gets at registration: the platform side's messenger, the platform task
// runner its calls arrive on, and the engine's view. It keeps registered plug-ins alive until the
// engine shuts down.
class PluginRegistrar {
 public:
  PluginRegistrar(BinaryMessenger* messenger, TaskRunner* platformRunner, QWidget* view)
      : messenger_(messenger), platformRunner_(platformRunner), view_(view) {}

  BinaryMessenger* messenger() const { return messenger_; }
  TaskRunner* platformTaskRunner() const { return platformRunner_; }
  QWidget* view() const { return view_; }

  void addPlugin(std::unique_ptr<Plugin> plugin) {
    std::lock_guard lock(mutex_);
    plugins_.push_back(std::move(plugin));
  }
  // Destroys the plug-ins, newest first.
  void clearPlugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    {
      std::lock_guard lock(mutex_);
      plugins.swap(plugins_);
    }
    while (!plugins.empty()) plugins.pop_back();
  }

 private:
  BinaryMessenger* messenger_;
  TaskRunner* platformRunner_;
  QWidget* view_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace engine
