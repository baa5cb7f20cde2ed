/*
 * Drives the recording bar as a small state machine that reaches its window only through
 * OverlayModelHost. takeOver installs a task list, layout derives the rectangles and the height
 * from it, and click and onTimer change the state and ask for a repaint. A ticked task goes
 * through CompletionDelay and SlideOut to Idle. The model never marks a task completed itself: the
 * list changes only when takeOver brings a new one, which starts SlideIn.
 */
#include "windows/vorla_recorder/overlay_model.h"

#include <algorithm>

OverlayModel::OverlayModel(OverlayModelHost& host, OverlayActionCallback onAction, OverlaySegmentCallback onSegment)
    : host_(host), onAction_(std::move(onAction)), onSegment_(std::move(onSegment)) {}

bool OverlayModel::anyIncomplete() const {
  return std::any_of(tasks_.begin(), tasks_.end(), [](const OverlayTask& t) { return !t.isCompleted; });
}

int OverlayModel::completedCount() const {
  return int(std::count_if(tasks_.begin(), tasks_.end(), [](const OverlayTask& t) { return t.isCompleted; }));
}

std::string OverlayModel::counterText() const {
  return std::to_string(completedCount()) + "/" + std::to_string(tasks_.size());
}

bool OverlayModel::panelShown() const { return !tasks_.empty() && panelOpen_ && anyIncomplete(); }

void OverlayModel::layout(bool clamp) {
  pauseButton_ = {58, 12, 142, 52};
  stopButton_ = {150, 12, 228, 52};
  tasksCard_ = tasks_.empty() ? UnitRect{} : UnitRect{0, 70, kWidth, kCardBottom};
  const bool shown = panelShown();
  if (shown && hasCurrentTask()) {
    // The panel grows with the wrapped title but keeps a minimum: a measured height of 20 gives
    // 70, and 60 gives 92, for a window height of 126 + 92 = 218.
    const int measured = host_.measureTitleHeight(tasks_[index_].title, kTitleBoxWidth);
    panelExtra_ = std::max(70, measured + 32);
  }
  checkbox_ = shown ? UnitRect{14, 142, 36, 164} : UnitRect{};
  if (tasks_.empty()) {
    height_ = kBarHeight;
  } else if (shown) {
    height_ = kCardBottom + panelExtra_;
  } else {
    height_ = kCardBottom;
  }
  host_.resizeBar(kWidth, height_, clamp);
  host_.repaint();
}

OverlayModel::Hit OverlayModel::hitTest(UnitPoint p) const {
  if (pauseButton_.contains(p) || stopButton_.contains(p)) return Hit::Client;
  if (!tasks_.empty() && tasksCard_.contains(p)) return Hit::Client;
  if (panelOpen_ && checkbox_.contains(p)) return Hit::Client;
  return Hit::Caption;
}

void OverlayModel::click(UnitPoint p) {
  if (pauseButton_.contains(p)) {
    if (host_.isPaused()) {
      // Resuming needs no confirmation and sends no event.
      if (onAction_) host_.run([cb = onAction_] { cb(OverlayAction::Resume); });
    } else if (!host_.isPauseConfirmOpen()) {
      showPauseConfirm();
    }
    return;
  }
  if (stopButton_.contains(p)) {
    if (!host_.isStopConfirmOpen()) showStopConfirm();
    return;
  }
  if (!tasks_.empty() && tasksCard_.contains(p)) {
    // Once every task is completed the panel cannot show, so the card no longer toggles it.
    if (anyIncomplete()) {
      panelOpen_ = !panelOpen_;
      layout(true);
    }
    return;
  }
  if (!tasks_.empty() && panelOpen_ && checkbox_.contains(p)) {
    // Ticks are refused during an animation, so a second press within the delay cannot report the
    // same task twice.
    if (animation_ != Animation::Idle || !hasCurrentTask() || tasks_[index_].isCompleted) return;
    // The time is taken at the press, not when the completion is reported 350 ms later.
    completionTime_ = host_.nowSeconds();
    ticked_ = true;
    slideOffset_ = 0;
    animation_ = Animation::CompletionDelay;
    step_ = 0;
    host_.startTimer(kCompletionDelayMs);
    host_.repaint();
  }
}

