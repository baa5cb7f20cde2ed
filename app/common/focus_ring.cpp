#include "app/common/focus_ring.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>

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

}  // namespace

void showFocusRing(QWidget* target, qreal radius) { new FocusRingOverlay(target, radius); }

ScrollPane::ScrollPane(QWidget* parent) : QScrollArea(parent) {
  showFocusRing(this);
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
