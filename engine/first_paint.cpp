#include "engine/first_paint.h"

#include <QApplication>
#include <QEvent>
#include <utility>

namespace engine {
namespace {

class FirstPaintWatch : public QObject {
 public:
  FirstPaintWatch(QWidget* widget, std::function<void()> then)
      : QObject(widget), widget_(widget), then_(std::move(then)) {
    qApp->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A page's own widgets cover the window, so the first paint is one of theirs.
    auto* painted = event->type() == QEvent::Paint ? qobject_cast<QWidget*>(watched) : nullptr;
    if (painted && then_ && painted->window() == widget_->window()) {
      qApp->removeEventFilter(this);
      deleteLater();
      std::exchange(then_, nullptr)();
    }
    return false;
  }

 private:
  QWidget* widget_;
  std::function<void()> then_;
};

}  // namespace

void onFirstPaint(QWidget* widget, std::function<void()> then) { new FirstPaintWatch(widget, std::move(then)); }

}  // namespace engine
