#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_result.h"

namespace platform::audio {

// The one format every microphone is read in: signed 16-bit little-endian, 44100 Hz, two
// interleaved channels; the sound server converts whatever the device delivers.
inline constexpr uint32_t kSampleRate = 44100;
inline constexpr uint32_t kChannels = 2;
inline constexpr uint32_t kBytesPerFrame = 4;

// A polled recording stream from one microphone.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;

  // Connects to the sound server and opens a stream from the source with that id ("" = the
  // default microphone), with a few seconds of buffer. Nothing is captured before start().
  // A sink's monitor is refused. The stream never moves to another device: when its own goes
  // away the stream fails (nextPacketSize turns negative).
  virtual Result open(const std::string& sourceId) = 0;
  virtual Result start() = 0;
  // Bytes waiting in the next packet: 0 when none, a negative Result when the stream failed
  // (for example its device went away).
  virtual int64_t nextPacketSize() = 0;
  // Takes the next packet. A packet the server marks as a hole (no data for that stretch)
  // gives `silent` with `frames` set and `data` left empty.
  virtual Result takePacket(std::vector<uint8_t>& data, uint32_t& frames, bool& silent) = 0;
  // Stops capturing and discards what is buffered; start() captures again.
  virtual void stop() = 0;
  // The id of the source an open stream records from (what "" resolved to), or "".
  virtual std::string deviceName() const { return {}; }
};

// A stream on the PulseAudio server (PULSE_SERVER or the session's own).
std::unique_ptr<CaptureStream> createCaptureStream();

}  // namespace platform::audio
