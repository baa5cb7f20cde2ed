#pragma once

// Xlib helpers shared by the capture layer's sources. Only platform/capture includes this.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/capture/monitors.h"
#include "platform/capture/pointer.h"

namespace platform::capture::x11 {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens DISPLAY. X errors on connections opened here are recorded for ErrorTrap instead of
// ending the process, which is what Xlib's default handler does.
DisplayPtr openDisplay();

// Collects the X errors raised on this thread between construction and finish().
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  // Waits for the server to process every request sent so far; the first error code seen, or 0.
  int finish();

 private:
  Display* display_;
  bool finished_ = false;
};

std::vector<MonitorInfo> readMonitors(Display* display);

// Reads the mouse pointer's picture and place (XFixes), one request per read.
class PointerReader {
 public:
  explicit PointerReader(Display* display);
  // The server can tell the pointer's picture.
  bool available() const { return available_; }
  // Fills `out` (its memory is reused from read to read); false when nothing can be read.
  bool read(PointerImage& out);

 private:
  Display* display_;
  bool available_ = false;
};

// One image buffer of a monitor's size and the grab into it. Uses shared memory when the
// server offers it (no copy through the socket), else plain XGetImage.
class ImageGrabber {
 public:
  ImageGrabber(Display* display, const MonitorInfo& monitor);
  ~ImageGrabber();
  ImageGrabber(const ImageGrabber&) = delete;
  ImageGrabber& operator=(const ImageGrabber&) = delete;

  // The most a request writes into shared memory the server has not written to yet.
  static constexpr size_t kColdBandBytes = 256 * 1024;

  // Creates the buffer; 0 or a capture Result.
  int create();
  // Takes the current picture into the buffer, after fillIfCold().
  bool grab();
  // Has the server write every page of shared memory it has not written to yet (a new buffer,
  // or one whose pages were released) a band of at most kColdBandBytes at a time; false when a
  // band could not be read. A source that times its pictures calls this before it starts the
  // clock, so that the picture's time is that of the whole read.
  bool fillIfCold();
  // The server side of the shared memory is let go (the connection must still be open); the
  // pixels stay readable until destruction.
  void detach();
  // Gives the memory of the last picture back to the system; the next grab fills it anew.
  void releasePages();

  int width() const { return width_; }
  int height() const { return height_; }
  // The picture as B, G, R, X rows (converted when the server's format differs).
  const uint8_t* row(int y) const;
  size_t rowPitch() const;
  // Draws the pointer into the last picture, where it lies on this monitor.
  void drawPointer(const PointerImage& pointer);

 private:
  bool nativeLayout() const;
  void convert();

  Display* display_;
  int x_, y_, width_, height_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool useShm_ = false;
  bool attached_ = false;
  // The server has written every page of the shared memory since it was last given back.
  bool resident_ = false;
  std::vector<uint8_t> converted_;
};

}  // namespace platform::capture::x11
