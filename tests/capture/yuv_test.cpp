#include "platform/capture/yuv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using platform::capture::bgraToI420;
using platform::capture::i420Bytes;

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// BT.601 limited range, as ffmpeg's own conversion to yuv420p gives it.
double refY(Rgb c) { return 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255; }
double refU(Rgb c) { return 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255; }
double refV(Rgb c) { return 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255; }

// `w` x `h` pixels of `c`, rows of `pitch` bytes whose padding is 0xEE.
std::vector<uint8_t> solid(int w, int h, size_t pitch, Rgb c) {
  std::vector<uint8_t> px(pitch * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[y * pitch + x * 4];
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0;
    }
  return px;
}

void paint(std::vector<uint8_t>& px, size_t pitch, int x, int y, Rgb c) {
  uint8_t* p = &px[y * pitch + x * 4];
  p[0] = c.b, p[1] = c.g, p[2] = c.r;
}

}  // namespace

TEST(BgraToI420, ColoursMatchTheBt601LimitedRange) {
  const Rgb colours[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 64, 200}};
  for (const Rgb c : colours) {
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    // Row padding in the source is never read.
    const auto px = solid(4, 2, 4 * 4 + 12, c);
    std::vector<uint8_t> out(i420Bytes(4, 2));
    ASSERT_TRUE(bgraToI420(px.data(), 4 * 4 + 12, 4, 2, out.data(), 4, 2));
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], refY(c), 1.0);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(out[8 + i], refU(c), 1.0);
      EXPECT_NEAR(out[10 + i], refV(c), 1.0);
    }
  }
}

TEST(BgraToI420, OddSidesBecomeEvenByRepeatingTheLastColumnAndRow) {
  // 5x3 black, the last column blue, the last row red (its last pixel blue).
  const Rgb black{0, 0, 0}, blue{0, 0, 255}, red{255, 0, 0};
  auto px = solid(5, 3, 20, black);
  for (int y = 0; y < 3; ++y) paint(px, 20, 4, y, blue);
  for (int x = 0; x < 4; ++x) paint(px, 20, x, 2, red);
  std::vector<uint8_t> out(i420Bytes(6, 4), 0x55);
  ASSERT_TRUE(bgraToI420(px.data(), 20, 5, 3, out.data(), 6, 4));
  const uint8_t* y = out.data();
  const uint8_t* u = y + 24;
  const uint8_t* v = u + 6;
  for (int r = 0; r < 4; ++r) EXPECT_EQ(y[r * 6 + 5], y[r * 6 + 4]) << "row " << r;
  for (int x = 0; x < 6; ++x) EXPECT_EQ(y[3 * 6 + x], y[2 * 6 + x]) << "column " << x;
  EXPECT_NEAR(y[0], refY(black), 1.0);
  EXPECT_NEAR(y[2 * 6 + 0], refY(red), 1.0);
  // The last chroma column comes from the blue column alone; the last chroma row's first
  // sample from the red row alone.
  EXPECT_NEAR(u[2], refU(blue), 1.0);
  EXPECT_NEAR(v[2], refV(blue), 1.0);
  EXPECT_NEAR(u[3], refU(red), 1.0);
  EXPECT_NEAR(v[3], refV(red), 1.0);
}

TEST(BgraToI420, SizesThatDoNotFitWriteNothing) {
  const auto px = solid(4, 4, 16, {1, 2, 3});
  struct Case {
    const char* name;
    int w, h, outW, outH;
    size_t pitch;
  } cases[] = {
      {"odd output width", 4, 4, 5, 4, 16},         {"odd output height", 4, 4, 4, 3, 16},
      {"output smaller", 4, 4, 2, 4, 16},           {"output more than one larger", 4, 2, 4, 6, 16},
      {"pitch shorter than a row", 4, 4, 4, 4, 12}, {"no picture", 0, 4, 4, 4, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(64, 0x55);
    EXPECT_FALSE(bgraToI420(px.data(), c.pitch, c.w, c.h, out.data(), c.outW, c.outH));
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0x55));
  }
  EXPECT_EQ(i420Bytes(1920, 1080), 1920u * 1080u * 3 / 2);
  EXPECT_EQ(i420Bytes(0, 1080), 0u);
}
