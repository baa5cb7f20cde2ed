#pragma once

#include <cstdint>

// Result codes of the screen capture layer. They keep the shape of the native result codes the
// recording engine logs ("hr=0x..."): 0 is success, failures are negative 32-bit values.
namespace platform::capture {

using Result = int32_t;

inline constexpr Result kOk = 0;
// Anything that has no more specific code.
inline constexpr Result kErrorFail = static_cast<Result>(0x80004005u);
// The X display cannot be opened.
inline constexpr Result kErrorNoDisplay = static_cast<Result>(0x80070015u);
// The monitor id names no monitor of the display (or the monitor has no area).
inline constexpr Result kErrorInvalidMonitor = static_cast<Result>(0x80070057u);
// The display's pixel format cannot be turned into 32-bit BGRA.
inline constexpr Result kErrorUnsupportedFormat = static_cast<Result>(0x80070032u);
// Image memory could not be had.
inline constexpr Result kErrorOutOfMemory = static_cast<Result>(0x8007000eu);

}  // namespace platform::capture
