#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "windows/vorla_recorder/recorder/pixel_format.h"

// The stream of raw pictures the encoder's ffmpeg reads: Matroska with one uncompressed video
// track, each picture in a block of its own that carries its time. With times on the pipe the
// encoder is given only the pictures there are: a slot that passes without a new picture needs
// no copy of the one before it, which ffmpeg would have to read, convert and encode as well.
namespace picture_stream {

// What opens the stream: the file's header and its one track of `width` x `height` pictures in
// `format`, times in 100-ns units, `fps` pictures a second where none is left out.
std::vector<uint8_t> header(int width, int height, int fps, PixelFormat format);

// What goes in front of a picture of `bytes` bytes shown from `pts` (100-ns units, 0 or more).
constexpr size_t kPictureHeaderBytes = 42;
std::array<uint8_t, kPictureHeaderBytes> pictureHeader(int64_t pts, uint32_t bytes);

}  // namespace picture_stream
