#include "windows/vorla_recorder/screen_sources.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "platform/capture/monitors.h"

bool EnumScreenSourcesProc(const platform::capture::MonitorInfo* info, ScreenSourcesContext& context) {
  if (!info) return true;
  ScreenSourceEntry entry;
  entry.id = std::to_string(info->id);
  entry.isPrimary = info->primary;
  if (info->primary) {
    entry.name = "Entire Screen";
  } else {
    ++context.nonPrimaryCount;
    entry.name = "Monitor " + std::to_string(context.nonPrimaryCount) + " (Extended)";
  }
  context.list.push_back(std::move(entry));
  return true;
}

std::vector<ScreenSourceEntry> GetScreenSources() {
  std::vector<platform::capture::MonitorInfo> monitors = platform::capture::listMonitors();
  // A display where no monitor is marked primary still has one that recordings of monitor 0
  // use; mark that one, so the list names it the way recordings treat it.
  if (const auto* primary = platform::capture::resolveMonitor(monitors, 0)) {
    const uint64_t primaryId = primary->id;
    for (auto& m : monitors) m.primary = m.id == primaryId;
  }
  ScreenSourcesContext context;
  for (const auto& monitor : monitors) EnumScreenSourcesProc(&monitor, context);
  return std::move(context.list);
}

int PreviewHeight(int width, int height, int targetWidth) {
  if (width <= 0 || height <= 0 || targetWidth <= 0) return 0;
  // Truncated, not rounded: 1366 x 768 gives 179 (179.9...), as the previews always did.
  const double h = static_cast<double>(height) / static_cast<double>(width) * targetWidth;
  return h > 0 ? static_cast<int>(h) : 0;
}

std::vector<uint8_t> CaptureMonitorPng(uint64_t monitor, int width) {
  platform::capture::Image image;
  if (platform::capture::grabMonitor(monitor, image) != platform::capture::kOk) return {};
  const int height = PreviewHeight(image.width, image.height, width);
  if (height <= 0) return {};
  // Packed B, G, R, A bytes are QImage's 32-bit format on this little-endian machine.
  const QImage source(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGB32);
  const QImage scaled = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  QImageWriter writer(&buffer, "png");
  if (!writer.write(scaled)) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
