#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

struct Rect {
  int x, y, w, h;
  uint32_t rgb;
};

// Paints onto the root window of DISPLAY (which is what the capture reads) and defines RandR
// monitors, on a connection of its own.
class XPainter {
 public:
  XPainter();
  ~XPainter();
  bool ok() const { return display_ != nullptr; }
  void fill(const Rect& r);
  // The pointer over the screen becomes a `size` x `size` square of `rgb` whose hot spot is
  // (hotX, hotY) in it; size 0 makes it invisible.
  void setPointerShape(int size, uint32_t rgb = 0, int hotX = 0, int hotY = 0);
  // Moves the pointer's hot spot to (x, y) on the screen.
  void movePointer(int x, int y);
  // A monitor that takes over the screen's output also replaces the output's own monitor.
  void addMonitor(const std::string& name, int x, int y, int w, int h, bool primary, bool takeOutput = false);

 private:
  void* display_;
};

}  // namespace testsupport
