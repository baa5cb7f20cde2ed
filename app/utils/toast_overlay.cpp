#include "app/utils/toast_overlay.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "app/utils/plain_label.h"

namespace {

std::function<QFont()>& textFont() {
  static std::function<QFont()> font;
  return font;
}

QString styleFor(ToastKind kind) {
  const char* background = kind == ToastKind::error ? "#D64545" : kind == ToastKind::info ? "#3B82C4" : "#3E9E5B";
  return QStringLiteral("QLabel { background: %1; color: white; border-radius: 8px; padding: 10px 16px; }")
      .arg(QLatin1String(background));
}

constexpr int kSpacing = 8;

}  // namespace

ToastOverlay* ToastOverlay::of(QWidget* context) {
  QWidget* window = context->window();
  if (auto* existing = window->findChild<ToastOverlay*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  return new ToastOverlay(window);
}

void ToastOverlay::setTextFont(std::function<QFont()> font) { textFont() = std::move(font); }

ToastOverlay::ToastOverlay(QWidget* window) : QWidget(window) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  window->installEventFilter(this);
  followWindow();
  show();
}

void ToastOverlay::followWindow() {
  setGeometry(parentWidget()->rect());
  raise();
  placeToasts();
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
    followWindow();
  return QWidget::eventFilter(watched, event);
}

std::vector<QRect> ToastOverlay::controlAreas() const {
  std::vector<QRect> areas;
  QWidget* window = parentWidget();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // What a tester acts on: buttons, links, fields, and what a page asks to keep in sight. A
    // scrolling pane takes the focus too, but it is the room the controls sit in, not one of them.
    const bool kept = w->property(kKeepClear).toBool() && w->isVisible();
    if (!kept && (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled())) continue;
    if (qobject_cast<QAbstractScrollArea*>(w) || isAncestorOf(w)) continue;
    // Only the part that shows: a row scrolled out of its pane hides nothing.
    const QRect seen = w->visibleRegion().boundingRect();
    // A page that takes the focus as a whole is no control either.
    if (seen.isEmpty() || seen.height() > window->height() / 2) continue;
    areas.push_back(seen.translated(w->mapTo(window, QPoint())));
  }
  return areas;
}

void ToastOverlay::placeToasts() {
  if (shown_.empty()) return;
  const int room = std::max(0, std::min(kMaxWidth, width() - 2 * kMargin));
  int stackWidth = 0;
  int stackHeight = 0;
  std::vector<QSize> sizes;
  for (const auto& [kind, label] : shown_) {
    const int w = std::min(room, label->sizeHint().width());
    const QSize size(w, label->heightForWidth(w) > 0 ? label->heightForWidth(w) : label->sizeHint().height());
    sizes.push_back(size);
    stackWidth = std::max(stackWidth, w);
    stackHeight += size.height() + (sizes.size() > 1 ? kSpacing : 0);
  }
  const int left = (width() - stackWidth) / 2;
  const std::vector<QRect> controls = controlAreas();
  // From the foot upwards, each step just above the highest control still in the way.
  int bottom = height() - kBottomMargin;
  for (;;) {
    const QRect stack(left, bottom - stackHeight, stackWidth, stackHeight);
    const QRect clear = stack.adjusted(-kClearance, -kClearance, kClearance, kClearance);
    int top = bottom;
    for (const QRect& c : controls)
      if (c.intersects(clear)) top = std::min(top, c.top());
    if (top == bottom) break;
    bottom = top - kClearance;
    if (bottom - stackHeight < height() / 2) {
      bottom = clearFromTheTop(controls, left, stackWidth, stackHeight);
      break;
    }
  }
  int y = bottom - stackHeight;
  for (size_t i = 0; i < shown_.size(); ++i) {
    QLabel* label = shown_[i].second;
    label->setGeometry((width() - sizes[i].width()) / 2, y, sizes[i].width(), sizes[i].height());
    y += sizes[i].height() + kSpacing;
  }
}

int ToastOverlay::clearFromTheTop(const std::vector<QRect>& controls, int left, int stackWidth, int stackHeight) const {
  // From the top downwards, each step just below the lowest control still in the way, while the
  // stack stays in the upper half; with no free room there, at the top.
  int top = kMargin;
  for (;;) {
    const QRect clear =
        QRect(left, top, stackWidth, stackHeight).adjusted(-kClearance, -kClearance, kClearance, kClearance);
    int below = top;
    for (const QRect& c : controls)
      if (c.intersects(clear)) below = std::max(below, c.bottom() + 1 + kClearance);
    if (below == top) return top + stackHeight;
    if (below + stackHeight > height() / 2) return kMargin + stackHeight;
    top = below;
  }
}

QRect ToastOverlay::toastArea() const {
  QRect area;
  for (const auto& [kind, label] : shown_) area |= label->geometry();
  return area;
}

void ToastOverlay::showToast(ToastKind kind, const QString& text, std::chrono::milliseconds duration) {
  auto* label = plainLabel(text, this);
  label->setStyleSheet(styleFor(kind));
  if (textFont()) label->setFont(textFont()());
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  shown_.emplace_back(kind, label);
  label->ensurePolished();
  followWindow();
  label->show();
  // Once more when the events of the moment are through: a page that is just being shown or
  // laid out has its controls in place only then.
  QTimer::singleShot(0, this, &ToastOverlay::placeToasts);
  QPointer<QLabel> guard(label);
  QTimer::singleShot(duration, this, [this, guard] {
    if (!guard) return;
    std::erase_if(shown_, [&](const auto& s) { return s.second == guard; });
    guard->deleteLater();
    placeToasts();
  });
  emit toastShown(kind, text);
}

std::vector<ToastOverlay::Shown> ToastOverlay::toasts() const {
  std::vector<Shown> out;
  for (const auto& [kind, label] : shown_) out.push_back({kind, label->text()});
  return out;
}
