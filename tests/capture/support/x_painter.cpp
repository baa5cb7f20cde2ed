/*
 * Draws on the X root window, shapes and moves the pointer and adds RandR monitors, all over one
 * connection that lives as long as the object. The drawing and pointer calls end in XSync, so the
 * server has handled their requests before they return and a reader on another connection sees the
 * result. ok() must be true before any of them is called.
 */
#include "capture/support/x_painter.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "x11_monitor.h"

namespace testsupport {

XPainter::XPainter() : display_(XOpenDisplay(nullptr)) {}

XPainter::~XPainter() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XPainter::fill(const Rect& r) {
  auto* d = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  // Without this mode, mapped child windows would clip the fill; with it the rectangle covers them
  // too.
  XSetSubwindowMode(d, gc, IncludeInferiors);
  // The pixel value of an RGB colour in the screen's own format (565 on a 16-bit screen).
  const Visual* visual = DefaultVisual(d, DefaultScreen(d));
  // Scales 8 bits to the mask's width, rounding to nearest: 128 with mask 0xf800 gives shift 11
  // and max 31, so 16 << 11 = 0x8000.
  auto scale = [](uint32_t value8, unsigned long mask) -> unsigned long {
    // A zero mask has no set bit for the loop below to stop at.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return ((value8 * max + 127) / 255) << shift;
  };
  const unsigned long pixel = scale((r.rgb >> 16) & 0xff, visual->red_mask) |
                              scale((r.rgb >> 8) & 0xff, visual->green_mask) | scale(r.rgb & 0xff, visual->blue_mask);
  XSetForeground(d, gc, pixel);
  XFillRectangle(d, root, gc, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  XFreeGC(d, gc);
  XSync(d, False);
}

void XPainter::setPointerShape(int size, uint32_t rgb, int hotX, int hotY) {
  auto* d = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(d);
  // X rejects a pixmap of zero width, so size 0 becomes a 1 x 1 shape whose mask hides it.
  const unsigned side = static_cast<unsigned>(size > 0 ? size : 1);
  // Bitmaps: the shape (all foreground) and its mask (all shown, or nothing for size 0).
  const Pixmap shape = XCreatePixmap(d, root, side, side, 1);
  const Pixmap mask = XCreatePixmap(d, root, side, side, 1);
  GC gc = XCreateGC(d, shape, 0, nullptr);
  XSetForeground(d, gc, 1);
  XFillRectangle(d, shape, gc, 0, 0, side, side);
  XSetForeground(d, gc, size > 0 ? 1 : 0);
  XFillRectangle(d, mask, gc, 0, 0, side, side);
  XFreeGC(d, gc);
  XColor fg{}, bg{};
  // XColor channels have 16 bits; 257 maps 0xff to exactly 0xffff.
  fg.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
  fg.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
  fg.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
  const Cursor cursor =
      XCreatePixmapCursor(d, shape, mask, &fg, &bg, static_cast<unsigned>(hotX), static_cast<unsigned>(hotY));
  XDefineCursor(d, root, cursor);
  // The server keeps the cursor while the root window still uses it, so only the handle goes here.
  XFreeCursor(d, cursor);
  XFreePixmap(d, shape);
  XFreePixmap(d, mask);
  XSync(d, False);
}

void XPainter::movePointer(int x, int y) {
  auto* d = static_cast<Display*>(display_);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
}

void XPainter::addMonitor(const std::string& name, int x, int y, int w, int h, bool primary, bool takeOutput) {
  testing_support::setRandrMonitor(static_cast<Display*>(display_), name.c_str(), x, y, w, h, primary, takeOutput);
}

}  // namespace testsupport