void OverlayModel::onTimer() {
  switch (animation_) {
    case Animation::Idle:
      host_.stopTimer();
      return;
    case Animation::CompletionDelay:
      // The host's timer repeats, so it is stopped here and started again with the shorter frame
      // interval.
      host_.stopTimer();
      if (hasCurrentTask() && onTaskComplete_) {
        // The id and time are copied because the callback runs later, when the list may already
        // have been replaced.
        host_.run([cb = onTaskComplete_, id = tasks_[index_].id, at = completionTime_] { cb(id, at); });
      }
      animation_ = Animation::SlideOut;
      step_ = 0;
      host_.startTimer(kSlideFrameMs);
      return;
    case Animation::SlideOut:
    case Animation::SlideIn: {
      ++step_;
      const double t = step_ / 10.0;
      // Smoothstep easing over ten frames of 25 ms: at step 5, s is 0.5 and the offset is -120
      // going out or 120 coming in; at step 10, s is 1 and the slide is over.
      const double s = t * t * (3 - 2 * t);
      slideOffset_ = animation_ == Animation::SlideOut ? int(-240 * s) : int(240 * (1 - s));
      if (step_ >= 10) {
        host_.stopTimer();
        // The tick stays set until the slide-out ends, so the mark does not disappear while its
        // task is still moving.
        if (animation_ == Animation::SlideOut) ticked_ = false;
        animation_ = Animation::Idle;
        slideOffset_ = 0;
      }
      host_.repaint();
      return;
    }
  }
}

void OverlayModel::takeOver(std::vector<OverlayTask> tasks, OverlayTaskCompleteCallback onTaskComplete) {
  // A tick still waiting out its delay is reported before the list it belongs to goes away.
  if (animation_ == Animation::CompletionDelay && hasCurrentTask() && onTaskComplete_) {
    host_.run([cb = onTaskComplete_, id = tasks_[index_].id, at = completionTime_] { cb(id, at); });
  }
  tasks_ = std::move(tasks);
  onTaskComplete_ = std::move(onTaskComplete);
  auto firstOpen = std::find_if(tasks_.begin(), tasks_.end(), [](const OverlayTask& t) { return !t.isCompleted; });
  // With no open task the index falls back to 0, which hasCurrentTask still rejects for an empty
  // list.
  index_ = firstOpen == tasks_.end() ? 0 : int(firstOpen - tasks_.begin());
  panelOpen_ = !tasks_.empty();
  layout(true);
  // Drops whatever animation the old list was in; its pending completion, if there was one, has
  // been handed over above.
  host_.stopTimer();
  animation_ = Animation::SlideIn;
  step_ = 0;
  // The start offset equals kWidth, so the new task begins one full bar width away.
  slideOffset_ = 240;
  ticked_ = false;
  host_.startTimer(kSlideFrameMs);
}

void OverlayModel::sendSegmentWith(const OverlaySegmentCallback& cb, const std::string& name,
                                   std::map<std::string, std::string> extra) {
  // These two keys overwrite entries of the same name in extra. The callback is called unchecked,
  // so callers must test it first.
  extra["source"] = "Playtest";
  extra["page"] = "Screen Recorder";
  cb(name, extra);
}

void OverlayModel::sendSegment(const std::string& name, std::map<std::string, std::string> extra) {
  if (!onSegment_) return;
  // The queued call uses the static sender and copies, so it does not need the model when it runs.
  host_.run(
      [cb = onSegment_, name, extra = std::move(extra)]() mutable { sendSegmentWith(cb, name, std::move(extra)); });
}

// The confirmation's buttons hold copies of the callbacks, never the model: a stop destroys
// the overlay while the button's callback is still running.
void OverlayModel::showPauseConfirm() {
  sendSegment("Viewed Popup", {{"name", "Pause popup"}});
  auto onConfirm = [segment = onSegment_, action = onAction_] {
    if (segment) sendSegmentWith(segment, "CTA clicked", {{"targetType", "Pause popup"}, {"targetAction", "Pause"}});
    if (action) action(OverlayAction::Pause);
  };
  auto onCancel = [segment = onSegment_] {
    if (segment) sendSegmentWith(segment, "CTA clicked", {{"targetType", "Pause popup"}, {"targetAction", "Cancel"}});
  };
  host_.openPauseConfirm(onConfirm, onCancel);
}

void OverlayModel::showStopConfirm() {
  // The remaining count picks the reported popup name: 3 tasks with 1 completed leave 2, hence
  // "Task remaining".
  const int remaining = int(tasks_.size()) - completedCount();
  sendSegment("Viewed Popup", {{"name", remaining > 0 ? "Task remaining" : "Stop recording popup"}});
  auto onStop = [segment = onSegment_, action = onAction_] {
    if (segment) {
      sendSegmentWith(segment, "CTA clicked",
                      {{"targetType", "Stop recording popup"}, {"targetAction", "Stop recording"}});
    }
    if (action) action(OverlayAction::Stop);
  };
  // This button only reports the press: it sends the recorder no action and ticks no task.
  auto onMarkComplete = [segment = onSegment_] {
    if (segment)
      sendSegmentWith(segment, "CTA clicked", {{"targetType", "Task remaining"}, {"targetAction", "Mark Complete"}});
  };
  auto onCancel = [segment = onSegment_] {
    if (segment)
      sendSegmentWith(segment, "CTA clicked", {{"targetType", "Stop recording popup"}, {"targetAction", "Cancel"}});
  };
  host_.openStopConfirm(remaining, onStop, onMarkComplete, onCancel);
}
