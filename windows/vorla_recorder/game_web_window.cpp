/*
 * Shows at most one browser window per object and reports the end of each Open through the runner.
 * Open and Close raise the generation and replace the pending request under the mutex, then post a
 * Sync. On the GUI thread, Sync ends a window whose generation is no longer current and then
 * builds one for the pending request, if there is one. A Session passes from the request to the
 * window, and reportClosed uses it to run the close callback a single time, whichever path ends
 * it.
 */
#include "windows/vorla_recorder/game_web_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include "windows/vorla_recorder/gui_thread_post.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

constexpr const char* kTag = "GameWebWindow";

// One Open: its close callback runs once, whatever ends it.
struct Session {
  std::function<void()> onClosed;
  std::atomic<bool> closedOnce{false};
};

struct Request {
  std::uint64_t generation = 0;
  std::shared_ptr<Session> session;
  std::u16string url;
  std::u16string title;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

}  // namespace

struct GameWebWindow::Shared {
  // Guards generation and request, which callers on other threads change; the window fields below
  // need no lock because they stay on the GUI thread.
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::optional<Request> request;
  const platform::web::BrowserWindowFactory factory;
  const CallbackRunner runner;

  // GUI thread only.
  std::unique_ptr<platform::web::BrowserWindow> window;
  std::shared_ptr<Session> windowSession;
  std::uint64_t windowGeneration = 0;

  Shared(platform::web::BrowserWindowFactory f, CallbackRunner r) : factory(std::move(f)), runner(std::move(r)) {}

  void reportClosed(const std::shared_ptr<Session>& session) {
    // exchange returns the previous value, so only the first report for a session gets past this
    // line. A null session is accepted, which lets callers pass on a cancelled request that did
    // not exist.
    if (!session || session->closedOnce.exchange(true)) return;
    if (auto callback = std::move(session->onClosed); callback && runner) runner(std::move(callback));
  }

  // GUI thread: takes the current window down and reports its close.
  void endWindow() {
    if (!window) return;
    // The members are emptied before the browser window is destroyed, so a nested call during its
    // destruction finds no window and returns. The close is reported last, when the window is
    // really gone.
    auto ended = std::move(window);
    auto session = std::move(windowSession);
    window.reset();
    windowSession.reset();
    RecorderLog(kTag, "window closed by user");
    ended.reset();
    reportClosed(session);
  }
};

