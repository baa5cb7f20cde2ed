/*
 * Runs the recording bar as a frameless widget on the GUI thread for an owner that may call from
 * any thread. The public methods change the shared state or nothing at all, then post a task; that
 * task either has Sync replace an outdated bar or works on the bar that exists by then. The widget
 * passes clicks and timer ticks to an OverlayModel, which calls back through OverlayModelHost for
 * time, size, repaints and confirmations. Task lists wait in a slot under the mutex until a bar
 * takes them. Posted tasks share ownership of the state, so they may outlive the owner's object.
 */
#include "windows/vorla_recorder/overlay_window.h"
#include "windows/vorla_recorder/posted_window_requests.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "windows/vorla_recorder/gui_thread_post.h"
#include "windows/vorla_recorder/host_screens.h"
#include "windows/vorla_recorder/host_window_theme.h"
#include "windows/vorla_recorder/overlay_model.h"
#include "windows/vorla_recorder/pause_confirm_window.h"
#include "windows/vorla_recorder/stop_confirm_window.h"

namespace theme = host_window_theme;

namespace {

// What a show leaves for the GUI thread. The generation is stamped by place() under the lock, so
// the value given at creation does not matter.
struct ShowRequest {
  std::uint64_t generation = 0;
  QScreen* monitor = nullptr;
  OverlayActionCallback onAction;
  OverlaySegmentCallback onSegment;
};

class OverlayBarWidget;

}  // namespace

// State shared between the owner's object (any thread) and the bar (GUI thread). The
// generation counts shows and hides: a bar or a request of an older generation is stale.
struct OverlayWindow::Shared : PostedWindowRequests<ShowRequest> {
  // The list last given to setTasks, until the bar takes it over.
  std::vector<OverlayTask> pendingTasks;
  OverlayTaskCompleteCallback pendingCallback;
  // Tells a newly given empty list from no new list. Without it, a second posted take-over would
  // replace the bar's tasks with the emptied slot.
  bool pendingFresh = false;

  // Atomic because paintEvent reads it without taking the mutex while any thread may write it.
  std::atomic<bool> paused{false};
  const CallbackRunner runner;
  const Clock clock;

  Shared(CallbackRunner r, Clock c) : runner(std::move(r)), clock(std::move(c)) {}
};

namespace {

// Keeps only window matters here: what a click or tick means is decided by the model, and the host
// methods below carry out its answers.
class OverlayBarWidget : public QWidget, public OverlayModelHost {
 public:
  OverlayBarWidget(std::shared_ptr<OverlayWindow::Shared> shared, ShowRequest request)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
        shared_(std::move(shared)) {
    setObjectName(QStringLiteral("VorlaRecorderOverlay"));
    setWindowTitle(QStringLiteral("VorlaRecorder"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowOpacity(theme::kOverlayOpacity);
    // Qt's default coarse timers may be off by about five percent, which would show in the ticks
    // given to the model.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { model_->onTimer(); });

    QScreen* screen = ScreenOrPrimary(request.monitor);
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const int workRight = work.x() + work.width();
    // The work area's own origin is added, so this also holds on a monitor with negative
    // coordinates. The fallback area of 1920 by 1080 puts the bar at x 1660, y 20.
    setGeometry(workRight - 260, work.y() + 20, OverlayModel::kWidth, OverlayModel::kBarHeight);

    // The position must be set before this, because resizeBar keeps the current top-left corner.
    // Layout is a separate call so that host methods reached from it find model_ assigned.
    model_ = std::make_unique<OverlayModel>(*this, std::move(request.onAction), std::move(request.onSegment));
    model_->layout(false);
  }

  ~OverlayBarWidget() override {
    // The confirmations go with the bar, without running any callback.
    pauseConfirm_.reset();
    stopConfirm_.reset();
  }

  // GUI thread: takes over the list last given to setTasks, if it is new.
  void takePendingTasks() {
    // Declared outside the locked block so that the model is called with the mutex free; setTasks
    // on another thread then never waits for a layout.
    std::vector<OverlayTask> tasks;
    OverlayTaskCompleteCallback callback;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->pendingFresh) return;
      shared_->pendingFresh = false;
      tasks = std::move(shared_->pendingTasks);
      callback = std::move(shared_->pendingCallback);
      // A moved-from vector or function only has to be valid, not empty, so both are emptied
      // explicitly.
      shared_->pendingTasks.clear();
      shared_->pendingCallback = nullptr;
    }
    model_->takeOver(std::move(tasks), std::move(callback));
  }

