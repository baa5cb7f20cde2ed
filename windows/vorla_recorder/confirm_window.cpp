/*
 * Draws the pop-up described by a ConfirmLayout and turns a mouse release on a button into that
 * button's callback. open and close record the wanted state in Shared and post a Sync, which
 * brings the widget in line on the GUI thread. The owner, the widget and the posted tasks hold
 * Shared by shared_ptr, so it outlives the owner while one of them still needs it. A click counts
 * only if claim finds the widget's generation current and still open; the callback then leaves
 * through the runner.
 */
#include "windows/vorla_recorder/confirm_window.h"
#include "windows/vorla_recorder/posted_window_requests.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <mutex>
#include <optional>

#include "windows/vorla_recorder/gui_thread_post.h"
#include "windows/vorla_recorder/host_screens.h"
#include "windows/vorla_recorder/host_window_theme.h"

namespace theme = host_window_theme;

namespace {

// One requested window, waiting on the GUI thread to be made.
struct Request {
  std::uint64_t generation = 0;
  QScreen* monitor = nullptr;
  ConfirmLayout layout;
  std::map<ConfirmRole, std::function<void()>> callbacks;
};

}  // namespace

// State shared between the owner's object (any thread) and the window (GUI thread). The
// generation counts shows and closes: a window or a request of an older generation is stale.
struct ConfirmWindow::Shared : PostedWindowRequests<Request> {
  bool open = false;

  // These three are const from construction on, so the GUI thread reads them without taking the
  // mutex.
  const CallbackRunner runner;
  const bool keepTopLeftInside;
  const QString name;

  Shared(CallbackRunner r, bool keep, QString n) : runner(std::move(r)), keepTopLeftInside(keep), name(std::move(n)) {}

  // A button of the window of `gen` was pressed: marks it closed unless it is stale.
  bool claim(std::uint64_t gen) {
    // The test and the clearing share one lock, so of two clicks on the same window only the first
    // gets true.
    std::lock_guard lock(mutex);
    if (gen != generation || !open) return false;
    open = false;
    return true;
  }
};

