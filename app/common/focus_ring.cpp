#include "app/common/focus_ring.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"

namespace {

class FocusRingOverlay : public QWidget {
 public:
  FocusRingOverlay(QWidget* target, qreal radius) : QWidget(target), radius_(radius) {
    setObjectName("FocusRing");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* target = parentWidget();
    if (watched == target) {
      switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
          setGeometry(target->rect());
          setVisible(target->hasFocus());
          raise();
          break;
        case QEvent::Resize:
          setGeometry(target->rect());
          break;
        default:
          break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFocusRing(p, rect(), radius_);
  }

 private:
  qreal radius_;
};

// The wheel over a closed drop-down, a spin box or a slider inside a scrolling page scrolls the
// page: a tester turning the wheel to read on must not change an answer on the way. An open
// list is a window of its own and keeps its wheel.
class WheelScrollsPane : public QObject {
 public:
  static void install() {
    static WheelScrollsPane* filter = [] {
      auto* f = new WheelScrollsPane(qApp);
      qApp->installEventFilter(f);
      return f;
    }();
    (void)filter;
  }

 protected:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
    auto* control = static_cast<QWidget*>(watched);
    const bool takesWheel = qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSpinBox*>(control) ||
                            (qobject_cast<QAbstractSlider*>(control) && !qobject_cast<QScrollBar*>(control));
    if (!takesWheel) return false;
    ScrollPane* pane = nullptr;
    for (QWidget* up = control->parentWidget(); up && !pane; up = up->isWindow() ? nullptr : up->parentWidget())
      pane = qobject_cast<ScrollPane*>(up);
    if (!pane) return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    QWidget* viewport = pane->viewport();
    QWheelEvent toPage(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                       wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                       wheel->source());
    QCoreApplication::sendEvent(viewport, &toPage);
    return true;
  }
};

}  // namespace

void showFocusRing(QWidget* target, qreal radius) { new FocusRingOverlay(target, radius); }

ScrollPane::ScrollPane(QWidget* parent) : QScrollArea(parent) {
  WheelScrollsPane::install();
  showFocusRing(this);
  // The kit's thin bars: the platform's light ones would stand out on every dark page (a narrow
  // window scrolls a page sideways too). A page may give the vertical one a look of its own.
  verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
  horizontalScrollBar()->setStyleSheet(kit::horizontalScrollBarStyle());
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ScrollPane::updateFocusPolicy);
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &ScrollPane::updateFocusPolicy);
  updateFocusPolicy();
}

void ScrollPane::updateFocusPolicy() {
  const bool scrolls = verticalScrollBar()->maximum() > 0 || horizontalScrollBar()->maximum() > 0;
  setFocusPolicy(scrolls ? Qt::TabFocus : Qt::NoFocus);
}

void ScrollPane::keepScrollBarRoom(const QColor& handle) {
  handle_ = handle;
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ScrollPane::updateScrollBarLook, Qt::UniqueConnection);
  updateScrollBarLook();
}

void ScrollPane::updateScrollBarLook() {
  const bool scrolls = verticalScrollBar()->maximum() > verticalScrollBar()->minimum();
  if (barShown_ && *barShown_ == scrolls) return;
  barShown_ = scrolls;
  verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle(scrolls ? handle_ : QColor(Qt::transparent)));
}
