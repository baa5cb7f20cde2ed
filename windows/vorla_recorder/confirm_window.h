#pragma once

#include <functional>
#include <map>
#include <memory>

#include "windows/vorla_recorder/confirm_layout.h"
#include "windows/vorla_recorder/window_callback_queue.h"

class QScreen;

// What PauseConfirmWindow and StopConfirmWindow share: a top-most, frameless pop-up that never
// takes the focus, centred on a monitor, that closes itself when one of its two buttons is
// pressed and then runs that button's callback.
//
// Every operation may be called from any thread and returns at once: the window itself lives
// on the GUI thread, and operations reach it as posted tasks in call order. A close that
// arrives before the window has appeared cancels it. Callbacks run through the CallbackRunner,
// never on the GUI thread, after the window has been marked closed; nothing of this object is
// touched once a callback runs, so a callback may destroy it.
class ConfirmWindow {
 public:
  ~ConfirmWindow();
  ConfirmWindow(const ConfirmWindow&) = delete;
  ConfirmWindow& operator=(const ConfirmWindow&) = delete;

  // Closes the window without running any callback. Harmless when nothing is open.
  void close();
  // True from show until a button is pressed, the owner closes it, or it cannot be made.
  bool isOpen() const;

  struct Shared;

 protected:
  using Callbacks = std::map<ConfirmRole, std::function<void()>>;
  // `windowName` becomes the window's object name and title.
  ConfirmWindow(CallbackRunner runner, bool keepTopLeftInside, const char* windowName);
  void open(QScreen* monitor, ConfirmLayout layout, Callbacks callbacks);

 private:
  std::shared_ptr<Shared> shared_;
};
