/*
 * Shows the headphone pop-up on the GUI thread on behalf of an owner on any thread. show and close
 * only store a request in Shared and post Sync, which creates the widget when one is wanted. The
 * widget feeds timer ticks, presence answers from a pool thread and mouse presses to its
 * HeadphoneWarningModel. When the model reports an outcome, finish ends the window and hands the
 * matching callback to the runner. The owner, the posted tasks and the widget each hold a
 * reference to Shared, so it outlives whichever of them goes first.
 */
#include "windows/vorla_recorder/headphone_warning_window.h"
#include "windows/vorla_recorder/posted_window_requests.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <mutex>
#include <optional>

#include "windows/vorla_recorder/gui_thread_post.h"
#include "windows/vorla_recorder/headphone_warning_model.h"
#include "windows/vorla_recorder/host_screens.h"
#include "windows/vorla_recorder/host_window_theme.h"

namespace theme = host_window_theme;

namespace {

struct Request {
  std::uint64_t generation = 0;
  std::string deviceId;
  std::function<void()> onUploadAndExit;
  std::function<void()> onReconnected;
};

}  // namespace

// State shared between the owner's object (any thread) and the window (GUI thread). The
// generation counts shows and closes: a window or a request of an older generation is stale.
struct HeadphoneWarningWindow::Shared : PostedWindowRequests<Request> {
  const Options options;

  explicit Shared(Options o) : options(std::move(o)) {}

  // Fills the empty slots before Shared is built, because options is const from then on and the
  // widget reads it without a lock.
  static Options withDefaults(Options o) {
    if (!o.presence) o.presence = DefaultCaptureDevicePresence();
    if (!o.runner) o.runner = WindowCallbackQueue::shared().runner();
    return o;
  }
};

namespace {

class HeadphoneWarningWidget : public QWidget {
 public:
  HeadphoneWarningWidget(std::shared_ptr<HeadphoneWarningWindow::Shared> shared, Request request)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
        shared_(std::move(shared)),
        deviceId_(std::move(request.deviceId)),
        onUploadAndExit_(std::move(request.onUploadAndExit)),
        onReconnected_(std::move(request.onReconnected)) {
    setObjectName(QStringLiteral("VorlaHeadphoneWarning"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, Qt reports moves only while a button is held, and the hand cursor could
    // not follow a plain hover.
    setMouseTracking(true);
    model_.restart();

    // A fixed size in device pixels: undo the screen's scaling.
    QScreen* screen = QGuiApplication::primaryScreen();
    dpr_ = screen ? screen->devicePixelRatio() : 1.0;
    // Qt sizes widgets in logical units: at a ratio of 1.25 the 380 x 530 device pixels become 304
    // x 424.
    const QSize logical(int(std::lround(HeadphoneWarningModel::kWidth / dpr_)),
                        int(std::lround(HeadphoneWarningModel::kHeight / dpr_)));
    setFixedSize(logical);
    if (screen) {
      const QRect g = screen->geometry();
      // Centring is worked out in device pixels and then converted back. A screen of 1536 x 864
      // logical units at 1.25 is 1920 x 1080, so the left offset is (1920 - 380) / 2 = 770, or 616
      // logical, and the top offset is 275, or 220 logical.
      const double deviceWidth = g.width() * dpr_, deviceHeight = g.height() * dpr_;
      move(g.x() + int(std::lround(std::floor((deviceWidth - HeadphoneWarningModel::kWidth) / 2) / dpr_)),
           g.y() + int(std::lround(std::floor((deviceHeight - HeadphoneWarningModel::kHeight) / 2) / dpr_)));
    }
    // The mask is in logical units as well, so the corner radius of 10 device pixels is divided by
    // the ratio like the size.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, 381 / dpr_, 531 / dpr_), 10 / dpr_, 10 / dpr_);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));

    // Qt's default coarse timer may fire a few percent off its interval, which would show in a
    // countdown of seconds.
    countdownTimer_.setTimerType(Qt::PreciseTimer);
    // The repaint is needed on the last tick too: it replaces the countdown line with the button.
    QObject::connect(&countdownTimer_, &QTimer::timeout, this, [this] {
      if (!model_.countdownTick()) countdownTimer_.stop();
      update();
    });
    // The first check comes one full interval after the window is made. This timer keeps firing
    // after expiry, but poll then returns at once.
    QObject::connect(&pollTimer_, &QTimer::timeout, this, [this] { poll(); });
    countdownTimer_.start(shared_->options.countdownIntervalMs);
    pollTimer_.start(shared_->options.pollIntervalMs);
  }

  // Closing by the owner: no callback runs.
  void dismiss() {
    // The widget stays alive until the event loop deletes it, so a presence answer may still
    // arrive; the closed model answers it with None.
    model_.close();
    onUploadAndExit_ = nullptr;
    onReconnected_ = nullptr;
    end();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    if (model_.press(devicePoint(e)) == HeadphoneWarningModel::Outcome::UploadAndExit) {
      finish(std::move(onUploadAndExit_));
    }
  }

  void mouseMoveEvent(QMouseEvent* e) override {
    if (model_.handCursorAt(devicePoint(e))) {
      setCursor(Qt::PointingHandCursor);
    } else {
      unsetCursor();
    }
  }

 private:
  UnitPoint devicePoint(QMouseEvent* e) const {
    // Mouse positions are logical while the model works in device pixels: at 1.25, (100, 380)
    // becomes (125, 475), which lies in the button.
    const QPointF p = e->position() * dpr_;
    return {int(std::floor(p.x())), int(std::floor(p.y()))};
  }

  // Asks the sound server off the GUI thread, one question at a time; the answer comes back
  // as a posted task and is dropped if the window has gone meanwhile.
  void poll() {
    // The in-flight flag keeps checks from piling up in the pool when one takes longer than the
    // poll interval.
    if (!model_.wantsPoll() || pollInFlight_) return;
    if (deviceId_.empty() || !shared_->options.presence) return;  // never counts as present
    pollInFlight_ = true;
    QPointer<HeadphoneWarningWidget> self(this);
    // The worker gets its own copies of the presence object and the id, so it never reads the
    // widget. self is tested only in the queued task, on the GUI thread where the widget is
    // deleted, so the widget cannot vanish between the test and the call.
    QThreadPool::globalInstance()->start([self, presence = shared_->options.presence, id = deviceId_] {
      const bool present = presence->isPresent(id);
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, present] {
            if (self) self->presenceAnswered(present);
          },
          Qt::QueuedConnection);
    });
  }

