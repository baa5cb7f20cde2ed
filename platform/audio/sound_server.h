#pragma once

// The entry points of the sound server module, loaded on first use (platform/modules).

#include <string>

namespace platform::audio {

// Entry `symbol` of the sound server module; null with `error` set when it cannot be had.
void* soundServerEntry(const char* symbol, std::string* error);

}  // namespace platform::audio
