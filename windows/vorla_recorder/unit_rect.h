#pragma once

#include <algorithm>

// Geometry of the host's pop-up windows, in the windows' own units (device-independent
// pixels, 96 per inch; Qt's logical pixels). Rectangles are left/top inclusive and
// right/bottom exclusive, like a window's client rectangle.
struct UnitPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const UnitPoint&, const UnitPoint&) = default;
};

struct UnitRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(UnitPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  // Edges included on all four sides.
  bool containsInclusive(UnitPoint p) const {
    return !empty() && p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
  }
  friend bool operator==(const UnitRect&, const UnitRect&) = default;
};

// Moves `window` into `work`: first so that its right and bottom edges are inside, then so
// that its left and top are (the top-left wins when the window is larger than the area).
inline UnitRect ClampIntoWorkArea(UnitRect window, const UnitRect& work) {
  const int w = window.width();
  const int h = window.height();
  int left = std::max(std::min(window.left, work.right - w), work.left);
  int top = std::max(std::min(window.top, work.bottom - h), work.top);
  return {left, top, left + w, top + h};
}

// Scales a length in 96-DPI units to device pixels (multiply, then divide).
inline int ScaleForDpi(int value, int dpi) { return value * (dpi <= 0 ? 96 : dpi) / 96; }
