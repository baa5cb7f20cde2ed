#include "app/common/window_under.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include "app/theme/kit_theme.h"

WindowUnder::WindowUnder(QWidget* window)
    : QObject(window), window_(window), under_(window->parentWidget() ? window->parentWidget()->window() : nullptr) {
  if (under_) under_->installEventFilter(this);
  refresh_.setSingleShot(true);
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, window_, qOverload<>(&QWidget::update));
}

bool WindowUnder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == under_ && event->type() == QEvent::UpdateRequest) {
    stale_ = true;
    if (!refresh_.isActive()) refresh_.start();
  }
  return QObject::eventFilter(watched, event);
}

void WindowUnder::paint(QPainter& painter) {
  painter.save();
  painter.fillRect(window_->rect(), kit::colour::pageBackground());
  if (under_ && under_->isVisible()) {
    if (stale_ || picture_.isNull()) {
      picture_ = under_->grab();
      stale_ = false;
    }
    // Where the window lies over the one under it, in that one's pixels.
    const QPoint at = under_->mapFromGlobal(window_->mapToGlobal(QPoint()));
    const qreal ratio = picture_.devicePixelRatio();
    painter.drawPixmap(QRectF(window_->rect()), picture_, QRectF(QPointF(at) * ratio, QSizeF(window_->size()) * ratio));
  }
  painter.restore();
}
