#include "platform/capture/x11_support.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/capture/capture_result.h"

namespace platform::capture::x11 {
namespace {

std::mutex g_displaysMutex;
std::set<Display*> g_displays;
XErrorHandler g_previousHandler = nullptr;
thread_local Display* t_trapDisplay = nullptr;
thread_local int t_trapError = 0;

bool isOurs(Display* display) {
  std::lock_guard lock(g_displaysMutex);
  return g_displays.count(display) != 0;
}

int onXError(Display* display, XErrorEvent* event) {
  if (isOurs(display)) {
    if (display == t_trapDisplay && t_trapError == 0) t_trapError = event->error_code;
    return 0;
  }
  XErrorHandler previous;
  {
    std::lock_guard lock(g_displaysMutex);
    previous = g_previousHandler;
  }
  if (previous) return previous(display, event);
  std::fprintf(stderr, "X error %d (request %d)\n", event->error_code, event->request_code);
  return 0;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
  if (!display) return;
  XCloseDisplay(display);
  std::lock_guard lock(g_displaysMutex);
  g_displays.erase(display);
}

DisplayPtr openDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  std::lock_guard lock(g_displaysMutex);
  g_displays.insert(display);
  // Installed again on every open: a toolkit that set its own handler in between gets chained.
  XErrorHandler previous = XSetErrorHandler(onXError);
  if (previous != onXError) g_previousHandler = previous;
  return DisplayPtr(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  t_trapDisplay = display;
  t_trapError = 0;
}

ErrorTrap::~ErrorTrap() {
  if (!finished_) finish();
}

int ErrorTrap::finish() {
  XSync(display_, False);
  finished_ = true;
  const int error = t_trapError;
  t_trapDisplay = nullptr;
  t_trapError = 0;
  return error;
}

std::vector<MonitorInfo> readMonitors(Display* display) {
  std::vector<MonitorInfo> monitors;
  const Window root = DefaultRootWindow(display);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; list && i < count; ++i) {
      MonitorInfo info;
      info.id = list[i].name;
      if (char* name = XGetAtomName(display, list[i].name)) {
        info.name = name;
        XFree(name);
      }
      info.x = list[i].x;
      info.y = list[i].y;
      info.width = list[i].width;
      info.height = list[i].height;
      info.primary = list[i].primary != 0;
      monitors.push_back(std::move(info));
    }
    if (list) XRRFreeMonitors(list);
  }
  if (monitors.empty()) {
    // Without RandR monitors the screen itself is the one monitor. Atom 1 is never a monitor
    // name, so the id cannot clash with a RandR monitor.
    MonitorInfo info;
    info.id = 1;
    info.name = "screen";
    info.width = DisplayWidth(display, DefaultScreen(display));
    info.height = DisplayHeight(display, DefaultScreen(display));
    info.primary = true;
    monitors.push_back(std::move(info));
  }
  return monitors;
}

PointerReader::PointerReader(Display* display) : display_(display) {
  int event = 0, error = 0, major = 0, minor = 0;
  available_ =
      XFixesQueryExtension(display_, &event, &error) && XFixesQueryVersion(display_, &major, &minor) && major >= 1;
}

bool PointerReader::read(PointerImage& out) {
  if (!available_) return false;
  XFixesCursorImage* image = XFixesGetCursorImage(display_);
  if (!image) return false;
  out.left = image->x - image->xhot;
  out.top = image->y - image->yhot;
  out.width = image->width;
  out.height = image->height;
  // Xlib hands each 32-bit pixel over in an unsigned long.
  out.argb.assign(image->pixels, image->pixels + static_cast<size_t>(image->width) * image->height);
  XFree(image);
  return true;
}

ImageGrabber::ImageGrabber(Display* display, const MonitorInfo& monitor)
    : display_(display), x_(monitor.x), y_(monitor.y), width_(monitor.width), height_(monitor.height) {}

ImageGrabber::~ImageGrabber() {
  // No Xlib call here: frames may outlive the connection. The server drops its side of the
  // shared memory when the connection closes; ours goes with shmdt.
  if (image_) {
    if (useShm_) image_->data = nullptr;
    XDestroyImage(image_);
  }
  if (useShm_ && shm_.shmaddr) shmdt(shm_.shmaddr);
}

