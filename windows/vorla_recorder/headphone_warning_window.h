#pragma once

#include <functional>
#include <memory>
#include <string>

#include "windows/vorla_recorder/capture_device_presence.h"
#include "windows/vorla_recorder/window_callback_queue.h"

// The "headphones disconnected" pop-up: centred on the primary screen, on top, never taking
// the focus, drawn at 380 x 530 device pixels. It counts down 10 seconds while checking every
// 2 seconds whether the watched microphone is back (then it closes and runs the reconnected
// callback); once the countdown has run out, an "Upload & Exit" button closes it and runs the
// upload-and-exit callback.
//
// Every operation may be called from any thread and returns at once: the window lives on the
// GUI thread, and operations reach it as posted tasks in call order; a close that arrives
// before the window has appeared cancels it. Callbacks run through the CallbackRunner after
// the window has ended, and nothing of this object is touched while they run, so a callback
// may destroy it.
class HeadphoneWarningWindow {
 public:
  struct Options {
    // Left empty: the sound server's device list, and the host windows' callback queue.
    std::shared_ptr<CaptureDevicePresence> presence;
    CallbackRunner runner;
    int countdownIntervalMs = 1000;
    int pollIntervalMs = 2000;
  };

  HeadphoneWarningWindow();
  explicit HeadphoneWarningWindow(Options options);
  ~HeadphoneWarningWindow();  // close()
  HeadphoneWarningWindow(const HeadphoneWarningWindow&) = delete;
  HeadphoneWarningWindow& operator=(const HeadphoneWarningWindow&) = delete;

  // Closes a warning still shown (without its callbacks) and starts a fresh one watching
  // `deviceId`. An empty id never counts as present.
  void show(const std::string& deviceId, std::function<void()> onUploadAndExit, std::function<void()> onReconnected);
  // Closes the warning without running any callback. Harmless when nothing is shown.
  void close();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};
