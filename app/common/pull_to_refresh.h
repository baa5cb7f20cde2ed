#pragma once

// Pull-to-refresh for a list on the desktop. At the top of the list, scrolling further up with
// the wheel or touchpad, or dragging the content down with the mouse, pulls a round indicator
// out from under the top edge; pulled far enough it asks for a refresh and spins until the
// owner says the refresh is over. F5 and Ctrl+R ask for one directly.

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/utils/clock.h"

class QAbstractScrollArea;
class QVariantAnimation;

class PullToRefresh : public QWidget {
  Q_OBJECT
 public:
  // A pull this long asks for a refresh: three wheel notches, or a drag of 96 pixels.
  static constexpr int kWheelDistance = 360;
  static constexpr int kDragDistance = 96;
  // A pull that stops short springs back after this quiet time.
  static constexpr std::chrono::milliseconds kSpringBack{400};

  // `area`: the list; the indicator floats over its top edge. `onRefresh` runs once per refresh.
  PullToRefresh(QAbstractScrollArea* area, Clock& clock, std::function<void()> onRefresh);
  ~PullToRefresh() override;

  bool refreshing() const { return refreshing_; }
  // How far the current pull has gone, 0..1.
  double pull() const { return pull_; }
  // Starts a refresh unless one is running.
  void refresh();
  // The refresh is over: the indicator goes away.
  void finish();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  bool atTop() const;
  void setPull(double pull);
  void place();

  QPointer<QAbstractScrollArea> area_;
  QObject* const viewport_;
  Clock& clock_;
  std::function<void()> onRefresh_;
  bool refreshing_ = false;
  double pull_ = 0;
  std::optional<int> dragFrom_;
  std::unique_ptr<Clock::Timer> springBack_;
  QVariantAnimation* spin_;
};
