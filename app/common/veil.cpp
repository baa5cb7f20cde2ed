#include "app/common/veil.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>

namespace {

// What a person does to a widget: keys, clicks, the wheel, touches, drops.
bool isInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace

Veil::Veil(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  QWidget::setVisible(false);
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
}

Veil::~Veil() {
  if (filtering_) qApp->removeEventFilter(this);
}

bool Veil::covers(const QWidget* widget) const {
  const QWidget* covered = parentWidget();
  if (!covered) return false;
  for (const QWidget* at = widget; at; at = at->parentWidget()) {
    if (at == this) return false;
    // A veil laid over the same page above this one is where the input goes.
    if (auto* other = qobject_cast<const Veil*>(at); other && other->parentWidget() == covered && !other->isHidden()) {
      const QObjectList& order = covered->children();
      if (order.indexOf(other) > order.indexOf(this)) return false;
    }
    if (at == covered) return true;
    // An open list belongs to the control that opened it; a dialog window stands on its own.
    if (at->isWindow() && at->windowType() != Qt::Popup) return false;
  }
  return false;
}

void Veil::setVisible(bool visible) {
  if (visible) {
    if (!filtering_) {
      qApp->installEventFilter(this);
      filtering_ = true;
    }
    QWidget::setVisible(true);  // takes the input once on screen (showEvent)
    raise();
    return;
  }
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
  if (isVisible()) giveBackInput();
  lifting_ = true;
  QWidget::setVisible(false);
  lifting_ = false;
}

void Veil::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shown with its page (set visible before the page was).
  if (filtering_) takeInput();
}

QWidget* Veil::firstStop() const {
  for (QWidget* at = nextInFocusChain(); at && at != this; at = at->nextInFocusChain())
    if (isAncestorOf(at) && (at->focusPolicy() & Qt::TabFocus) && at->isEnabled() && at->isVisibleTo(this)) return at;
  return const_cast<Veil*>(this);
}

void Veil::takeInput() {
  // An open list of a covered control closes: it would otherwise keep the mouse.
  if (QWidget* popup = QApplication::activePopupWidget(); popup && covers(popup)) {
    if (auto* combo = qobject_cast<QComboBox*>(popup->parentWidget()))
      combo->hidePopup();
    else
      popup->close();
  }
  QWidget* now = window()->focusWidget();
  if (now && now != this && !isAncestorOf(now)) {
    if (!covers(now)) return;  // the keyboard is elsewhere (a part of the window this page is not)
    auto* other = qobject_cast<Veil*>(now);
    focusBefore_ = other ? other->focusBefore_ : QPointer<QWidget>(now);
  }
  if (!now || covers(now)) firstStop()->setFocus(Qt::OtherFocusReason);
}

void Veil::giveBackInput() {
  QWidget* now = window()->focusWidget();
  if (now != this && !isAncestorOf(now)) return;  // something else took the keyboard meanwhile
  QWidget* before = focusBefore_;
  focusBefore_.clear();
  auto takes = [this](QWidget* w) {
    return w && w != this && !isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
  };
  if (!takes(before)) {
    // Nothing to go back to (the keyboard came to the veil before the page had it): the page's
    // first control.
    before = nullptr;
    QWidget* page = parentWidget();
    for (QWidget* at = page->nextInFocusChain(); at && at != page && !before; at = at->nextInFocusChain())
      if (page->isAncestorOf(at) && takes(at)) before = at;
  }
  if (before) before->setFocus(Qt::OtherFocusReason);
}

bool Veil::focusNextPrevChild(bool next) {
  if (lifting_ || isHidden()) return QWidget::focusNextPrevChild(next);
  std::vector<QWidget*> stops;
  for (QWidget* at = nextInFocusChain(); at && at != this; at = at->nextInFocusChain())
    if (isAncestorOf(at) && (at->focusPolicy() & Qt::TabFocus) && at->isEnabled() && at->isVisibleTo(this))
      stops.push_back(at);
  if (stops.empty()) return true;
  const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
  const int count = int(stops.size());
  int index = at == stops.end() ? (next ? 0 : count - 1) : int(at - stops.begin()) + (next ? 1 : -1);
  index = (index + count) % count;
  stops[size_t(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool Veil::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    // Tab moves among the veil's own controls; no other key goes past the veil.
    QWidget::event(event);
    event->accept();
    return true;
  }
  if (isInput(event->type())) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

bool Veil::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  if (!filtering_ || !watched->isWidgetType()) return QWidget::eventFilter(watched, event);
  auto* widget = static_cast<QWidget*>(watched);
  if (event->type() == QEvent::FocusIn && isVisible() && covers(widget)) {
    // The keyboard was sent under the veil (a page focusing a control it rebuilt, another veil
    // over the same page lifting first): it comes back, and goes there when this veil lifts,
    // unless it already knows where the tester was.
    if (!focusBefore_) focusBefore_ = widget;
    firstStop()->setFocus(Qt::OtherFocusReason);
    return true;
  }
  if (isInput(event->type()) && covers(widget)) {
    event->accept();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
