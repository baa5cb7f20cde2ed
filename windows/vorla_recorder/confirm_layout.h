#pragma once

#include <optional>
#include <string>

#include "windows/vorla_recorder/unit_rect.h"

// What a confirmation button does when pressed.
enum class ConfirmRole { Confirm, Cancel, Stop, MarkComplete };

// How a button is drawn: a bare text, or a filled pill.
enum class ConfirmButtonStyle { Text, PurplePill, RedPill };

struct ConfirmButton {
  UnitRect rect;
  std::string text;
  ConfirmRole role = ConfirmRole::Cancel;
  ConfirmButtonStyle style = ConfirmButtonStyle::Text;
  bool bold = false;
};

// The whole drawing and hit-test data of a pause or stop confirmation, in 96-DPI units.
struct ConfirmLayout {
  int width = 620;
  int height = 300;
  std::string title;
  std::string body;
  UnitRect titleBox;
  UnitRect bodyBox;

  // The task block of the stop confirmation when tasks remain.
  bool hasTaskBlock = false;
  std::string countText;  // the count, "%d"
  UnitRect countCircle;
  std::string tasksLabel;
  UnitRect tasksLabelBox;
  std::string hint;
  UnitRect hintBox;

  ConfirmButton left;
  ConfirmButton right;

  // The button under a point, if any; everything else drags the window.
  const ConfirmButton* buttonAt(UnitPoint p) const;
};

ConfirmLayout PauseConfirmLayout();
// tasksRemaining <= 0 selects the short layout without the task block.
ConfirmLayout StopConfirmLayout(int tasksRemaining);

// Where the window goes, in device pixels: scaled by dpi/96 and centred in `work` (the work
// area of the monitor, device pixels). The stop window is kept from starting above or left of
// the work area (`keepTopLeftInside`); the pause window is centred without that correction.
// Without a work area, the window keeps `currentTopLeft`.
UnitRect ConfirmPlacement(const ConfirmLayout& layout, int dpi, const std::optional<UnitRect>& work,
                          UnitPoint currentTopLeft, bool keepTopLeftInside);