  void dismiss() {
    // Closed at once, not when the bar is deleted: a press on a confirmation that is still on
    // screen must not run its callback any more.
    pauseConfirm_.reset();
    stopConfirm_.reset();
    // The event loop still runs until the deferred deletion, and a live timer would go on ticking
    // the model of a dismissed bar.
    timer_.stop();
    hide();
    deleteLater();
  }

  // OverlayModelHost
  std::int64_t nowSeconds() override {
    // The owner's clock wins when one was given. Otherwise the wall clock is cut to whole seconds,
    // so 12.9 seconds counts as 12.
    if (shared_->clock) return shared_->clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool isPaused() override { return shared_->paused.load(); }
  void startTimer(int ms) override { timer_.start(ms); }
  void stopTimer() override { timer_.stop(); }
  int measureTitleHeight(const std::u16string& title, int boxWidth) override {
    // Font and word wrap must match the title drawn in paintEvent, or the measured height belongs
    // to different line breaks. The height of 100000 merely leaves room for any number of lines.
    const QFontMetrics metrics(theme::Font(22));
    return metrics.boundingRect(QRect(0, 0, boxWidth, 100000), Qt::TextWordWrap, QString::fromStdU16String(title))
        .height();
  }
  // Resizes from the top-left corner, so a dragged bar stays where it is unless clamp has it
  // fitted into the nearest screen's work area. The mask does not follow the size by itself and is
  // recut each time.
  void resizeBar(int width, int height, bool clamp) override {
    QRect target(pos(), QSize(width, height));
    if (clamp) {
      if (QScreen* screen = ScreenNearest(geometry())) {
        target = ToQRect(ClampIntoWorkArea(ToUnitRect(target), ToUnitRect(screen->availableGeometry())));
      }
    }
    setFixedSize(target.size());
    move(target.topLeft());
    updateMask();
  }
  void repaint() override { update(); }
  bool isPauseConfirmOpen() override { return pauseConfirm_ && pauseConfirm_->isOpen(); }
  bool isStopConfirmOpen() override { return stopConfirm_ && stopConfirm_->isOpen(); }
  void openPauseConfirm(std::function<void()> onConfirm, std::function<void()> onCancel) override {
    // Assigning alone would build the new window before destroying the old one, leaving both alive
    // for a moment.
    pauseConfirm_.reset();
    pauseConfirm_ = std::make_unique<PauseConfirmWindow>(shared_->runner);
    // Uses the screen the bar is on now, which may differ from the one it was shown on once it has
    // been dragged.
    pauseConfirm_->show(ScreenNearest(geometry()), std::move(onConfirm), std::move(onCancel));
  }
  void openStopConfirm(int tasksRemaining, std::function<void()> onStop, std::function<void()> onMarkComplete,
                       std::function<void()> onCancel) override {
    stopConfirm_.reset();
    stopConfirm_ = std::make_unique<StopConfirmWindow>(shared_->runner);
    stopConfirm_->show(ScreenNearest(geometry()), tasksRemaining, std::move(onStop), std::move(onMarkComplete),
                       std::move(onCancel));
  }
  // Without a runner the callback is dropped rather than run on the GUI thread.
  void run(std::function<void()> callback) override {
    if (shared_->runner) shared_->runner(std::move(callback));
  }

 protected:
  void paintEvent(QPaintEvent*) override;

  // A left press on a client area only arms a click; a press elsewhere hands the window to the
  // system for dragging. The click itself is delivered on release, with the release position.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    pressedOnClient_ = model_->hitTest(unitPoint(e)) == OverlayModel::Hit::Client;
    if (!pressedOnClient_ && windowHandle()) windowHandle()->startSystemMove();
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !pressedOnClient_) return;
    pressedOnClient_ = false;
    model_->click(unitPoint(e));
  }

 private:
  static UnitPoint unitPoint(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    return {p.x(), p.y()};
  }

  // Only the bar and the card are visible; the rest, including the gap between them, lets the
  // desktop through.
  void updateMask() {
    // A region has no partly covered pixels, so the path is rounded to whole ones. The bar is
    // painted 64 high and the card starts at 70, which leaves a six pixel strip out of the mask.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, OverlayModel::kWidth, OverlayModel::kBarHeight), 9, 9);
    if (!model_ || model_->tasks().empty()) {
      setMask(QRegion(shape.toFillPolygon().toPolygon()));
      return;
    }
    const int cardBottom =
        model_->panelShown() ? OverlayModel::kCardBottom + model_->panelExtra() : OverlayModel::kCardBottom;
    // Must stay equal to the card rectangle in paintEvent: what is painted outside the mask is cut
    // off.
    shape.addRoundedRect(QRectF(0, 70, OverlayModel::kWidth, cardBottom - 70), 8, 8);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
  }

