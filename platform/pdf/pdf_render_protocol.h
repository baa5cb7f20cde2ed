#pragma once

// What the document viewer and its drawing process (vorla_pdf_render, beside the modules) say
// to each other over the child's standard input and output. Every number is a 32-bit integer
// in the machine's own byte order (both ends are built together).
//
// Viewer to child: the document's size in bytes and its bytes; then any number of drawing
// requests: 'R', page, the page's whole size in pixels (width, height) and the part of it to
// draw (x, y, width, height). Closing the child's input ends it.
//
// Child to viewer, once: 'O', page count, then per page its width and height in points times
// 1000; or 'T' (more pages than the child was allowed to open); or 'E' (not a readable PDF).
// Then one answer per drawing request, in order: 'I', page, width, height and the picture's
// premultiplied ARGB32 pixels row by row; or 'E', page (the page could not be drawn).

#include <cstdint>

namespace platform::pdf::render_protocol {

inline constexpr char kOpened = 'O';
inline constexpr char kTooManyPages = 'T';
inline constexpr char kFailed = 'E';
inline constexpr char kRender = 'R';
inline constexpr char kImage = 'I';

// The largest picture one request may ask for: the viewer asks for the part of a page in view,
// so this is far above any screen.
inline constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

}  // namespace platform::pdf::render_protocol
