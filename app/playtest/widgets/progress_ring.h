#pragma once

// The status card's day ring and the first-time hint that points at it.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/playtest/widgets/status_card_model.h"

// The day's progress ring at the card's left. A click, or Enter or Space while it has the focus,
// opens the overview of every day; it draws the kit's focus ring round itself.
class ProgressRing : public QWidget {
  Q_OBJECT
 public:
  ProgressRing(std::function<void()> onOpen, QWidget* parent = nullptr);
  void setModel(const status_card::RingModel& model);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  std::function<void()> onOpen_;
  status_card::RingModel model_;
};

// The first-time hint under the ring: a box with a title and a line over a barrier that dims
// its host. It takes the keyboard while it is up and shows it with the kit's focus ring round
// the box. A click anywhere on the barrier, Escape, Enter or Space closes it; Tab and Backtab
// close it too and go on to the next stop. It closes when its host is hidden (another tab or
// page comes to the front).
class ProgressTooltip : public QWidget {
  Q_OBJECT
 public:
  ProgressTooltip(QWidget* anchor, QWidget* host);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent*) override { close(); }
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }
  void paintEvent(QPaintEvent*) override;

 private:
  void place();
  QPointer<QWidget> anchor_;
  QWidget* box_;
  qreal arrowX_ = 0;
};
