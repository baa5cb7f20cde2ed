#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// How the pixels of a captured picture are laid out, and so what the video encoder is fed.
//   Bgra: packed B, G, R, A bytes, rows of exactly width * 4 bytes.
//   I420: YUV 4:2:0 (BT.601, limited range) at even width and height: the Y plane, then U
//         and V at half width and height, each plane packed. What the H.264 encoder encodes,
//         so ffmpeg takes it as it is.
enum class PixelFormat { Bgra, I420 };

// The bytes of one picture of `width` x `height` (even sides for I420); 0 for no picture.
inline size_t pictureBytes(PixelFormat format, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t pixels = static_cast<size_t>(width) * height;
  return format == PixelFormat::I420 ? pixels + 2 * (pixels / 4) : pixels * 4;
}

// A black picture of `width` x `height`.
inline std::vector<uint8_t> blackPicture(PixelFormat format, int width, int height) {
  std::vector<uint8_t> picture(pictureBytes(format, width, height), 0);
  if (format == PixelFormat::I420) {
    // Limited range: black is Y 16 and no colour (U and V 128).
    const size_t luma = static_cast<size_t>(width) * height;
    std::fill(picture.begin(), picture.begin() + luma, uint8_t(16));
    std::fill(picture.begin() + luma, picture.end(), uint8_t(128));
  } else {
    for (size_t i = 3; i < picture.size(); i += 4) picture[i] = 255;
  }
  return picture;
}

// ffmpeg's name for the format ("-pix_fmt").
inline const char* ffmpegPixelFormat(PixelFormat format) { return format == PixelFormat::I420 ? "yuv420p" : "bgra"; }
