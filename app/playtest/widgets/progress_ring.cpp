/*
 * Paints the day ring and the hint that points at it, and makes both work by mouse and keyboard.
 * The ring keeps the model it was last given and asks for a repaint when that changes; a click or
 * key runs the callback passed to its constructor. The hint covers its host with a dimming layer,
 * and place() works out the box and the arrow's position for paintEvent to draw. It deletes itself
 * once closed, so its creator must not rely on a bare pointer to it.
 */
#include "app/playtest/widgets/progress_ring.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/common/form_controls.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"

ProgressRing::ProgressRing(std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent), onOpen_(std::move(onOpen)) {
  setObjectName("ProgressRing");
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName("Overview of your playtest progress");
}

void ProgressRing::setModel(const status_card::RingModel& model) {
  model_ = model;
  update();
}

void ProgressRing::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes back here: the click opens on the release.
  event->accept();
}

// A press dragged off the ring before the release opens nothing.
void ProgressRing::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onOpen_) onOpen_();
}

// A held key opens the overview once: its auto-repeats go to the base class instead.
void ProgressRing::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !event->isAutoRepeat()) {
    if (onOpen_) onOpen_();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF panel = rect();
  p.setBrush(kit::colour::ringTrack());
  p.setPen(QPen(kit::colour::argb(0x33FFFFFF), 1));
  // Half a pixel in, the 1-pixel outline falls on whole pixels instead of smearing over two.
  p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  const QPointF c = panel.center();
  p.setPen(Qt::NoPen);
  p.setBrush(model_.upperBar);
  p.drawRect(QRectF(c.x() - 1.5, panel.top(), 3, 7));
  p.setBrush(model_.lowerBar);
  p.drawRect(QRectF(c.x() - 1.5, panel.bottom() - 7, 3, 7));
  const QRectF circle(c.x() - 28, c.y() - 28, 56, 56);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kit::colour::lightGrey(), 6));
  p.drawEllipse(circle);
  if (model_.percent > 0) {
    p.setPen(QPen(model_.colour, 6, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. So 90 * 16
    // starts at the top and the minus sign runs clockwise. The percent is a fraction of 1: 0.25
    // gives -1440, a quarter turn.
    p.drawArc(circle, 90 * 16, -int(std::lround(model_.percent * 360 * 16)));
  }
  p.setPen(kit::colour::argb(0xFFFFFFE5));
  p.setFont(kit::font::text(20, 700));
  QRectF number = circle;
  if (model_.dayLabel) {
    p.setPen(kit::colour::lightGrey());
    p.setFont(kit::font::text(10));
    p.drawText(circle.adjusted(0, 10, 0, -30), Qt::AlignHCenter | Qt::AlignTop, "Day");
    p.setPen(kit::colour::argb(0xFFFFFFE5));
    p.setFont(kit::font::text(20, 700));
    // Taking 12 off the top moves the middle of the text down by 6, clear of the word above.
    number = circle.adjusted(0, 12, 0, 0);
  }
  p.drawText(number, Qt::AlignCenter, model_.centre);
  if (hasFocus()) paintFocusRing(p, panel, 4);
}

ProgressTooltip::ProgressTooltip(QWidget* anchor, QWidget* host)
    : QWidget(host), anchor_(anchor), box_(new QWidget(this)) {
  setObjectName("ProgressTooltip");
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(status_card::kTooltipTitle);
  auto* column = new QVBoxLayout(box_);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);
  auto* title =
      playtest_parts::label(status_card::kTooltipTitle, kit::font::text(16, 600), kit::colour::argb(0xFFF2EEF3), box_);
  title->setObjectName("tooltipTitle");
  auto* text = playtest_parts::label(QString::fromUtf8(status_card::kTooltipText), kit::font::text(12),
                                     kit::colour::argb(0xFFC4B9CF), box_);
  text->setObjectName("tooltipText");
  column->addWidget(title);
  column->addWidget(text);
  box_->setFixedWidth(340);
  host->installEventFilter(this);
  place();
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
}

bool ProgressTooltip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) place();
    // Its page went behind another: the hint goes with it rather than wait over a hidden ring.
    if (event->type() == QEvent::Hide) close();
  }
  return QWidget::eventFilter(watched, event);
}

void ProgressTooltip::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
    close();
  else
    QWidget::keyPressEvent(event);
}

bool ProgressTooltip::focusNextPrevChild(bool next) {
  // The keyboard moves on from where the hint lies on the page, and the hint is done.
  const bool moved = QWidget::focusNextPrevChild(next);
  close();
  return moved;
}

void ProgressTooltip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), kit::colour::argb(0x66000000));
  const QRectF box = QRectF(box_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(kit::colour::argb(0xFF606060), 1));
  p.setBrush(kit::colour::argb(0xFF333333));
  // The arrow points up at the ring.
  const qreal x = std::clamp<qreal>(arrowX_, box.left() + 16, box.right() - 16);
  QPainterPath path;
  path.addRoundedRect(box, 8, 8);
  // The arrow's foot lies 1 pixel inside the box, so that united() merges the two into one outline
  // with no line between them. Its middle stays 16 from the box's sides: half the arrow's width
  // plus the 8 of the rounded corner.
  QPolygonF arrow({QPointF(x - 8, box.top() + 1), QPointF(x, box.top() - 8), QPointF(x + 8, box.top() + 1)});
  QPainterPath tip;
  tip.addPolygon(arrow);
  tip.closeSubpath();
  p.drawPath(path.united(tip));
  if (hasFocus()) paintFocusRing(p, box.adjusted(-3, -3, 3, 3), 10);
}

// The host must be an ancestor of the ring, as mapTo needs. The hint covers the host from its
// origin, so positions in the host hold for the hint too.
void ProgressTooltip::place() {
  setGeometry(parentWidget()->rect());
  const QRect anchor(anchor_ ? anchor_->mapTo(parentWidget(), QPoint()) : QPoint(),
                     anchor_ ? anchor_->size() : QSize());
  box_->adjustSize();
  // The box starts level with the ring but keeps 8 pixels from the host's sides: in a host 600
  // wide, a ring at 500 puts it at 600 - 340 - 8 = 252. The max stops the upper bound from falling
  // below 8 in a narrow host, which std::clamp does not allow.
  const int left = std::clamp(anchor.left(), 8, std::max(8, width() - box_->width() - 8));
  box_->move(left, anchor.bottom() + 12);
  arrowX_ = anchor.center().x();
  update();
}
