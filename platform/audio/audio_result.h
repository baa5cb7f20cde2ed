#pragma once

#include <cstdint>

// Result codes of the sound layer, shaped like the native result codes the recording engine
// logs ("hr=0x..."): 0 is success, failures are negative 32-bit values.
namespace platform::audio {

using Result = int32_t;

inline constexpr Result kOk = 0;
inline constexpr Result kErrorFail = static_cast<Result>(0x80004005u);
// No sound server can be reached.
inline constexpr Result kErrorNoServer = static_cast<Result>(0x88890010u);
// No device has the given id.
inline constexpr Result kErrorNotFound = static_cast<Result>(0x80070490u);
// The device went away (unplugged, module unloaded) or the server dropped the stream.
inline constexpr Result kErrorDeviceInvalidated = static_cast<Result>(0x88890004u);
// A wait on the server ran out.
inline constexpr Result kErrorTimeout = static_cast<Result>(0x800705b4u);

}  // namespace platform::audio
