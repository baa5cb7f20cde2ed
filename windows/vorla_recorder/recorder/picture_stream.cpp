#include "windows/vorla_recorder/recorder/picture_stream.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace picture_stream {
namespace {

using Bytes = std::vector<uint8_t>;

// Element sizes are written in eight bytes (a length marker of 0x01 and seven bytes of value):
// one form for every element, whatever its size.
void putSize(Bytes& out, uint64_t size) {
  out.push_back(0x01);
  for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
}

void putId(Bytes& out, std::initializer_list<uint8_t> id) { out.insert(out.end(), id); }

Bytes element(std::initializer_list<uint8_t> id, const Bytes& payload) {
  Bytes out;
  putId(out, id);
  putSize(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes unsignedValue(uint64_t value, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The four characters ffmpeg's raw video decoder knows each layout by.
const char* fourcc(PixelFormat format) { return format == PixelFormat::I420 ? "I420" : "BGRA"; }

}  // namespace

std::vector<uint8_t> header(int width, int height, int fps, PixelFormat format) {
  const Bytes ebml =
      element({0x1A, 0x45, 0xDF, 0xA3}, concat({element({0x42, 0x86}, unsignedValue(1, 1)),     // EBMLVersion
                                                element({0x42, 0xF7}, unsignedValue(1, 1)),     // EBMLReadVersion
                                                element({0x42, 0xF2}, unsignedValue(4, 1)),     // EBMLMaxIDLength
                                                element({0x42, 0xF3}, unsignedValue(8, 1)),     // EBMLMaxSizeLength
                                                element({0x42, 0x82}, text("matroska")),        // DocType
                                                element({0x42, 0x87}, unsignedValue(4, 1)),     // DocTypeVersion
                                                element({0x42, 0x85}, unsignedValue(2, 1))}));  // DocTypeReadVersion
  // Times count in 100 ns, the recorder's own unit.
  const Bytes info = element({0x15, 0x49, 0xA9, 0x66}, element({0x2A, 0xD7, 0xB1}, unsignedValue(100, 4)));
  const Bytes video = element({0xE0}, concat({element({0xB0}, unsignedValue(uint64_t(width), 4)),    // PixelWidth
                                              element({0xBA}, unsignedValue(uint64_t(height), 4)),   // PixelHeight
                                              element({0x2E, 0xB5, 0x24}, text(fourcc(format)))}));  // ColourSpace
  const uint64_t frameNs = 1000000000ull / uint64_t(fps > 0 ? fps : 30);
  const Bytes track =
      element({0xAE}, concat({element({0xD7}, unsignedValue(1, 1)),                    // TrackNumber
                              element({0x73, 0xC5}, unsignedValue(1, 1)),              // TrackUID
                              element({0x83}, unsignedValue(1, 1)),                    // TrackType: video
                              element({0x9C}, unsignedValue(0, 1)),                    // FlagLacing
                              element({0x23, 0xE3, 0x83}, unsignedValue(frameNs, 4)),  // DefaultDuration
                              element({0x86}, text("V_UNCOMPRESSED")), video}));
  Bytes out = ebml;
  // The segment runs to the end of the stream: its size is the "unknown" one.
  putId(out, {0x18, 0x53, 0x80, 0x67});
  out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const Bytes tracks = element({0x16, 0x54, 0xAE, 0x6B}, track);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), tracks.begin(), tracks.end());
  return out;
}

std::array<uint8_t, kPictureHeaderBytes> pictureHeader(int64_t pts, uint32_t bytes) {
  // One cluster per picture, whose time is the picture's: a block's own time is only 16 bits
  // relative to its cluster's.
  constexpr uint64_t kTimecodeBytes = 1 + 8 + 8;
  constexpr uint64_t kBlockHeadBytes = 1 + 8 + 4;
  Bytes out;
  out.reserve(kPictureHeaderBytes);
  putId(out, {0x1F, 0x43, 0xB6, 0x75});  // Cluster
  putSize(out, kTimecodeBytes + kBlockHeadBytes + bytes);
  putId(out, {0xE7});  // Timecode
  putSize(out, 8);
  const Bytes time = unsignedValue(static_cast<uint64_t>(pts < 0 ? 0 : pts), 8);
  out.insert(out.end(), time.begin(), time.end());
  putId(out, {0xA3});  // SimpleBlock: track 1, relative time 0, a key frame
  putSize(out, 4 + uint64_t(bytes));
  out.insert(out.end(), {0x81, 0x00, 0x00, 0x80});
  std::array<uint8_t, kPictureHeaderBytes> header{};
  std::copy(out.begin(), out.end(), header.begin());
  return header;
}

}  // namespace picture_stream
