#pragma once

// The dim laid over a window while a small modal window of its own stands over it, as the kit's
// dialogs dim what they cover. It takes no input (the modal window blocks the window under it
// anyway) and follows the window's size.

#include <QWidget>

class WindowDim : public QWidget {
  Q_OBJECT
 public:
  // Covers `window` whole, above its other children; shown at once.
  explicit WindowDim(QWidget* window);

  // Dims the window under `dialog` (its parent's window) each time `dialog` shows, until it hides
  // or is deleted.
  static void whileShown(QWidget* dialog);

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};
