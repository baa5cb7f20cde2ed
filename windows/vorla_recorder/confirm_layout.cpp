/*
 * Builds the texts, boxes and buttons of the two confirmations as plain data, and computes where
 * such a window goes on a monitor. Coordinates count from the window's top left corner and are
 * unscaled; the DPI enters in ConfirmPlacement alone. buttonAt tests the same rectangles that the
 * buttons carry for drawing, so moving a button here moves its click area too.
 */
#include "windows/vorla_recorder/confirm_layout.h"

#include <algorithm>

// The result points into this layout, so it must not outlive it.
const ConfirmButton* ConfirmLayout::buttonAt(UnitPoint p) const {
  if (left.rect.contains(p)) return &left;
  if (right.rect.contains(p)) return &right;
  return nullptr;
}

ConfirmLayout PauseConfirmLayout() {
  ConfirmLayout l;
  l.width = 620;
  l.height = 300;
  l.title = "YOU SURE WANT TO PAUSE?";
  l.body =
      "Pausing your screen recording may cause the game in the background to continue, "
      "potentially interrupting your playtest. You could lose all progress. Do you wish to "
      "proceed?";
  l.titleBox = {40, 22, 580, 86};
  l.bodyBox = {50, 96, 570, 218};
  l.left = {{30, 224, 260, 272}, "Continue Playtest", ConfirmRole::Cancel, ConfirmButtonStyle::Text, false};
  l.right = {{370, 224, 590, 272}, "Pause", ConfirmRole::Confirm, ConfirmButtonStyle::PurplePill, true};
  return l;
}

ConfirmLayout StopConfirmLayout(int tasksRemaining) {
  ConfirmLayout l;
  l.width = 620;
  l.titleBox = {40, 18, 580, 88};
  l.bodyBox = {50, 94, 570, 166};
  if (tasksRemaining <= 0) {
    l.height = 300;
    l.title = "YOU SURE WANT TO STOP?";
    l.body =
        "Stopping the screen recording will end your current session and upload the playtest. "
        "Are you sure you want to stop?";
    l.left = {{30, 224, 260, 272}, "Continue Playtest", ConfirmRole::Cancel, ConfirmButtonStyle::Text, false};
    l.right = {{370, 224, 590, 272}, "Stop", ConfirmRole::Stop, ConfirmButtonStyle::RedPill, true};
    return l;
  }
  // The task block takes up y 170 to 306, so the buttons start at 324 instead of 224 and the
  // window grows by the same 100, from 300 to 400.
  l.height = 400;
  l.title = "WANT TO END THE PLAYTEST?";
  l.body =
      "Stopping the recording will end your session and upload the playtest. Do you want to "
      "continue?";
  l.hasTaskBlock = true;
  l.countText = std::to_string(tasksRemaining);
  l.countCircle = {50, 170, 86, 206};
  l.tasksLabel = "Tasks Remaining";
  l.tasksLabelBox = {96, 170, 580, 206};
  l.hint =
      "You haven't completed the tasks. Complete the tasks to complete the playtest and earn "
      "rewards.";
  l.hintBox = {50, 212, 570, 306};
  l.left = {{30, 324, 220, 372}, "Stop Recording", ConfirmRole::Stop, ConfirmButtonStyle::Text, false};
  l.right = {{230, 324, 590, 372}, "Mark as complete", ConfirmRole::MarkComplete, ConfirmButtonStyle::PurplePill, true};
  return l;
}

UnitRect ConfirmPlacement(const ConfirmLayout& layout, int dpi, const std::optional<UnitRect>& work,
                          UnitPoint currentTopLeft, bool keepTopLeftInside) {
  const int w = ScaleForDpi(layout.width, dpi);
  const int h = ScaleForDpi(layout.height, dpi);
  if (!work) return {currentTopLeft.x, currentTopLeft.y, currentTopLeft.x + w, currentTopLeft.y + h};
  // At 144 DPI a 620 by 300 layout becomes 930 by 450; in a work area of 1920 by 1080 at the
  // origin that gives left 495 and top 315.
  int left = work->left + (work->width() - w) / 2;
  int top = work->top + (work->height() - h) / 2;
  if (keepTopLeftInside) {
    // A window larger than the work area gets a negative offset: 930 wide in 800 gives -65.
    // Clamping keeps the top left corner visible and lets the excess run off to the right and
    // bottom.
    left = std::max(left, work->left);
    top = std::max(top, work->top);
  }
  return {left, top, left + w, top + h};
}
