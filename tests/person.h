#pragma once

// Input as a person gives it: keys, clicks and the wheel enter through a window, as the window
// system hands them over, so that modal dialogs, open lists and veils decide where they go as
// they do for real input (QTest's widget overloads would hand them straight to the widget).
// And a watch that tells which widgets took any of it.

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// The window a click at `global` lands in: the top-level window on screen there, else the
// widget's own.
inline QWindow* windowAt(const QPoint& global, QWidget* near) {
  QWidget* top = QApplication::topLevelAt(global);
  if (!top || !top->isVisible()) top = near->window();
  return top->windowHandle();
}

// A key pressed and released while the keyboard is in `on`'s window (the window a person left
// it in: under a modal dialog, the window the dialog covers).
inline void personKey(QWidget* on, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(on->window()->windowHandle(), key, modifiers);
}

// A left click at `local` in `target` (its centre by default), landing wherever is on top there.
inline void personClick(QWidget* target, QPoint local = QPoint(-1, -1)) {
  if (local.x() < 0) local = target->rect().center();
  const QPoint global = target->mapToGlobal(local);
  QWindow* window = windowAt(global, target);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(global));
}

// One wheel notch (down for a negative `notches`) at `local` in `target`.
inline void personWheel(QWidget* target, int notches = -1, QPoint local = QPoint(-1, -1)) {
  if (local.x() < 0) local = target->rect().center();
  const QPoint global = target->mapToGlobal(local);
  QWindow* window = windowAt(global, target);
  // The toolkit drops the window system's wheel for a window that a modal dialog blocks (unless
  // a list is open); an event sent straight to the window would skip that rule.
  if (QWindow* modal = QGuiApplication::modalWindow(); modal && !QApplication::activePopupWidget()) {
    bool blocked = true;
    for (QWindow* w = window; w && blocked; w = w->transientParent()) blocked = w != modal;
    if (blocked) return;
  }
  QWheelEvent wheel(QPointF(window->mapFromGlobal(global)), QPointF(global), QPoint(), QPoint(0, 120 * notches),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(window, &wheel);
}

// Records every key, click, wheel and focus that reaches `root` or a widget inside it, except
// those `spared` says may take input (what covers the page).
class InputWatch : public QObject {
 public:
  InputWatch(QWidget* root, std::function<bool(const QWidget*)> spared) : spared_(std::move(spared)) {
    watch(root);
    for (QWidget* w : root->findChildren<QWidget*>()) watch(w);
  }
  ~InputWatch() override {
    for (const auto& w : watched_)
      if (w) w->removeEventFilter(this);
  }
  const std::vector<std::string>& taken() const { return taken_; }
  void clear() { taken_.clear(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const char* what = nullptr;
    switch (event->type()) {
      case QEvent::KeyPress:
        what = "key";
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        what = "click";
        break;
      case QEvent::Wheel:
        what = "wheel";
        break;
      case QEvent::FocusIn:
        what = "focus";
        break;
      default:
        break;
    }
    if (what) {
      auto* w = static_cast<QWidget*>(watched);
      std::string name = w->metaObject()->className();
      if (!w->objectName().isEmpty()) name += " \"" + w->objectName().toStdString() + "\"";
      taken_.push_back(name + ": " + what);
    }
    return false;
  }

 private:
  void watch(QWidget* w) {
    if (spared_(w)) return;
    w->installEventFilter(this);
    watched_.emplace_back(w);
  }
  std::function<bool(const QWidget*)> spared_;
  std::vector<QPointer<QWidget>> watched_;
  std::vector<std::string> taken_;
};

}  // namespace testing_support
