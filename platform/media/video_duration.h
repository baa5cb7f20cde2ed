#pragma once

#include <cstdint>
#include <string>

namespace platform::media {

// Duration of a media file in whole milliseconds (truncated); 0 when the file is missing,
// cannot be read as media, or tells no duration. Logs nothing.
int64_t videoDurationMs(const std::string& path);

// What libavformat reads in a media file: its duration and which kinds of stream hold data.
struct MediaInfo {
  int64_t durationMs = 0;
  // How long its picture lasts, when the file tells it (0: not told, or no picture); never
  // more than durationMs.
  int64_t pictureMs = 0;
  bool hasVideo = false;
  bool hasAudio = false;
  // Set when the media module (libavformat) could not be loaded: then nothing is known about
  // the file, which must not be taken for unreadable.
  std::string unavailable;
  // A file a player can show: it has a length and at least one packet could be read.
  bool readable() const { return durationMs > 0 && (hasVideo || hasAudio); }
  // The time a recorded chunk covers on its recording's timeline: its picture's length (its
  // sound may run a moment past the last picture), or without one its whole length.
  int64_t recordedMs() const { return pictureMs > 0 ? pictureMs : durationMs; }
};

// Opens the file and reads its header and packets' index; a file cut short by a crash gives
// what its complete part holds, a remnant without a single whole packet gives nothing. The
// reading is done by the media module, loaded on first use.
MediaInfo probeMedia(const std::string& path);

// Empty when files can be probed, else why not (the media module cannot be loaded).
std::string mediaProbeUnavailable();

}  // namespace platform::media
