/*
 * Keeps one fractional position along a row of equally wide pages and derives the rest from it.
 * Both a drag and the slide animation feed setPosition(), which places the pages and emits
 * currentChanged when the rounded position reaches another page. A press stops a running slide and
 * takes over where it stood; the release goes through animateTo(), which carries the view on to a
 * whole page.
 */
#include "app/common/page_view.h"

#include <QMouseEvent>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

PageView::PageView(std::vector<QWidget*> pages, QWidget* parent)
    : QWidget(parent), pages_(std::move(pages)), slide_(new QVariantAnimation(this)) {
  for (QWidget* page : pages_) page->setParent(this);
  slide_->setDuration(kSlideMs);
  slide_->setEasingCurve(QEasingCurve::InOutCubic);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setPosition(v.toReal()); });
  placePages();
}

QSize PageView::sizeHint() const {
  QSize size;
  for (QWidget* page : pages_) size = size.expandedTo(page->sizeHint());
  return size;
}

QSize PageView::minimumSizeHint() const {
  QSize size;
  for (QWidget* page : pages_) size = size.expandedTo(page->minimumSizeHint());
  return size;
}

bool PageView::isSliding() const { return slide_->state() == QAbstractAnimation::Running; }

void PageView::animateTo(int index) {
  // The inner max keeps the upper bound from dropping to -1 when there are no pages.
  index = std::clamp(index, 0, std::max(0, count() - 1));
  target_ = index;
  slide_->stop();
  if (position_ == index) return;
  slide_->setStartValue(position_);
  slide_->setEndValue(qreal(index));
  slide_->start();
}

void PageView::setPosition(qreal position) {
  position_ = position;
  placePages();
  const int nearest = std::clamp(static_cast<int>(std::lround(position_)), 0, std::max(0, count() - 1));
  if (nearest != current_) {
    current_ = nearest;
    emit currentChanged(current_);
  }
}

void PageView::placePages() {
  // Only pages with a part in view are shown: one out of view holds no keyboard focus.
  const int w = width();
  for (int i = 0; i < count(); ++i) {
    // At position 1.25 and width 400, page 1 starts at -100 and page 2 at 300, while page 0 is
    // hidden.
    const qreal from = (i - position_) * w;
    pages_[i]->setGeometry(static_cast<int>(std::lround(from)), 0, w, height());
    pages_[i]->setVisible(std::abs(i - position_) < 1.0);
  }
}

void PageView::resizeEvent(QResizeEvent*) { placePages(); }

void PageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || width() <= 0) return QWidget::mousePressEvent(event);
  slide_->stop();
  dragging_ = true;
  dragStartX_ = event->position().x();
  dragStartPosition_ = position_;
}

void PageView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  const qreal moved = (dragStartX_ - event->position().x()) / width();
  setPosition(std::clamp(dragStartPosition_ + moved, 0.0, qreal(std::max(0, count() - 1))));
}

void PageView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  const qreal moved = (dragStartX_ - event->position().x()) / width();
  const int from = static_cast<int>(std::lround(dragStartPosition_));
  int to = static_cast<int>(std::lround(position_));
  // A short drag that still rounds to its starting page moves on past a quarter: from page 1, 120
  // of 400 pixels gives 0.3, so page 2. At either end this may step outside the pages; animateTo()
  // clamps it.
  if (to == from && moved > 0.25) ++to;
  if (to == from && moved < -0.25) --to;
  animateTo(to);
}
