#pragma once

// Short messages drawn over the root view of a window. Any screen shows one through
// common_utils::showErrorToast / showInfoToast / showSuccessToast; the overlay is created on the
// window at first use, follows its size and never takes mouse input.

#include <chrono>
#include <vector>

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

enum class ToastKind { error, info, success };

class ToastOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{3000};

  // The overlay of the window that holds `context` (created when missing).
  static ToastOverlay* of(QWidget* context);

  void showToast(ToastKind kind, const QString& text, std::chrono::milliseconds duration = kDefaultDuration);

  struct Shown {
    ToastKind kind;
    QString text;
  };
  // The toasts on screen, oldest first.
  std::vector<Shown> toasts() const;

 signals:
  void toastShown(ToastKind kind, const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit ToastOverlay(QWidget* window);
  void followWindow();

  QVBoxLayout* layout_;
  std::vector<std::pair<ToastKind, QLabel*>> shown_;
};
