#pragma once

// What lies under a small window of the application (a dialog card with rounded corners),
// drawn by that window itself. A window that leaves its corners see-through shows them solid
// black on an X server without a compositor; one that draws the main window's own picture
// there looks the same with or without one.

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QTimer>

class QPainter;
class QWidget;

class WindowUnder : public QObject {
 public:
  // `window` is the small top-level window; what lies under it is its parent's window. When
  // `cornerRadius` is given, the window shows what lies under it at its rounded corners only,
  // and only they are drawn again when that changes.
  explicit WindowUnder(QWidget* window, int cornerRadius = 0);

  // Draws, over the whole of `window`, the part of the parent's window it covers; the page
  // colour where it covers none.
  void paint(QPainter& painter);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What of `window` shows what lies under it.
  QRegion showing() const;

  QWidget* window_;
  int cornerRadius_;
  QPointer<QWidget> under_;
  // What lies under the window, and where, in the coordinates of the window under it.
  QPixmap picture_;
  QRect pictured_;
  bool stale_ = true;
  // The window under it changes its picture: drawn again soon, at most every period.
  QTimer refresh_;
  static constexpr int kRefreshMs = 100;
};
