#include "platform/capture/pointer.h"

#include <algorithm>

namespace platform::capture {

void drawPointer(uint8_t* pixels, size_t pitch, int width, int height, int originX, int originY,
                 const PointerImage& pointer) {
  if (!pixels || pointer.argb.size() < static_cast<size_t>(pointer.width) * pointer.height) return;
  // The pointer's rectangle in picture coordinates, cut to the picture.
  const int left = pointer.left - originX, top = pointer.top - originY;
  const int x0 = std::max(left, 0), x1 = std::min(left + pointer.width, width);
  const int y0 = std::max(top, 0), y1 = std::min(top + pointer.height, height);
  for (int y = y0; y < y1; ++y) {
    const uint32_t* src = pointer.argb.data() + static_cast<size_t>(y - top) * pointer.width + (x0 - left);
    uint8_t* dst = pixels + static_cast<size_t>(y) * pitch + static_cast<size_t>(x0) * 4;
    for (int x = x0; x < x1; ++x, ++src, dst += 4) {
      const uint32_t p = *src;
      const uint32_t alpha = p >> 24;
      if (alpha == 0) continue;
      const uint32_t keep = 255 - alpha;
      // Premultiplied "over": the pointer's colour plus what shows through it (capped, for a
      // colour brighter than its alpha allows).
      for (int c = 0; c < 3; ++c) {
        const uint32_t over = ((p >> (8 * c)) & 0xff) + (dst[c] * keep + 127) / 255;
        dst[c] = static_cast<uint8_t>(std::min<uint32_t>(over, 255));
      }
    }
  }
}

}  // namespace platform::capture