  void paintIcon(QPainter& p) {
    // Loaded at the first paint, when the application object exists, and reused by later bars.
    static const QIcon icon(QStringLiteral(":/assets/images/app_icon.png"));
    icon.paint(&p, QRect(10, 14, 36, 36));
  }

  // Shared points back at the widget through a QPointer only, so this ownership forms no cycle.
  std::shared_ptr<OverlayWindow::Shared> shared_;
  QTimer timer_;
  std::unique_ptr<OverlayModel> model_;
  std::unique_ptr<PauseConfirmWindow> pauseConfirm_;
  std::unique_ptr<StopConfirmWindow> stopConfirm_;
  bool pressedOnClient_ = false;
};

// Paints back to front and returns early where a layer is absent: first without tasks, then
// without an open panel. The model is only read.
void OverlayBarWidget::paintEvent(QPaintEvent*) {
  const OverlayModel& m = *model_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The bar.
  p.setPen(Qt::NoPen);
  p.setBrush(theme::kPanel);
  p.drawRoundedRect(QRectF(0, 0, 240, 64), 9, 9);
  paintIcon(p);
  p.setPen(QPen(theme::kSeparator, 1));
  p.drawLine(145, 20, 145, 44);

  // Pause/resume: the glyph tells which action a click takes.
  const int cx = 100;
  p.setPen(Qt::NoPen);
  p.setBrush(theme::kGlyph);
  if (shared_->paused.load()) {
    const QPointF play[] = {{cx - 7.0, 22.0}, {cx - 7.0, 42.0}, {cx + 9.0, 32.0}};
    p.drawPolygon(play, 3);
  } else {
    // This QRect constructor includes both corners. With cx at 100 the strokes cover x 92 to 97
    // and 103 to 108, six pixels each.
    p.drawRect(QRect(QPoint(cx - 8, 23), QPoint(cx - 3, 41)));
    p.drawRect(QRect(QPoint(cx + 3, 23), QPoint(cx + 8, 41)));
  }
  // Stop: a square centred in its button.
  const UnitRect stop = m.stopButton();
  // Half of the 16 pixel square is taken off the centre: a button from 150 to 200 would give 175 -
  // 8 = 167.
  const int sx = (stop.left + stop.right) / 2 - 8;
  p.drawRect(QRect(sx, 24, 16, 16));

  if (m.tasks().empty()) return;

  const bool shown = m.panelShown();
  const int cardBottom = shown ? OverlayModel::kCardBottom + m.panelExtra() : OverlayModel::kCardBottom;
  p.setBrush(theme::kCard);
  p.drawRoundedRect(QRectF(0, 70, 240, cardBottom - 70), 8, 8);

  const QFont tasksFont = theme::Font(22, QFont::Bold);
  p.setFont(tasksFont);
  p.setPen(theme::kTextLight);
  const QString tasksWord = QStringLiteral("Tasks");
  p.drawText(QRect(14, 70, 200, 56), Qt::AlignLeft | Qt::AlignVCenter, tasksWord);

  const QFont pillFont = theme::Font(15, QFont::Bold);
  const QString counter = QString::fromStdString(m.counterText());
  // The word starts at x 14, so 24 leaves a gap of 10: a word 60 wide ends at 74 and the pill
  // begins at 84.
  const int pillLeft = QFontMetrics(tasksFont).horizontalAdvance(tasksWord) + 24;
  const int pillWidth = QFontMetrics(pillFont).horizontalAdvance(counter) + 20;
  // Centred on y 98, the middle of the header from 70 to 126. The radius of 14 is half the height,
  // which makes the ends half circles.
  const QRectF pill(pillLeft, 84, pillWidth, 28);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::kPill);
  p.drawRoundedRect(pill, 14, 14);
  p.setFont(pillFont);
  p.setPen(Qt::white);
  p.drawText(pill, Qt::AlignCenter, counter);

  if (m.anyIncomplete()) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kTextLight);
    if (m.panelOpen()) {
      const QPointF up[] = {{214.0, 101.0}, {226.0, 101.0}, {220.0, 95.0}};
      p.drawPolygon(up, 3);
    } else {
      const QPointF down[] = {{214.0, 95.0}, {226.0, 95.0}, {220.0, 101.0}};
      p.drawPolygon(down, 3);
    }
  }

  const OverlayTask* task = m.currentTask();
  if (!shown || !task) return;
  p.setPen(QPen(theme::kSeparator, 1));
  p.drawLine(14, 126, 226, 126);
  // Keeps the sliding row inside the card. Both corners are included, so x 2 to 237 leaves two
  // pixels free on either side of the 240 wide card.
  p.setClipRect(QRect(QPoint(2, 127), QPoint(237, m.panelExtra() + 123)));
  const int off = m.slideOffset();
  const QRectF box = QRectF(ToQRect(m.checkbox())).translated(off, 0);
  if (m.ticked()) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kTickGreen);
    p.drawRoundedRect(box, 6, 6);
    QPen tick(Qt::white, 2.5);
    tick.setCapStyle(Qt::RoundCap);
    tick.setJoinStyle(Qt::RoundJoin);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    // Relative to the box, so the tick slides with it: a box at (14, 140) gives (19, 151), (23,
    // 155) and (31, 147).
    const QPointF mark[] = {
        {box.left() + 5, box.top() + 11}, {box.left() + 9, box.top() + 15}, {box.left() + 17, box.top() + 7}};
    p.drawPolyline(mark, 3);
  } else {
    p.setPen(QPen(theme::kCheckboxOutline, 1.5));
    p.setBrush(theme::kPanel);
    // Half the pen width of 1.5 is taken off each side, so the outline stays within the box.
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
  p.setFont(theme::Font(22));
  p.setPen(theme::kTextLight);
  // Both edges move by the offset, so the width stays 182 and the title does not rewrap while it
  // slides.
  p.drawText(QRect(QPoint(44 + off, 142), QPoint(226 + off - 1, m.panelExtra() + 110 - 1)),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdU16String(task->title));
}

