#pragma once

#include <functional>

#include "windows/vorla_recorder/confirm_window.h"

// Asks whether to stop the recording. Without remaining tasks: "Continue Playtest" (cancel) and
// a red "Stop". With remaining tasks: the count, "Stop Recording" (stop) and "Mark as complete".
class StopConfirmWindow : public ConfirmWindow {
 public:
  explicit StopConfirmWindow(CallbackRunner runner = WindowCallbackQueue::shared().runner());

  // Closes a window this object still shows, then shows a new one centred in the work area of
  // `monitor` (the primary monitor when null), kept from starting above or left of it.
  void show(QScreen* monitor, int tasksRemaining, std::function<void()> onStop, std::function<void()> onMarkComplete,
            std::function<void()> onCancel);
};
