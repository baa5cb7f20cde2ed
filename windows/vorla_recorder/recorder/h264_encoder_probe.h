#pragma once

#include <chrono>
#include <mutex>
#include <string>

// Chooses the H.264 encoder once: "h264_nvenc" when ffmpeg can encode with it, else the first
// of "libopenh264", "libx264" that ffmpeg has. The answer holds for every encoder that shares
// the probe (one per process in production), so the probe's two ffmpeg runs happen only once.
class H264EncoderProbe {
 public:
  // The encoder to use with `ffmpeg`, probed by the first call (each of its runs ends within
  // `timeout`); later calls give the same answer without running anything.
  std::string codecFor(const std::string& ffmpeg, std::chrono::milliseconds timeout);
  // The answer of the probe; "" until a call probed.
  std::string codecInUse() const;

 private:
  // With mutex_ held.
  void probe(const std::string& ffmpeg, std::chrono::milliseconds timeout);

  mutable std::mutex mutex_;
  int nvencAvailable_ = -1;
  std::string softwareCodec_;
};
