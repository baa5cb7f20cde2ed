/*
 * Draws one asset image centred in a fixed-size button, adds the focus ring over it, and turns
 * Enter into a click while other keys go to QAbstractButton.
 */
#include "app/common/svg_icon_button.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"

SvgIconButton::SvgIconButton(const QString& asset, const Look& look, QWidget* parent)
    : QAbstractButton(parent), asset_(asset), look_(look) {
  setFixedSize(look_.size);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void SvgIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSize icon = look_.icon.isEmpty() ? size() : look_.icon;
  // Dividing by 2.0 keeps half pixels: a 15-wide icon in a 24-wide button starts at 4.5.
  const QRectF box(QPointF((width() - icon.width()) / 2.0, (height() - icon.height()) / 2.0), QSizeF(icon));
  p.drawImage(box, assetImage(asset_, icon, devicePixelRatioF()));
  if (hasFocus()) paintFocusRing(p, QRectF(rect()), look_.ringRadius);
}

void SvgIconButton::keyPressEvent(QKeyEvent* event) {
  // Space is the button's own key; Enter presses it too, as it does every button of the kit.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    // The key event stays accepted, so Enter does not also reach the parent widget.
    return;
  }
  QAbstractButton::keyPressEvent(event);
}