namespace {

class ConfirmWindowWidget : public QWidget {
 public:
  ConfirmWindowWidget(std::shared_ptr<ConfirmWindow::Shared> shared, Request request)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
        shared_(std::move(shared)),
        generation_(request.generation),
        layout_(std::move(request.layout)),
        callbacks_(std::move(request.callbacks)) {
    setObjectName(shared_->name);
    setWindowTitle(shared_->name);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowOpacity(theme::kConfirmOpacity);
    // The layout's 96-DPI units are used directly as Qt's logical pixels, so painting and hit
    // testing need no scaling of their own.
    setFixedSize(layout_.width, layout_.height);

    QScreen* screen = ScreenOrPrimary(request.monitor);
    QPoint topLeft(0, 0);
    if (screen) {
      // Placement works in device pixels with the monitor's DPI, then comes back to Qt's
      // logical pixels.
      const qreal dpr = screen->devicePixelRatio();
      // With a ratio of 1.5, an available area of 1280 by 680 at the origin becomes 1920 by 1020
      // and the DPI 144. The 620 by 300 layout is then placed at 495, 285, which converts back to
      // the logical point 330, 190.
      const QRect avail = screen->availableGeometry();
      const UnitRect work{int(std::lround(avail.x() * dpr)), int(std::lround(avail.y() * dpr)),
                          int(std::lround((avail.x() + avail.width()) * dpr)),
                          int(std::lround((avail.y() + avail.height()) * dpr))};
      // The {0, 0} is only the fallback position for a missing work area; here one is passed every
      // time, so it has no effect.
      const UnitRect placed =
          ConfirmPlacement(layout_, int(std::lround(96 * dpr)), work, {0, 0}, shared_->keepTopLeftInside);
      topLeft = QPoint(int(std::lround(placed.left / dpr)), int(std::lround(placed.top / dpr)));
    }
    move(topLeft);

    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, layout_.width, layout_.height), 18, 18);
    // The mask cuts the corners off the window itself, so it must use the same radius of 18 as the
    // panel painted in paintEvent.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
  }

  std::uint64_t generation() const { return generation_; }

  // Closing by the owner: no callback runs.
  void dismiss() {
    // deleteLater frees the widget only once control is back in the event loop, so the callbacks
    // are dropped here at once, along with whatever they captured.
    callbacks_.clear();
    hide();
    deleteLater();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    p.setPen(Qt::NoPen);
    p.setBrush(theme::kPanel);
    p.drawRoundedRect(QRectF(0, 0, width(), height()), 18, 18);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme::kPurple, 2.5));
    // A pen straddles its path, so the rectangle is inset by 1 to keep the border from being
    // mostly clipped at the edge; the radius shrinks by the same 1 to follow the panel's corner.
    p.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 17, 17);

    // First pass, pill backgrounds only; the labels come last so that they lie on top. Half the
    // height as radius makes the ends full semicircles, 24 for a button 48 high.
    for (const ConfirmButton* b : {&layout_.left, &layout_.right}) {
      if (b->style == ConfirmButtonStyle::Text) continue;
      const QRectF r = ToQRect(b->rect);
      p.setPen(Qt::NoPen);
      p.setBrush(b->style == ConfirmButtonStyle::RedPill ? theme::kRed : theme::kPurple);
      p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

    auto text = [&](const UnitRect& box, const std::string& s, const QFont& font, QColor colour, int flags) {
      p.setFont(font);
      p.setPen(colour);
      p.drawText(ToQRect(box), flags, QString::fromStdString(s));
    };
    const QString title = QString::fromStdString(layout_.title);
    // The title is drawn on a single line and cannot wrap, so its font is fitted to the box width,
    // while the body keeps a fixed size and wraps.
    text(layout_.titleBox, layout_.title,
         theme::FitToWidth(theme::Font(38, QFont::Bold, true), title, layout_.titleBox.width()), Qt::white,
         Qt::AlignCenter | Qt::TextSingleLine);
    text(layout_.bodyBox, layout_.body, theme::Font(18), theme::kTextGrey,
         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap);
    if (layout_.hasTaskBlock) {
      p.setPen(Qt::NoPen);
      p.setBrush(theme::kPurple);
      p.drawEllipse(ToQRect(layout_.countCircle));
      text(layout_.countCircle, layout_.countText, theme::Font(16, QFont::Bold), Qt::white, Qt::AlignCenter);
      text(layout_.tasksLabelBox, layout_.tasksLabel, theme::Font(18, QFont::Bold), Qt::white,
           Qt::AlignLeft | Qt::AlignVCenter);
      text(layout_.hintBox, layout_.hint, theme::Font(16), theme::kTextGrey,
           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
    }
    for (const ConfirmButton* b : {&layout_.left, &layout_.right}) {
      text(b->rect, b->text, theme::Font(19, b->bold ? QFont::Bold : QFont::Normal), Qt::white, Qt::AlignCenter);
    }
  }

  // A press on a button does nothing yet; mouseReleaseEvent acts on it, so letting go outside both
  // buttons triggers nothing. windowHandle is null until the native window exists.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Everything but the buttons drags the window.
    if (!layout_.buttonAt(unitPoint(e)) && windowHandle()) windowHandle()->startSystemMove();
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    const ConfirmButton* button = layout_.buttonAt(unitPoint(e));
    // The claim comes before any change to the widget: if the owner has closed or replaced this
    // window in the meantime, the click is ignored and the widget is left for Sync to take down.
    if (!button || !shared_->claim(generation_)) return;
    // operator[] yields an empty function for a role without a callback, which the check before
    // the runner call then skips. The callback has to be moved out before the map is cleared.
    std::function<void()> callback = std::move(callbacks_[button->role]);
    callbacks_.clear();
    auto shared = shared_;
    // The shared pointer must let go of this widget before its deletion is scheduled, or a later
    // Sync could reach a destroyed object.
    if (shared->widget == this) shared->widget = nullptr;
    hide();
    deleteLater();
    // This stays the last step: by now the window is marked closed and hidden, and the callback
    // may destroy the owning ConfirmWindow.
    if (callback) shared->runner(std::move(callback));
  }

 private:
  static UnitPoint unitPoint(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    return {p.x(), p.y()};
  }

  std::shared_ptr<ConfirmWindow::Shared> shared_;
  std::uint64_t generation_;
  ConfirmLayout layout_;
  std::map<ConfirmRole, std::function<void()>> callbacks_;
};

// GUI thread: brings the window in line with the latest show or close.
void Sync(const std::shared_ptr<ConfirmWindow::Shared>& shared) {
  shared->syncOnGuiThread<ConfirmWindowWidget>(
      [&](Request request) { return new ConfirmWindowWidget(shared, std::move(request)); });
}

}  // namespace

ConfirmWindow::ConfirmWindow(CallbackRunner runner, bool keepTopLeftInside, const char* windowName)
    : shared_(std::make_shared<Shared>(std::move(runner), keepTopLeftInside, QString::fromLatin1(windowName))) {}

// The task posted by close holds its own reference to the shared state, so it can still take the
// window down after this object is gone.
ConfirmWindow::~ConfirmWindow() { close(); }

void ConfirmWindow::open(QScreen* monitor, ConfirmLayout layout, Callbacks callbacks) {
  // No widget is touched on the caller's thread; the state is recorded first, so that the Sync
  // posted next finds it.
  shared_->place(Request{0, monitor, std::move(layout), std::move(callbacks)}, [this] { shared_->open = true; });
  PostToGuiThread([shared = shared_] { Sync(shared); });
}

void ConfirmWindow::close() {
  shared_->place(std::nullopt, [this] { shared_->open = false; });
  PostToGuiThread([shared = shared_] { Sync(shared); });
}

bool ConfirmWindow::isOpen() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open;
}
