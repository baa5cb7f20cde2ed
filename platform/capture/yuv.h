#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/capture/frame_source.h"

namespace platform::capture {

// Bytes of a YUV 4:2:0 picture of even `width` x `height`: the Y plane, then U and V at half
// the width and height, each plane packed (no row padding).
size_t i420Bytes(int width, int height);

// Converts B, G, R, X pixels (`pitch` bytes a row) of `width` x `height` to YUV 4:2:0 in
// `out` (BT.601, limited range: what ffmpeg's own conversion to yuv420p gives an H.264
// encoder). `outWidth` and `outHeight` are even and at least `width` and `height`; the added
// column and row repeat the picture's last ones. `out` holds i420Bytes(outWidth, outHeight).
// False (nothing written) for sizes that do not fit.
bool bgraToI420(const uint8_t* bgra, size_t pitch, int width, int height, uint8_t* out, int outWidth, int outHeight);

// The same for a captured picture, straight out of the source's buffer; `out` is resized to
// fit.
bool frameToI420(const Frame& frame, int outWidth, int outHeight, std::vector<uint8_t>& out);

}  // namespace platform::capture
