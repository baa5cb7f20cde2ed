#pragma once

#include <cstdint>
#include <vector>

#include "windows/vorla_recorder/recorder/wgc_capture.h"

// What travels from the capture thread to the encoder thread.
enum class EncoderItemKind : int32_t {
  Video = 0,
  Audio = 1,
  Shutdown = 2,
};

// The names the encoder thread's log lines use.
inline const char* encoderItemKindName(EncoderItemKind kind) {
  switch (kind) {
    case EncoderItemKind::Video:
      return "Video";
    case EncoderItemKind::Audio:
      return "Audio";
    case EncoderItemKind::Shutdown:
      return "Shutdown";
  }
  return "?";
}

// One queued item. Frames are megabytes large at 1080p, so items are only ever moved.
struct EncoderItem {
  EncoderItemKind kind = EncoderItemKind::Shutdown;
  // Video: the picture at the encoder's size, either converted (its pixels in the encoder's
  // format, rows top to bottom without gaps) or left in the capture's buffer (its source),
  // converted by the encoder thread (see WgcCapture::convert).
  CapturedFrame video;
  // Audio: interleaved s16le stereo PCM at 44100 Hz.
  std::vector<uint8_t> audioSamples;
  // Video/Audio: time of the frame or first sample; Shutdown: the recording's length. In
  // 100-ns units of recording time (paused time left out).
  int64_t pts = 0;

  EncoderItem() = default;
  EncoderItem(EncoderItem&&) noexcept = default;
  EncoderItem& operator=(EncoderItem&&) noexcept = default;
  EncoderItem(const EncoderItem&) = delete;
  EncoderItem& operator=(const EncoderItem&) = delete;
};