int ImageGrabber::create() {
  const int screen = DefaultScreen(display_);
  if (width_ <= 0 || height_ <= 0 || x_ < 0 || y_ < 0 || x_ + width_ > DisplayWidth(display_, screen) ||
      y_ + height_ > DisplayHeight(display_, screen)) {
    return kErrorInvalidMonitor;
  }
  Visual* visual = DefaultVisual(display_, screen);
  if (visual->c_class != TrueColor && visual->c_class != DirectColor) return kErrorUnsupportedFormat;

  if (XShmQueryExtension(display_)) {
    image_ =
        XShmCreateImage(display_, visual, DefaultDepth(display_, screen), ZPixmap, nullptr, &shm_, width_, height_);
    if (image_) {
      shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height_, IPC_CREAT | 0600);
      void* addr = shm_.shmid >= 0 ? shmat(shm_.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (addr != reinterpret_cast<void*>(-1)) {
        shm_.shmaddr = image_->data = static_cast<char*>(addr);
        shm_.readOnly = False;
        ErrorTrap trap(display_);
        const bool attached = XShmAttach(display_, &shm_);
        const int error = trap.finish();
        // Marked for removal at once: the segment lives while someone is attached, and nothing
        // is left behind if the process dies.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (attached && error == 0) {
          useShm_ = true;
          attached_ = true;
        } else {
          shmdt(addr);
          shm_.shmaddr = nullptr;
        }
      } else if (shm_.shmid >= 0) {
        shmctl(shm_.shmid, IPC_RMID, nullptr);
      }
      if (!useShm_) {
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
      }
    }
  }
  // Without shared memory (a remote display) each grab makes its own image.
  if (!useShm_ && !grab()) return kErrorFail;
  if (!nativeLayout() && (image_->bits_per_pixel < 8 || image_->red_mask == 0)) {
    return kErrorUnsupportedFormat;
  }
  return kOk;
}

bool ImageGrabber::grab() {
  const Window root = DefaultRootWindow(display_);
  if (useShm_) {
    if (!fillIfCold()) return false;
    if (!XShmGetImage(display_, root, image_, x_, y_, AllPlanes)) return false;
  } else {
    XImage* image = XGetImage(display_, root, x_, y_, width_, height_, AllPlanes, ZPixmap);
    if (!image) return false;
    if (image_) XDestroyImage(image_);
    image_ = image;
  }
  if (!nativeLayout()) convert();
  return true;
}

// The server writes a picture through its own mapping of the shared memory, and its first write
// into each page faults that page in: for a whole 1080p screen (8 MB) one request kept the
// single-threaded server busy for 30-65 ms, during which no other client got an answer, the
// application's own windows included (each repaint of a window waits for the server to have
// shown the last one). A band at a time, the server answers other clients between bands. The
// whole picture is then read in one request as usual, so it is never made of bands taken at
// different moments.
bool ImageGrabber::fillIfCold() {
  if (!useShm_ || resident_) return true;
  const Window root = DefaultRootWindow(display_);
  const int rows = std::max(1, static_cast<int>(kColdBandBytes / static_cast<size_t>(image_->bytes_per_line)));
  for (int top = 0; top < height_; top += rows) {
    XImage band = *image_;
    band.height = std::min(rows, height_ - top);
    band.data = image_->data + static_cast<size_t>(image_->bytes_per_line) * top;
    if (!XShmGetImage(display_, root, &band, x_, y_ + top, AllPlanes)) return false;
  }
  resident_ = true;
  return true;
}

void ImageGrabber::detach() {
  if (attached_) {
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    attached_ = false;
  }
}

void ImageGrabber::releasePages() {
  if (useShm_ && shm_.shmaddr && image_) {
    // The segment is shared memory: its pages are dropped for the server's mapping too, which
    // only ever writes into it.
    madvise(shm_.shmaddr, static_cast<size_t>(image_->bytes_per_line) * height_, MADV_REMOVE);
    resident_ = false;
  } else {
    std::vector<uint8_t>().swap(converted_);
  }
}

bool ImageGrabber::nativeLayout() const {
  // Little-endian 32-bit pixels with red in bits 16-23 are B, G, R, X bytes in memory.
  return image_ && image_->bits_per_pixel == 32 && image_->byte_order == LSBFirst && image_->red_mask == 0xff0000 &&
         image_->green_mask == 0xff00 && image_->blue_mask == 0xff;
}

namespace {

// Scales the masked bits of a pixel to 0..255.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  unsigned long max = 0;
  explicit Channel(unsigned long m) : mask(m) {
    if (!mask) return;
    while (!((mask >> shift) & 1)) ++shift;
    max = mask >> shift;
  }
  uint8_t operator()(unsigned long pixel) const {
    if (!max) return 0;
    return static_cast<uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

}  // namespace

void ImageGrabber::convert() {
  converted_.resize(static_cast<size_t>(width_) * 4 * height_);
  const Channel red(image_->red_mask), green(image_->green_mask), blue(image_->blue_mask);
  uint8_t* out = converted_.data();
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const unsigned long pixel = XGetPixel(image_, x, y);
      *out++ = blue(pixel);
      *out++ = green(pixel);
      *out++ = red(pixel);
      *out++ = 0xff;
    }
  }
}

const uint8_t* ImageGrabber::row(int y) const {
  if (!nativeLayout()) return converted_.data() + static_cast<size_t>(width_) * 4 * y;
  return reinterpret_cast<const uint8_t*>(image_->data) + static_cast<size_t>(image_->bytes_per_line) * y;
}

void ImageGrabber::drawPointer(const PointerImage& pointer) {
  uint8_t* pixels = nativeLayout() ? reinterpret_cast<uint8_t*>(image_->data) : converted_.data();
  capture::drawPointer(pixels, rowPitch(), width_, height_, x_, y_, pointer);
}

size_t ImageGrabber::rowPitch() const {
  return nativeLayout() ? static_cast<size_t>(image_->bytes_per_line) : static_cast<size_t>(width_) * 4;
}

}  // namespace platform::capture::x11
