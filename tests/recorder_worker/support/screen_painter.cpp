#include "recorder_worker/support/screen_painter.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "x11_monitor.h"

namespace worker_test {

ScreenPainter::ScreenPainter() : display_(XOpenDisplay(nullptr)) {}

ScreenPainter::~ScreenPainter() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  if (monitorName_) {
    XRRDeleteMonitor(d, DefaultRootWindow(d), monitorName_);
    XSync(d, False);
  }
  XCloseDisplay(d);
}

void ScreenPainter::fill(int x, int y, int w, int h, uint32_t rgb) {
  auto* d = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetSubwindowMode(d, gc, IncludeInferiors);
  // A 24-bit TrueColor screen: the pixel value is the RGB value.
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, root, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(d, gc);
  XSync(d, False);
}

void ScreenPainter::setPrimaryMonitor(int x, int y, int w, int h) {
  auto* d = static_cast<Display*>(display_);
  // The screen's one output belongs to one monitor at a time: the one set before goes first.
  if (monitorName_) {
    XRRDeleteMonitor(d, DefaultRootWindow(d), monitorName_);
    XSync(d, False);
  }
  monitorName_ = testing_support::setRandrMonitor(d, "RECORDER-E2E", x, y, w, h, true, true);
}

}  // namespace worker_test
