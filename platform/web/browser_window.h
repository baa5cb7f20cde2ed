#pragma once

#include <QRect>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

// A top-level window with an embedded web browser. GUI thread only.
namespace platform::web {

class BrowserWindow {
 public:
  virtual ~BrowserWindow() = default;  // takes the window down without reporting a close

  // Shows the window (activated, like any new window) at `geometry` (logical pixels, the
  // window's client area) with `title`, and starts loading `url`.
  virtual void open(const QString& title, const QRect& geometry, const QUrl& url) = 0;
  // Closes the window as its close box does; the closed handler runs.
  virtual void close() = 0;
  // Runs once when the window closes, whoever closed it.
  virtual void setClosedHandler(std::function<void()> handler) = 0;
};

using BrowserWindowFactory = std::function<std::unique_ptr<BrowserWindow>()>;

// The Qt WebEngine browser window, from the web view module (loaded on first use). Null with
// `error` set when the module cannot be loaded. As root, the engine only starts with its
// sandbox off (QTWEBENGINE_DISABLE_SANDBOX=1), which the host sets before the application
// object exists.
std::unique_ptr<BrowserWindow> CreateBrowserWindow(std::string* error);

}  // namespace platform::web