// The cast holds because Sync alone fills the pointer, always with this type. GUI thread only;
// callers test for null first.
OverlayBarWidget* BarOf(const std::shared_ptr<OverlayWindow::Shared>& shared) {
  return static_cast<OverlayBarWidget*>(shared->widget.data());
}

// GUI thread: brings the bar in line with the latest show or hide.
void Sync(const std::shared_ptr<OverlayWindow::Shared>& shared) {
  // When several posts are waiting, the first takes the newest request and the later ones find the
  // generation unchanged and do nothing.
  shared->syncOnGuiThread<OverlayBarWidget>([&](ShowRequest request) {
    auto* bar = new OverlayBarWidget(shared, std::move(request));
    // Done before the bar is shown, so its first frame already has the tasks.
    bar->takePendingTasks();
    return bar;
  });
}

}  // namespace

OverlayWindow::OverlayWindow(CallbackRunner runner, Clock clock)
    : shared_(std::make_shared<Shared>(std::move(runner), std::move(clock))) {}

// Only posts the close; the posted task keeps the shared state alive and dismisses the bar after
// this object is gone.
OverlayWindow::~OverlayWindow() { hide(); }

void OverlayWindow::show(QScreen* monitor, OverlayActionCallback onAction, OverlaySegmentCallback onSegment) {
  shared_->place(ShowRequest{0, monitor, std::move(onAction), std::move(onSegment)});
  // The flag outlives a bar, so a pause from an earlier one would otherwise show on the new one.
  shared_->paused = false;
  PostToGuiThread([shared = shared_] { Sync(shared); });
}

void OverlayWindow::hide() {
  // An empty request also replaces a show still waiting, so that bar is never made.
  shared_->place(std::nullopt);
  PostToGuiThread([shared = shared_] { Sync(shared); });
}

void OverlayWindow::setPaused(bool paused) {
  // Stored at once, with only the repaint posted; a bar made later reads the flag in its first
  // paint.
  shared_->paused = paused;
  PostToGuiThread([shared = shared_] {
    if (shared->widget) shared->widget->update();
  });
}

void OverlayWindow::setTasks(std::vector<OverlayTask> tasks, OverlayTaskCompleteCallback onTaskComplete) {
  // Carries the old callback out of the locked block, so its captures are destroyed with the mutex
  // free.
  OverlayTaskCompleteCallback replaced;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pendingTasks = std::move(tasks);
    replaced = std::move(shared_->pendingCallback);
    shared_->pendingCallback = std::move(onTaskComplete);
    shared_->pendingFresh = true;
  }
  PostToGuiThread([shared = shared_] {
    // With no bar yet the list stays pending until Sync makes one.
    if (shared->widget) BarOf(shared)->takePendingTasks();
  });
}

void OverlayWindow::setVisible(bool visible) {
  PostToGuiThread([shared = shared_, visible] {
    // The request is not remembered: a bar made later is shown even after setVisible(false).
    if (!shared->widget) return;
    if (visible) {
      shared->widget->show();
    } else {
      shared->widget->hide();
    }
  });
}
