/*
 * Supplies the shared ConfirmWindow with what the pause question needs: its layout, a name and the
 * two callbacks, each stored under its role.
 */
#include "windows/vorla_recorder/pause_confirm_window.h"

PauseConfirmWindow::PauseConfirmWindow(CallbackRunner runner)
    : ConfirmWindow(std::move(runner), /*keepTopLeftInside=*/false, "VorlaPauseConfirm") {}

void PauseConfirmWindow::show(QScreen* monitor, std::function<void()> onConfirm, std::function<void()> onCancel) {
  Callbacks callbacks;
  callbacks[ConfirmRole::Confirm] = std::move(onConfirm);
  callbacks[ConfirmRole::Cancel] = std::move(onCancel);
  open(monitor, PauseConfirmLayout(), std::move(callbacks));
}
