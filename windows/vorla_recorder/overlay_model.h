#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "windows/vorla_recorder/overlay_types.h"
#include "windows/vorla_recorder/unit_rect.h"

// What the overlay model needs from the window that shows it.
class OverlayModelHost {
 public:
  virtual ~OverlayModelHost() = default;
  virtual std::int64_t nowSeconds() = 0;  // seconds since 1970 UTC
  virtual bool isPaused() = 0;
  // One repeating timer: the model's onTimer runs every `ms` until stopTimer.
  virtual void startTimer(int ms) = 0;
  virtual void stopTimer() = 0;
  // Height of `title` in the panel font, word-wrapped in a box `boxWidth` wide.
  virtual int measureTitleHeight(const std::u16string& title, int boxWidth) = 0;
  // New window size, keeping the top-left corner; `clamp` moves it into the work area.
  virtual void resizeBar(int width, int height, bool clamp) = 0;
  virtual void repaint() = 0;
  virtual bool isPauseConfirmOpen() = 0;
  virtual bool isStopConfirmOpen() = 0;
  virtual void openPauseConfirm(std::function<void()> onConfirm, std::function<void()> onCancel) = 0;
  virtual void openStopConfirm(int tasksRemaining, std::function<void()> onStop, std::function<void()> onMarkComplete,
                               std::function<void()> onCancel) = 0;
  // Runs an owner's callback, in order, away from the window's thread.
  virtual void run(std::function<void()> callback) = 0;
};

// The recording bar's layout, hit tests, clicks, tick animation, task list take-over and
// analytics, in 96-DPI units. Pure logic: the window paints it and feeds it events.
class OverlayModel {
 public:
  enum class Hit { Client, Caption };
  enum class Animation { Idle = 0, CompletionDelay = 1, SlideOut = 2, SlideIn = 3 };

  static constexpr int kWidth = 240;
  static constexpr int kBarHeight = 64;
  static constexpr int kCardBottom = 126;
  static constexpr int kTitleBoxWidth = 182;
  static constexpr int kCompletionDelayMs = 350;
  static constexpr int kSlideFrameMs = 25;

  // Starts with no tasks; call layout(false) once the host can take a size.
  OverlayModel(OverlayModelHost& host, OverlayActionCallback onAction, OverlaySegmentCallback onSegment);

  // Takes over a new task list and its callback; the first open task slides in.
  void takeOver(std::vector<OverlayTask> tasks, OverlayTaskCompleteCallback onTaskComplete);
  void click(UnitPoint p);
  void onTimer();
  Hit hitTest(UnitPoint p) const;
  // Recomputes the rectangles and the window height, and resizes the window.
  void layout(bool clamp);

  // What the window paints.
  UnitRect pauseButton() const { return pauseButton_; }
  UnitRect stopButton() const { return stopButton_; }
  UnitRect tasksCard() const { return tasksCard_; }
  UnitRect checkbox() const { return checkbox_; }
  int height() const { return height_; }
  int panelExtra() const { return panelExtra_; }
  const std::vector<OverlayTask>& tasks() const { return tasks_; }
  bool hasCurrentTask() const { return index_ >= 0 && index_ < int(tasks_.size()); }
  const OverlayTask* currentTask() const { return hasCurrentTask() ? &tasks_[index_] : nullptr; }
  bool panelOpen() const { return panelOpen_; }
  bool panelShown() const;
  bool anyIncomplete() const;
  int completedCount() const;
  std::string counterText() const;  // "done/total"
  bool ticked() const { return ticked_; }
  int slideOffset() const { return slideOffset_; }
  Animation animation() const { return animation_; }

 private:
  void showPauseConfirm();
  void showStopConfirm();
  void sendSegment(const std::string& name, std::map<std::string, std::string> extra);
  static void sendSegmentWith(const OverlaySegmentCallback& cb, const std::string& name,
                              std::map<std::string, std::string> extra);

  OverlayModelHost& host_;
  OverlayActionCallback onAction_;
  OverlaySegmentCallback onSegment_;

  std::vector<OverlayTask> tasks_;
  OverlayTaskCompleteCallback onTaskComplete_;
  int index_ = 0;
  bool panelOpen_ = false;
  std::int64_t completionTime_ = 0;

  UnitRect pauseButton_{58, 12, 142, 52};
  UnitRect stopButton_{150, 12, 228, 52};
  UnitRect tasksCard_;
  UnitRect checkbox_;
  int height_ = kBarHeight;

  Animation animation_ = Animation::Idle;
  int step_ = 0;
  bool ticked_ = false;
  int slideOffset_ = 0;
  int panelExtra_ = 70;
};
