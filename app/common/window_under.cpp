#include "app/common/window_under.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include "app/theme/kit_theme.h"

WindowUnder::WindowUnder(QWidget* window, int cornerRadius)
    : QObject(window),
      window_(window),
      cornerRadius_(cornerRadius),
      under_(window->parentWidget() ? window->parentWidget()->window() : nullptr) {
  if (under_) under_->installEventFilter(this);
  refresh_.setSingleShot(true);
  refresh_.setInterval(kRefreshMs);
  // Only what shows the window under it: drawing the whole card again (its texts, its
  // gradients) ten times a second would keep the GUI thread busy for as long as it stands.
  connect(&refresh_, &QTimer::timeout, window_, [this] { window_->update(showing()); });
}

QRegion WindowUnder::showing() const {
  const QRect all = window_->rect();
  if (cornerRadius_ <= 0) return all;
  const QSize corner(cornerRadius_, cornerRadius_);
  QRegion corners;
  corners += QRect(all.topLeft(), corner);
  corners += QRect(QPoint(all.right() - cornerRadius_ + 1, all.top()), corner);
  corners += QRect(QPoint(all.left(), all.bottom() - cornerRadius_ + 1), corner);
  corners += QRect(QPoint(all.right() - cornerRadius_ + 1, all.bottom() - cornerRadius_ + 1), corner);
  return corners;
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
    // Only the part the window covers is drawn again: a page that keeps changing under a
    // dialog (a pulse, a spinner) would otherwise have the whole main window drawn ten times
    // a second for as long as the dialog stands.
    const QPoint at = under_->mapFromGlobal(window_->mapToGlobal(QPoint()));
    const QRect covered = QRect(at, window_->size()).intersected(under_->rect());
    if (stale_ || covered != pictured_) {
      picture_ = covered.isEmpty() ? QPixmap() : under_->grab(covered);
      pictured_ = covered;
      stale_ = false;
    }
    if (!picture_.isNull()) painter.drawPixmap(QRectF(covered.translated(-at)), picture_, QRectF(picture_.rect()));
  }
  painter.restore();
}
