#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace engine {

class BinaryMessenger;

// What the host hands to the application library when it starts it.
struct AppStartContext {
  std::vector<std::string> arguments;    // command-line arguments after the program name, UTF-8
  BinaryMessenger* messenger = nullptr;  // the app's end of the channels (GUI thread)
  QWidget* view = nullptr;               // container that the app fills with its root view
  std::function<void()> firstFrame;      // the app calls this once its first frame is drawn
};

}  // namespace engine

// Exported by data/libapp.so. Returns 0 when the app started.
extern "C" {
using VorlaAppStartFn = int (*)(engine::AppStartContext* context);
using VorlaAppStopFn = void (*)();
}
inline constexpr const char* kVorlaAppStartSymbol = "vorla_app_start";
inline constexpr const char* kVorlaAppStopSymbol = "vorla_app_stop";
