#pragma once

// Short messages drawn over the root view of a window. Any screen shows one through
// common_utils::showErrorToast / showInfoToast / showSuccessToast; the overlay is created on the
// window at first use, follows its size and never takes mouse input.
//
// The toasts stand at the foot of the window, centred, unless that would hide a control: they
// then rise until they clear every control in their way (the button a message speaks of is
// usually right there), and stand near the top when the lower half has no free room: below
// whatever is in the way there too, while the upper half has room. A widget that shows what a
// message speaks of (the values a save just stored) is kept clear like a control: it carries
// the property kKeepClear set to true.

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <vector>

class QLabel;

enum class ToastKind { error, info, success };

class ToastOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{3000};
  static constexpr int kMaxWidth = 560;
  static constexpr int kMargin = 16;  // from the window's edges
  static constexpr int kBottomMargin = 32;
  static constexpr int kClearance = 8;  // between a toast and a control it steps around
  // The property that asks the toasts to stand clear of a widget that is no control.
  static constexpr const char* kKeepClear = "toastKeepsClear";

  // The overlay of the window that holds `context` (created when missing).
  static ToastOverlay* of(QWidget* context);

  // The font of the toasts' text, asked for at each toast (the look lives above this layer);
  // none set: the application's font.
  static void setTextFont(std::function<QFont()> font);

  void showToast(ToastKind kind, const QString& text, std::chrono::milliseconds duration = kDefaultDuration);

  struct Shown {
    ToastKind kind;
    QString text;
  };
  // The toasts on screen, oldest first.
  std::vector<Shown> toasts() const;
  // Where the toasts stand, in the window's coordinates (empty when none is shown).
  QRect toastArea() const;

 signals:
  void toastShown(ToastKind kind, const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit ToastOverlay(QWidget* window);
  void followWindow();
  void placeToasts();
  // The foot of a stack standing as high as it can without hiding one of `controls`.
  int clearFromTheTop(const std::vector<QRect>& controls, int left, int stackWidth, int stackHeight) const;
  // The parts of the window's controls that can be seen, in the window's coordinates.
  std::vector<QRect> controlAreas() const;

  std::vector<std::pair<ToastKind, QLabel*>> shown_;
};
