#pragma once

#include <cstdint>
#include <string>

namespace worker_test {

// Paints the root window of DISPLAY and narrows the primary monitor to a rectangle (a RandR
// monitor that takes over the screen's output), removed again on destruction.
class ScreenPainter {
 public:
  ScreenPainter();
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;
  bool ok() const { return display_ != nullptr; }
  void fill(int x, int y, int w, int h, uint32_t rgb);
  void setPrimaryMonitor(int x, int y, int w, int h);

 private:
  void* display_;
  unsigned long monitorName_ = 0;
};

}  // namespace worker_test
