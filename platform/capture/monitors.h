#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/capture_result.h"

// The monitors of the X display named by DISPLAY, and one-shot grabs of them.
namespace platform::capture {

struct MonitorInfo {
  // RandR monitor name atom: stable while the display configuration is unchanged and never 0,
  // because 0 stands for "the primary monitor" wherever an id is accepted.
  uint64_t id = 0;
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// The monitors in RandR order; a display without RandR monitors gives one monitor covering the
// whole screen. Empty when the display cannot be opened.
std::vector<MonitorInfo> listMonitors();

// The monitor for an id: 0 is the primary monitor (RandR's primary, else the monitor holding the
// point 0,0, else the first). nullptr when the id names no monitor.
const MonitorInfo* resolveMonitor(const std::vector<MonitorInfo>& monitors, uint64_t id);

// A grabbed picture: packed B, G, R, A bytes (alpha 255), rows from the top, width * 4 bytes
// per row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Grabs the current picture of one monitor (0 = primary) on a connection of its own.
Result grabMonitor(uint64_t id, Image& out);

// True when the display opens and a 1 x 1 grab of the primary monitor works, outside a
// Wayland session (whose X server, Xwayland, shows none of the other programs' windows).
bool isCaptureAvailable();
bool isWaylandSession();

}  // namespace platform::capture
