#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The result values of the recording engine's operations.
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
// Nothing done yet, and not an error: the call may be made again later.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// The reading end of a pipe has gone: the child that consumed it has ended.
inline constexpr HRESULT E_BROKEN_PIPE = static_cast<HRESULT>(0x8007006Du);
// The child that consumes a pipe has taken nothing from it for too long.
inline constexpr HRESULT E_STALLED = static_cast<HRESULT>(0x800705B4u);

inline bool FAILED(HRESULT hr) { return hr < 0; }
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// "80004005": lower-case hexadecimal without leading zeros, as log lines print it after "hr=0x".
inline std::string HresultHex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%x", static_cast<uint32_t>(hr));
  return buf;
}