  void presenceAnswered(bool present) {
    // Cleared whatever the answer was, otherwise one "not present" would end the polling.
    pollInFlight_ = false;
    if (model_.presence(present) == HeadphoneWarningModel::Outcome::Reconnected) {
      finish(std::move(onReconnected_));
    }
  }

  void end() {
    countdownTimer_.stop();
    pollTimer_.stop();
    hide();
    // Deletion is deferred because end can run inside the widget's own mouse handler, which must
    // return before the object goes.
    deleteLater();
  }

  // The warning ended by itself: end the window, then run the callback elsewhere.
  void finish(std::function<void()> callback) {
    onUploadAndExit_ = nullptr;
    onReconnected_ = nullptr;
    auto shared = shared_;
    // Cleared only while it still points here, so an entry for another window is left alone.
    if (shared->widget == this) shared->widget = nullptr;
    end();
    // Comes last: the callback may destroy the owner, and by now the window is hidden and its
    // timers are stopped.
    if (callback && shared->options.runner) shared->options.runner(std::move(callback));
  }

  std::shared_ptr<HeadphoneWarningWindow::Shared> shared_;
  std::string deviceId_;
  std::function<void()> onUploadAndExit_;
  std::function<void()> onReconnected_;
  HeadphoneWarningModel model_;
  QTimer countdownTimer_;
  QTimer pollTimer_;
  bool pollInFlight_ = false;
  qreal dpr_ = 1.0;
};

void HeadphoneWarningWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.scale(1 / dpr_, 1 / dpr_);  // draw in device pixels
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const int w = HeadphoneWarningModel::kWidth;
  p.fillRect(QRect(0, 0, w, HeadphoneWarningModel::kHeight), theme::kPanel);

  // Headphones: a headband arc and two ear cups.
  QPen stroke(QColor(255, 255, 255, 150), 3);
  stroke.setCapStyle(Qt::RoundCap);
  p.setPen(stroke);
  p.setBrush(Qt::NoBrush);
  // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so this is
  // the upper half of the ellipse. It ends at y = 44, where the two short lines below carry it
  // down to the ear cups.
  p.drawArc(QRectF(158, 20, 64, 48), 0, 180 * 16);
  p.drawRoundedRect(QRectF(152, 48, 14, 30), 5, 5);
  p.drawRoundedRect(QRectF(214, 48, 14, 30), 5, 5);
  p.drawLine(QPointF(158, 44), QPointF(158, 50));
  p.drawLine(QPointF(222, 44), QPointF(222, 50));

