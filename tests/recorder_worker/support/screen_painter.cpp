#include "recorder_worker/support/screen_painter.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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
  XRRMonitorInfo m{};
  RROutput output = 0;
  if (XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d))) {
    if (res->noutput > 0) output = res->outputs[0];
    XRRFreeScreenResources(res);
  }
  if (output) {
    m.noutput = 1;
    m.outputs = &output;
  }
  monitorName_ = XInternAtom(d, "RECORDER-E2E", False);
  m.name = monitorName_;
  m.primary = True;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.mwidth = w / 4;
  m.mheight = h / 4;
  XRRSetMonitor(d, DefaultRootWindow(d), &m);
  XSync(d, False);
}

}  // namespace worker_test
