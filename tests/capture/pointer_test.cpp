#include "platform/capture/pointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::capture::PointerImage;

// A 4 x 3 picture of one grey (B = G = R = `grey`) at screen (10, 20), 20 bytes a row.
struct Picture {
  static constexpr int kW = 4, kH = 3, kPitch = 20, kX = 10, kY = 20;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kPitch * kH, 0xee);
  explicit Picture(uint8_t grey) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW * 4; ++x) bytes[y * kPitch + x] = grey;
  }
  uint32_t at(int x, int y) const {
    const uint8_t* p = &bytes[y * kPitch + x * 4];
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  }
};

TEST(Pointer, BlendsOnlyThePixelsUnderIt) {
  struct Case {
    const char* name;
    int left, top;  // of a 2 x 2 pointer, on the screen
    uint32_t argb;  // every pixel of it
    std::vector<std::pair<int, int>> covered;
    uint32_t rgb;  // the covered pixels afterwards
  };
  const Case cases[] = {
      {"opaque, inside", 11, 21, 0xff102030, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}, 0x102030},
      {"cut by the left and top edges", 9, 19, 0xff102030, {{0, 0}}, 0x102030},
      {"cut by the right and bottom edges", 13, 22, 0xff102030, {{3, 2}}, 0x102030},
      {"beside the picture", 14, 20, 0xff102030, {}, 0},
      {"transparent", 11, 21, 0x00000000, {}, 0},
      // Premultiplied half alpha over grey 200: 0x40 + 200 * 127 / 255 = 64 + 100.
      {"half transparent", 11, 21, 0x80400000, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}, 0xa46464},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(200);
    PointerImage pointer{c.left, c.top, 2, 2, std::vector<uint32_t>(4, c.argb)};
    platform::capture::drawPointer(picture.bytes.data(), Picture::kPitch, Picture::kW, Picture::kH, Picture::kX,
                                   Picture::kY, pointer);
    for (int y = 0; y < Picture::kH; ++y)
      for (int x = 0; x < Picture::kW; ++x) {
        bool under = false;
        for (const auto& [cx, cy] : c.covered) under |= cx == x && cy == y;
        EXPECT_EQ(picture.at(x, y), under ? c.rgb : 0xc8c8c8u) << x << "," << y;
      }
    // The row padding is never touched.
    for (int y = 0; y < Picture::kH; ++y)
      for (int x = Picture::kW * 4; x < Picture::kPitch; ++x) EXPECT_EQ(picture.bytes[y * Picture::kPitch + x], 0xee);
  }
}

}  // namespace