namespace {

// GUI thread: brings the window in line with the latest Open or Close.
void Sync(const std::shared_ptr<GameWebWindow::Shared>& shared) {
  std::optional<Request> request;
  std::uint64_t current;
  {
    // The lock covers only the hand-over of the request; creating a window can take long, and Open
    // and Close must not wait for it.
    std::lock_guard lock(shared->mutex);
    current = shared->generation;
    // If Open runs twice before the first posted task, that task already sees generation 2 and
    // shows the second request. The second task then finds no request and a window of generation
    // 2, and leaves it alone.
    if (shared->request && shared->request->generation == current) {
      request = std::move(shared->request);
      shared->request.reset();
    }
  }
  // This comes before the address check, so even a refused Open closes the window shown before it.
  if (shared->window && shared->windowGeneration != current) shared->endWindow();
  if (!request) return;

  const std::string url = WideToUtf8(request->url);
  if (!IsWebAddress(request->url)) {
    RecorderLog(kTag, "refused url=" + url + " — only http and https addresses open");
    shared->reportClosed(request->session);
    return;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect geometry;
  if (screen) {
    // Sizes are device pixels; Qt places windows in logical pixels.
    const qreal dpr = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    // With a ratio of 1.5, a 1280 by 720 screen counts as 1920 by 1080. A requested size of 0 by 0
    // gives 1536 by 864 at 192, 108, which converts back to 1024 by 576 at 128, 72, relative to
    // the screen's origin.
    const QRect device = GameWebWindowGeometry(
        request->width, request->height, QSize(int(std::lround(g.width() * dpr)), int(std::lround(g.height() * dpr))));
    geometry = QRect(g.x() + int(std::lround(device.x() / dpr)), g.y() + int(std::lround(device.y() / dpr)),
                     int(std::lround(device.width() / dpr)), int(std::lround(device.height() / dpr)));
  } else {
    geometry = GameWebWindowGeometry(request->width, request->height, QSize(1920, 1080));
  }

  shared->window = shared->factory();
  if (!shared->window) {
    shared->reportClosed(request->session);
    return;
  }
  // Session and generation are stored before the handler is set and the window opened, so a close
  // that comes early already finds what it has to report.
  shared->windowSession = request->session;
  shared->windowGeneration = current;
  // The shared state owns the window and the window keeps the handler; a strong reference in the
  // handler would form a cycle that is never freed.
  std::weak_ptr<GameWebWindow::Shared> weak = shared;
  shared->window->setClosedHandler([weak, gen = current] {
    // The user closed it. Take it down after this handler has returned.
    PostToGuiThread([weak, gen] {
      auto s = weak.lock();
      // A newer Open may have replaced the window between the handler and this task; the
      // generation check keeps that new window from being closed in its place.
      if (s && s->window && s->windowGeneration == gen) s->endWindow();
    });
  });
  const QString title = request->title.empty() ? QStringLiteral("Vorla") : QString::fromStdU16String(request->title);
  shared->window->open(title, geometry, QUrl(QString::fromStdU16String(request->url)));
  RecorderLog(kTag, "window created — initialising web view");
  RecorderLog(kTag, "navigating to url=" + url);
}

}  // namespace

// A requested size is not limited to the screen: 2000 wide on 1920 gives x = -40, so the window
// overhangs equally on both sides.
QRect GameWebWindowGeometry(std::int32_t width, std::int32_t height, QSize screen) {
  const int w = width > 0 ? width : 4 * screen.width() / 5;
  const int h = height > 0 ? height : 4 * screen.height() / 5;
  return QRect((screen.width() - w) / 2, (screen.height() - h) / 2, w, h);
}

bool IsWebAddress(const std::u16string& url) {
  // Strict mode rejects a malformed address instead of repairing it. The host check also turns
  // down an http address that names no server.
  const QUrl parsed(QString::fromStdU16String(url), QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
}

GameWebWindow::GameWebWindow()
    : GameWebWindow(
          [] {
            std::string error;
            auto window = platform::web::CreateBrowserWindow(&error);
            if (!window) RecorderLog(kTag, "no web view: " + error);
            return window;
          },
          WindowCallbackQueue::shared().runner()) {}

GameWebWindow::GameWebWindow(platform::web::BrowserWindowFactory factory, CallbackRunner runner)
    : shared_(std::make_shared<Shared>(std::move(factory), std::move(runner))) {}

GameWebWindow::~GameWebWindow() { Close(); }

void GameWebWindow::Open(const std::u16string& url, const std::u16string& title, std::function<void()> onClosed,
                         std::int32_t width, std::int32_t height) {
  auto session = std::make_shared<Session>();
  session->onClosed = std::move(onClosed);
  std::optional<Request> cancelled;
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->generation;
    cancelled = std::move(shared_->request);
    shared_->request = Request{shared_->generation, std::move(session), url, title, width, height};
  }
  // A window that never appeared still reports its close, in order with the others.
  std::shared_ptr<Session> cancelledSession = cancelled ? cancelled->session : nullptr;
  // Sync goes first so that closes are reported in the order of the Opens: the window that was
  // showing ends before the request that was cancelled behind it.
  PostToGuiThread([shared = shared_, cancelledSession] {
    Sync(shared);
    shared->reportClosed(cancelledSession);
  });
}

void GameWebWindow::Close() {
  std::optional<Request> cancelled;
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->generation;
    cancelled = std::move(shared_->request);
    // Moving from an optional leaves it engaged with a moved-from value, so the reset is what
    // actually empties it.
    shared_->request.reset();
  }
  std::shared_ptr<Session> cancelledSession = cancelled ? cancelled->session : nullptr;
  PostToGuiThread([shared = shared_, cancelledSession] {
    Sync(shared);
    shared->reportClosed(cancelledSession);
  });
}
