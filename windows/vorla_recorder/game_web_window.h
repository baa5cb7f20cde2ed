#pragma once

#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/web/browser_window.h"
#include "windows/vorla_recorder/window_callback_queue.h"

// A browser window for a web game or a web page. One object serves any number of successive
// windows: each Open first closes the window the object still shows.
//
// Open and Close may be called from any thread and return at once: the window lives on the GUI
// thread, and the calls reach it as posted tasks in call order; a Close that arrives before the
// window has appeared cancels it. Only http and https addresses open; any other is refused and
// logged. The close callback of an Open runs exactly once, through the CallbackRunner, when its
// window ends (closed by the user, by Close, or by the next Open), and also when that window
// never appeared (cancelled or refused), so a caller waiting for it never waits forever.
class GameWebWindow {
 public:
  GameWebWindow();
  GameWebWindow(platform::web::BrowserWindowFactory factory, CallbackRunner runner);
  ~GameWebWindow();  // Close()
  GameWebWindow(const GameWebWindow&) = delete;
  GameWebWindow& operator=(const GameWebWindow&) = delete;

  // `title` empty means "Vorla"; a width or height of 0 or less means 4/5 of the primary
  // screen in that direction (device pixels).
  void Open(const std::u16string& url, const std::u16string& title, std::function<void()> onClosed, std::int32_t width,
            std::int32_t height);
  // Closes the window. Nothing happens when none is open.
  void Close();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Size and place of a new window on a screen of `screen` device pixels: the requested size, or
// 4/5 of the screen where it is 0 or less, centred.
QRect GameWebWindowGeometry(std::int32_t width, std::int32_t height, QSize screen);

// Whether a browser window may open `url`: http and https with a host only.
bool IsWebAddress(const std::u16string& url);
