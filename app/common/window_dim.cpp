#include "app/common/window_dim.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>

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

namespace {

// Watches a dialog's show and hide; it lives as the dialog's child, so the dim goes with the
// dialog at the latest.
class DimWhileShown : public QObject {
 public:
  explicit DimWhileShown(QWidget* dialog) : QObject(dialog) { dialog->installEventFilter(this); }
  ~DimWhileShown() override { delete dim_; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = static_cast<QWidget*>(parent());
    if (watched == dialog && event->type() == QEvent::Show && !dim_ && dialog->parentWidget())
      dim_ = new WindowDim(dialog->parentWidget()->window());
    if (watched == dialog && event->type() == QEvent::Hide) delete dim_;
    return false;
  }

 private:
  QPointer<WindowDim> dim_;
};

}  // namespace

void WindowDim::whileShown(QWidget* dialog) { new DimWhileShown(dialog); }
