/*
 * Files each callback under its role and passes them, with a layout built from the remaining task
 * count, to the base window's open. The callbacks are moved all the way, so nothing is kept here.
 */
#include "windows/vorla_recorder/stop_confirm_window.h"

StopConfirmWindow::StopConfirmWindow(CallbackRunner runner)
    : ConfirmWindow(std::move(runner), /*keepTopLeftInside=*/true, "VorlaStopConfirm") {}

void StopConfirmWindow::show(QScreen* monitor, int tasksRemaining, std::function<void()> onStop,
                             std::function<void()> onMarkComplete, std::function<void()> onCancel) {
  Callbacks callbacks;
  callbacks[ConfirmRole::Stop] = std::move(onStop);
  callbacks[ConfirmRole::MarkComplete] = std::move(onMarkComplete);
  callbacks[ConfirmRole::Cancel] = std::move(onCancel);
  open(monitor, StopConfirmLayout(tasksRemaining), std::move(callbacks));
}
