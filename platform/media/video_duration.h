#pragma once

#include <cstdint>
#include <string>

namespace platform::media {

// Duration of a media file in whole milliseconds (truncated); 0 when the file is missing,
// cannot be read as media, or tells no duration. Logs nothing.
int64_t videoDurationMs(const std::string& path);

}  // namespace platform::media
