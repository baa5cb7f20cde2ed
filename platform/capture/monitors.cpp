/*
 * Lists the display's monitors, turns an id into one of them, takes single pictures and tells
 * whether grabbing works at all. The functions that talk to the display each open a connection of
 * their own and drop it on return, so calls share no connection. Grabbing and the availability
 * probe read the monitors afresh and pick theirs through the same id lookup.
 */
#include "platform/capture/monitors.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/capture/x11_support.h"

namespace platform::capture {

std::vector<MonitorInfo> listMonitors() {
  x11::DisplayPtr display = x11::openDisplay();
  if (!display) return {};
  return x11::readMonitors(display.get());
}

// The result points into `monitors`, so it is valid only while that vector lives unchanged.
const MonitorInfo* resolveMonitor(const std::vector<MonitorInfo>& monitors, uint64_t id) {
  if (id != 0) {
    for (const MonitorInfo& m : monitors) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
  for (const MonitorInfo& m : monitors) {
    if (m.primary) return &m;
  }
  for (const MonitorInfo& m : monitors) {
    // Right and bottom edges are exclusive: a monitor at x = -1920 with width 1920 ends at 0 and
    // does not hold the point.
    if (m.x <= 0 && m.y <= 0 && m.x + m.width > 0 && m.y + m.height > 0) return &m;
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

Result grabMonitor(uint64_t id, Image& out) {
  out = Image{};
  x11::DisplayPtr display = x11::openDisplay();
  if (!display) return kErrorNoDisplay;
  const std::vector<MonitorInfo> monitors = x11::readMonitors(display.get());
  const MonitorInfo* monitor = resolveMonitor(monitors, id);
  if (!monitor) return kErrorInvalidMonitor;
  x11::ImageGrabber grabber(display.get(), *monitor);
  if (const int result = grabber.create(); result != kOk) return result;
  if (!grabber.grab()) return kErrorFail;
  out.width = grabber.width();
  out.height = grabber.height();
  out.pixels.resize(static_cast<size_t>(out.width) * 4 * out.height);
  for (int y = 0; y < out.height; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(grabber.row(y));
    auto* dst = reinterpret_cast<uint32_t*>(out.pixels.data() + static_cast<size_t>(y) * out.width * 4);
    // The unused top byte becomes alpha 255: 0x00102030 turns into 0xff102030.
    for (int x = 0; x < out.width; ++x) dst[x] = src[x] | 0xff000000u;
  }
  // Needs the connection, which is still open here because `display` outlives the grabber.
  grabber.detach();
  return kOk;
}

bool isWaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

bool isCaptureAvailable() {
  // Under Wayland the X server is only Xwayland, whose root window holds none of the other
  // programs' windows: a recording of it would be black.
  if (isWaylandSession()) return false;
  x11::DisplayPtr display = x11::openDisplay();
  if (!display) return false;
  const std::vector<MonitorInfo> monitors = x11::readMonitors(display.get());
  const MonitorInfo* monitor = resolveMonitor(monitors, 0);
  if (!monitor) return false;
  // An X error here reaches the handler that openDisplay() installed, which returns, so a refused
  // grab shows up as a null image.
  XImage* image =
      XGetImage(display.get(), DefaultRootWindow(display.get()), monitor->x, monitor->y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  XDestroyImage(image);
  return true;
}

}  // namespace platform::capture
