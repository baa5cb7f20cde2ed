#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::capture {

// The mouse pointer as the display shows it: its picture and where that picture's top-left
// corner is, in screen coordinates.
struct PointerImage {
  int left = 0, top = 0;
  int width = 0, height = 0;
  // Premultiplied 0xAARRGGBB per pixel, `width` to a row.
  std::vector<uint32_t> argb;
};

// Blends the pointer over a picture of B, G, R, X pixels (`pitch` bytes a row, `width` x
// `height`) whose top-left corner is at (originX, originY) on the screen. Only the pixels under
// the pointer are read and written; a pointer outside the picture changes nothing.
void drawPointer(uint8_t* pixels, size_t pitch, int width, int height, int originX, int originY,
                 const PointerImage& pointer);

}  // namespace platform::capture
