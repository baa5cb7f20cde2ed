#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "windows/vorla_recorder/overlay_types.h"
#include "windows/vorla_recorder/window_callback_queue.h"

class QScreen;

// The recording bar: a small translucent, top-most bar in the top-right corner of the work
// area that never takes the focus, with pause/resume, stop and, when the playtest has tasks, a
// "Tasks" card that opens into a panel with the current task and a checkbox. Pause and stop
// are confirmed in PauseConfirmWindow and StopConfirmWindow.
//
// Every operation may be called from any thread and returns at once: the bar lives on the GUI
// thread, and operations reach it as posted tasks in call order; a hide that arrives before the
// bar has appeared cancels it. The owner's callbacks run through the CallbackRunner, never on
// the GUI thread, and nothing of this object is touched while they run, so an action callback
// may hide and destroy the overlay.
class OverlayWindow {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds since 1970 UTC

  explicit OverlayWindow(CallbackRunner runner = WindowCallbackQueue::shared().runner(), Clock clock = {});
  ~OverlayWindow();  // hide()
  OverlayWindow(const OverlayWindow&) = delete;
  OverlayWindow& operator=(const OverlayWindow&) = delete;

  // Closes the confirmations and a previous bar, then shows a fresh bar (running, no tasks) on
  // `monitor` (the primary monitor when null).
  void show(QScreen* monitor, OverlayActionCallback onAction, OverlaySegmentCallback onSegment);
  // Closes the confirmations without running their callbacks, and the bar. Harmless twice.
  void hide();
  // Switches the pause/resume button between its two glyphs.
  void setPaused(bool paused);
  // Hands the bar a new task list; a list given before the bar exists is shown when it does.
  void setTasks(std::vector<OverlayTask> tasks, OverlayTaskCompleteCallback onTaskComplete);
  // Shows (without activating) or hides an existing bar; nothing else changes.
  void setVisible(bool visible);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};
