#include "capture/support/x_painter.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace testsupport {

XPainter::XPainter() : display_(XOpenDisplay(nullptr)) {}

XPainter::~XPainter() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XPainter::fill(const Rect& r) {
  auto* d = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetSubwindowMode(d, gc, IncludeInferiors);
  XSetForeground(d, gc, r.rgb);
  XFillRectangle(d, root, gc, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  XFreeGC(d, gc);
  XSync(d, False);
}

void XPainter::addMonitor(const std::string& name, int x, int y, int w, int h, bool primary,
                          bool takeOutput) {
  auto* d = static_cast<Display*>(display_);
  XRRMonitorInfo m{};
  RROutput output = 0;
  if (takeOutput) {
    if (XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d))) {
      if (res->noutput > 0) output = res->outputs[0];
      XRRFreeScreenResources(res);
    }
    if (output) {
      m.noutput = 1;
      m.outputs = &output;
    }
  }
  m.name = XInternAtom(d, name.c_str(), False);
  m.primary = primary;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.mwidth = w / 4;
  m.mheight = h / 4;
  XRRSetMonitor(d, DefaultRootWindow(d), &m);
  XSync(d, False);
}

}  // namespace testsupport
