#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::capture {
struct MonitorInfo;
}

// The monitors offered for recording and their previews.

struct ScreenSourceEntry {
  std::string id;    // the monitor's id as unsigned decimal text; given back unchanged
  std::string name;  // "Entire Screen" or "Monitor k (Extended)"
  bool isPrimary = false;
};

struct ScreenSourcesContext {
  std::vector<ScreenSourceEntry> list;
  int nonPrimaryCount = 0;
};

// One step of the enumeration: appends the monitor `info` (nullptr when its information could
// not be read, which leaves it out without advancing the count). Always true: go on.
bool EnumScreenSourcesProc(const platform::capture::MonitorInfo* info, ScreenSourcesContext& context);

// Every monitor of the display in the system's order. Non-primary monitors are numbered 1, 2,
// ... in that order, wherever the primary one comes.
std::vector<ScreenSourceEntry> GetScreenSources();

// Height of a preview `targetWidth` wide of a width x height monitor: the exact ratio,
// truncated toward zero. 0 when the monitor or the result has no area.
int PreviewHeight(int width, int height, int targetWidth);

// PNG of the monitor's current picture scaled to `width` pixels wide (monitor 0 = primary);
// empty on any failure.
std::vector<uint8_t> CaptureMonitorPng(uint64_t monitor, int width);