  // FontPt gives pixel sizes, which the painter's scale turns into device pixels: 12 points are 16
  // of them.
  p.setFont(theme::FontPt(12));
  p.setPen(QColor(255, 255, 255, 170));
  p.drawText(QRect(0, 88, w, 24), Qt::AlignCenter, QString::fromLatin1(HeadphoneWarningModel::kDisconnected));

  // The heading, centred as a group: triangle, 8 px, text.
  const QFont headingFont = theme::FontPt(18, QFont::Bold, true);
  const QString heading = QString::fromLatin1(HeadphoneWarningModel::kHeading);
  const int textWidth = QFontMetrics(headingFont).horizontalAdvance(heading);
  // The 30 is the triangle's 22 px plus the gap of 8. A text 200 px wide gives (380 - 230) / 2 =
  // 75, so the triangle starts at 75 and the text at 105.
  const int groupLeft = (w - (textWidth + 30)) / 2;
  const QPointF triangle[] = {{groupLeft + 11.0, 136.0}, {groupLeft + 22.0, 158.0}, {double(groupLeft), 158.0}};
  p.setPen(Qt::NoPen);
  p.setBrush(theme::kGold);
  p.drawPolygon(triangle, 3);
  p.setFont(theme::FontPt(11, QFont::Bold));
  p.setPen(theme::kPanel);
  p.drawText(QRect(groupLeft, 140, 22, 18), Qt::AlignCenter, QStringLiteral("!"));
  p.setFont(headingFont);
  p.setPen(theme::kGold);
  p.drawText(QRect(groupLeft + 30, 126, textWidth + 4, 42), Qt::AlignLeft | Qt::AlignVCenter, heading);

  p.setFont(theme::FontPt(12.5));
  p.setPen(QColor(255, 255, 255, 215));
  p.drawText(QRect(28, 182, 324, 200), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             QString::fromLatin1(HeadphoneWarningModel::kExplanation));
  p.setFont(theme::FontPt(11.5));
  p.setPen(QColor(255, 255, 255, 160));
  p.drawText(QRect(28, 390, 324, 56), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             QString::fromLatin1(HeadphoneWarningModel::kNote));

  // Both branches fill the band from y = 466 to 512, so the button appears exactly where the
  // countdown line stood.
  if (!model_.expired()) {
    p.setFont(theme::FontPt(13.5));
    p.setPen(QColor(255, 255, 255, 190));
    p.drawText(QRect(0, 466, w, 46), Qt::AlignCenter, QString::fromStdString(model_.bottomLine()));
  } else {
    const UnitRect b = model_.buttonRect();
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kPurple);
    p.drawRoundedRect(QRectF(b.left, b.top, b.width(), b.height()), 10, 10);
    p.setFont(theme::FontPt(14, QFont::Bold));
    p.setPen(Qt::white);
    p.drawText(ToQRect(b), Qt::AlignCenter, QString::fromLatin1(HeadphoneWarningModel::kButtonText));
  }
}

// GUI thread: brings the window in line with the latest show or close.
void Sync(const std::shared_ptr<HeadphoneWarningWindow::Shared>& shared) {
  // Each new widget gets its own reference to Shared and can therefore outlast the owner's object.
  shared->syncOnGuiThread<HeadphoneWarningWidget>(
      [&](Request request) { return new HeadphoneWarningWidget(shared, std::move(request)); });
}

}  // namespace

HeadphoneWarningWindow::HeadphoneWarningWindow(Options options)
    : shared_(std::make_shared<Shared>(Shared::withDefaults(std::move(options)))) {}

HeadphoneWarningWindow::HeadphoneWarningWindow() : HeadphoneWarningWindow(Options{}) {}

// The task posted by close holds Shared itself, so it can run after this object is gone.
HeadphoneWarningWindow::~HeadphoneWarningWindow() { close(); }

void HeadphoneWarningWindow::show(const std::string& deviceId, std::function<void()> onUploadAndExit,
                                  std::function<void()> onReconnected) {
  // The request is stored before the task is posted, so that Sync finds it when it runs.
  shared_->place(Request{0, deviceId, std::move(onUploadAndExit), std::move(onReconnected)});
  PostToGuiThread([shared = shared_] { Sync(shared); });
}

void HeadphoneWarningWindow::close() {
  // An empty request stands for "no window wanted".
  shared_->place(std::nullopt);
  PostToGuiThread([shared = shared_] { Sync(shared); });
}
