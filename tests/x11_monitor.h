#pragma once

// Test helper: adds (or replaces) a RandR monitor on the test display, as a second screen or a
// smaller primary area would appear to the capture layer.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace testing_support {

// Sets monitor `name` to the given area; with `takeOutput` it claims the first output, as a
// real monitor would. Returns the name atom (for XRRDeleteMonitor).
inline Atom setRandrMonitor(Display* d, const char* name, int x, int y, int w, int h, bool primary, bool takeOutput) {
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
  m.name = XInternAtom(d, name, False);
  m.primary = primary;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.mwidth = w / 4;
  m.mheight = h / 4;
  XRRSetMonitor(d, DefaultRootWindow(d), &m);
  XSync(d, False);
  return m.name;
}

}  // namespace testing_support
