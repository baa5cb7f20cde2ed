/*
 * Filters the list's events and turns upward wheel turns and downward drags at the top into one
 * pull value from 0 to 1, which sets the indicator's place, visibility and arc. A full pull starts
 * a refresh at once from the wheel, but only on release from a drag. From then on refreshing_
 * turns away further pulls and refreshes until the owner calls finish(); until that call the
 * indicator keeps spinning.
 */
#include "app/common/pull_to_refresh.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>

#include "app/theme/kit_theme.h"

using namespace std::chrono_literals;

namespace {
constexpr int kSize = 40;
}  // namespace

PullToRefresh::PullToRefresh(QAbstractScrollArea* area, Clock& clock, std::function<void()> onRefresh)
    : QWidget(area),
      area_(area),
      viewport_(area->viewport()),
      clock_(clock),
      onRefresh_(std::move(onRefresh)),
      spin_(new QVariantAnimation(this)) {
  setObjectName("PullToRefresh");
  // Lets presses over the indicator reach the list beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(kSize, kSize);
  hide();
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(900);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  // The viewport's events carry the wheel and mouse input; the area's resize keeps the indicator
  // centred.
  area->viewport()->installEventFilter(this);
  area->installEventFilter(this);
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
    auto* shortcut = new QShortcut(keys, area);
    connect(shortcut, &QShortcut::activated, this, &PullToRefresh::refresh);
  }
}

PullToRefresh::~PullToRefresh() = default;

bool PullToRefresh::atTop() const {
  return area_ && area_->verticalScrollBar()->value() == area_->verticalScrollBar()->minimum();
}

void PullToRefresh::refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  springBack_.reset();
  dragFrom_.reset();
  setPull(1.0);
  spin_->start();
  // Runs last, with the state already set, so a callback that calls finish() straight away still
  // ends with the indicator hidden.
  onRefresh_();
}

void PullToRefresh::finish() {
  if (!refreshing_) return;
  // Cleared before setPull(0), which would otherwise keep the indicator visible.
  refreshing_ = false;
  spin_->stop();
  setPull(0);
}

void PullToRefresh::setPull(double pull) {
  pull_ = std::clamp(pull, 0.0, 1.0);
  place();
  setVisible(pull_ > 0 || refreshing_);
  raise();
  update();
}

// The top edge runs from -40, fully out of view, to 12 at a full pull; half a pull gives -14.
void PullToRefresh::place() {
  if (!area_) return;
  // Slides out from under the top edge as the pull grows.
  const int y = static_cast<int>(-kSize + (kSize + 12) * pull_);
  move((area_->width() - kSize) / 2, y);
}

bool PullToRefresh::eventFilter(QObject* watched, QEvent* event) {
  // Told apart as objects before the area is touched: the viewport goes while the area is torn
  // down, when the area is no longer a scroll area.
  const QEvent::Type type = event->type();
  if (watched == parent() && type == QEvent::Resize) place();
  const bool input = type == QEvent::Wheel || type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
                     type == QEvent::MouseButtonRelease;
  // During a refresh the list gets its input as usual and the pull stays at 1.
  if (watched != viewport_ || !input || refreshing_ || !area_) return QWidget::eventFilter(watched, event);
  switch (type) {
    case QEvent::Wheel: {
      const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
      if (dy > 0 && atTop()) {
        setPull(pull_ + double(dy) / kWheelDistance);
        if (pull_ >= 1.0) {
          refresh();
        } else {
          // The check inside the callback matters: a spring-back during a refresh would move the
          // spinner out of view.
          springBack_ = clock_.singleShot(kSpringBack, [this] {
            if (!refreshing_) setPull(0);
          });
        }
        // Consumed, so the list does not handle the same turn.
        return true;
      }
      if (dy < 0 && pull_ > 0) setPull(0);
      break;
    }
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton && atTop()) dragFrom_ = e->position().toPoint().y();
      break;
    }
    case QEvent::MouseMove:
      // Dragging back up shrinks the pull again, so a full pull can still be taken back before the
      // release.
      if (dragFrom_)
        setPull(double(static_cast<QMouseEvent*>(event)->position().toPoint().y() - *dragFrom_) / kDragDistance);
      break;
    case QEvent::MouseButtonRelease:
      if (dragFrom_) {
        dragFrom_.reset();
        if (pull_ >= 1.0)
          refresh();
        else
          setPull(0);
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void PullToRefresh::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kit::colour::white());
  p.drawEllipse(QRectF(1, 1, kSize - 2, kSize - 2));
  p.setPen(QPen(kit::colour::purple(), 2.5, Qt::SolidLine, Qt::RoundCap));
  const QRectF arc(11, 11, kSize - 22, kSize - 22);
  if (refreshing_) {
    // Painter angles are sixteenths of a degree, counter-clockwise when positive; the minus sign
    // makes the spinner turn clockwise.
    const int start = static_cast<int>(-spin_->currentValue().toDouble() * 16);
    p.drawArc(arc, start, 270 * 16);
  } else {
    // The arc grows with the pull: a full pull shows the spinner's length.
    p.drawArc(arc, 90 * 16, -static_cast<int>(pull_ * 270 * 16));
  }
}
