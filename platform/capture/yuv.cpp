#include "platform/capture/yuv.h"

#include <libyuv/convert.h>

#include <cstring>

namespace platform::capture {

size_t i420Bytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t luma = static_cast<size_t>(width) * height;
  return luma + 2 * (luma / 4);
}

bool bgraToI420(const uint8_t* bgra, size_t pitch, int width, int height, uint8_t* out, int outWidth, int outHeight) {
  if (!bgra || !out || width <= 0 || height <= 0 || outWidth % 2 != 0 || outHeight % 2 != 0 || outWidth < width ||
      outHeight < height || outWidth > width + 1 || outHeight > height + 1 || pitch < static_cast<size_t>(width) * 4) {
    return false;
  }
  uint8_t* y = out;
  uint8_t* u = y + static_cast<size_t>(outWidth) * outHeight;
  uint8_t* v = u + static_cast<size_t>(outWidth / 2) * (outHeight / 2);
  // libyuv's "ARGB" is B, G, R, A in memory. An odd side's last chroma sample already comes
  // from the last pixels alone, so the chroma planes are whole; only luma needs the extra
  // column and row.
  if (libyuv::ARGBToI420(bgra, static_cast<int>(pitch), y, outWidth, u, outWidth / 2, v, outWidth / 2, width, height) !=
      0) {
    return false;
  }
  if (outWidth > width) {
    for (int r = 0; r < height; ++r)
      y[static_cast<size_t>(r) * outWidth + width] = y[static_cast<size_t>(r) * outWidth + width - 1];
  }
  if (outHeight > height) {
    std::memcpy(y + static_cast<size_t>(height) * outWidth, y + static_cast<size_t>(height - 1) * outWidth,
                static_cast<size_t>(outWidth));
  }
  return true;
}

bool frameToI420(const Frame& frame, int outWidth, int outHeight, std::vector<uint8_t>& out) {
  if (!frame) return false;
  const size_t bytes = i420Bytes(outWidth, outHeight);
  if (bytes == 0) return false;
  // Every byte is written: a recycled buffer of the right size is used as it is.
  if (out.size() != bytes) out.resize(bytes);
  return bgraToI420(frame.row(0), frame.rowPitch(), frame.width(), frame.height(), out.data(), outWidth, outHeight);
}

}  // namespace platform::capture
