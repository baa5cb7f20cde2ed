#pragma once

#include <functional>

#include "windows/vorla_recorder/confirm_window.h"

// Asks whether to pause the recording: "Continue Playtest" (cancel) or "Pause" (confirm).
class PauseConfirmWindow : public ConfirmWindow {
 public:
  explicit PauseConfirmWindow(CallbackRunner runner = WindowCallbackQueue::shared().runner());

  // Closes a window this object still shows, then shows a new one centred in the work area of
  // `monitor` (the primary monitor when null).
  void show(QScreen* monitor, std::function<void()> onConfirm, std::function<void()> onCancel);
};
