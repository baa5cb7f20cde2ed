#include "app/utils/toast_overlay.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/utils/plain_label.h"

namespace {

QString styleFor(ToastKind kind) {
  const char* background = kind == ToastKind::error ? "#D64545" : kind == ToastKind::info ? "#3B82C4" : "#3E9E5B";
  return QStringLiteral(
             "QLabel { background: %1; color: white; border-radius: 8px; padding: 10px 16px; "
             "font-size: 14px; }")
      .arg(QLatin1String(background));
}

}  // namespace

ToastOverlay* ToastOverlay::of(QWidget* context) {
  QWidget* window = context->window();
  if (auto* existing = window->findChild<ToastOverlay*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  return new ToastOverlay(window);
}

ToastOverlay::ToastOverlay(QWidget* window) : QWidget(window), layout_(new QVBoxLayout(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  layout_->setContentsMargins(16, 16, 16, 32);
  layout_->setSpacing(8);
  layout_->addStretch(1);
  window->installEventFilter(this);
  followWindow();
  show();
}

void ToastOverlay::followWindow() {
  setGeometry(parentWidget()->rect());
  raise();
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
    followWindow();
  return QWidget::eventFilter(watched, event);
}

void ToastOverlay::showToast(ToastKind kind, const QString& text, std::chrono::milliseconds duration) {
  auto* label = plainLabel(text, this);
  label->setStyleSheet(styleFor(kind));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  layout_->addWidget(label, 0, Qt::AlignHCenter);
  shown_.emplace_back(kind, label);
  followWindow();
  label->show();
  QPointer<QLabel> guard(label);
  QTimer::singleShot(duration, this, [this, guard] {
    if (!guard) return;
    std::erase_if(shown_, [&](const auto& s) { return s.second == guard; });
    guard->deleteLater();
  });
  emit toastShown(kind, text);
}

std::vector<ToastOverlay::Shown> ToastOverlay::toasts() const {
  std::vector<Shown> out;
  for (const auto& [kind, label] : shown_) out.push_back({kind, label->text()});
  return out;
}
