#include "app/common/window_dim.h"

#include <QEvent>
#include <QPainter>

#include "app/theme/kit_theme.h"

WindowDim::WindowDim(QWidget* window) : QWidget(window) {
  setObjectName("WindowDim");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  window->installEventFilter(this);
  setGeometry(window->rect());
  raise();
  show();
}

void WindowDim::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kit::colour::backdrop()); }

bool WindowDim::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // A page pushed while the dim is up comes above it: the dim stays on top.
  if (watched == parentWidget() && event->type() == QEvent::ChildAdded) raise();
  return QWidget::eventFilter(watched, event);
}
