#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/capture_stream.h"
#include "windows/vorla_recorder/recorder/hresult.h"

// One block of microphone samples: interleaved signed 16-bit little-endian stereo at 44100 Hz.
struct AudioChunk {
  std::vector<uint8_t> samples;
  // Position of the block's first sample in the microphone stream, in 100-ns units; paused
  // time is left out.
  int64_t timestamp = 0;
  uint32_t frameCount = 0;
  bool valid = false;
};

// Records one microphone for the capture and encode worker. The stream is polled: the capture
// thread calls readAvailableChunks in its loop. Resuming after a pause rebuilds the stream
// from scratch, so a microphone that was unplugged and plugged in again can recover.
//
// init, start, readAvailableChunks and the final stop run on the capture thread; pause and
// resume on whichever thread pauses or resumes the recording.
class WasapiCapture {
 public:
  using StreamFactory = std::function<std::unique_ptr<platform::audio::CaptureStream>()>;
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  WasapiCapture();
  // Tests pass their own stream and a sleep that does not wait.
  WasapiCapture(StreamFactory factory, Sleeper sleeper);
  ~WasapiCapture();
  WasapiCapture(const WasapiCapture&) = delete;
  WasapiCapture& operator=(const WasapiCapture&) = delete;

  // Opens the microphone with that id ("" = the default microphone); the failing call's code.
  HRESULT init(const std::string& deviceId);
  void start();
  // Hands each waiting packet to `callback` on this thread; the number of packets taken,
  // silent ones included.
  int readAvailableChunks(const std::function<void(AudioChunk)>& callback);
  void pause();
  void resume();
  void stop();

  static constexpr int kResumeAttempts = 8;
  static constexpr std::chrono::milliseconds kResumeRetryDelay{250};

 private:
  HRESULT initLocked(const std::string& deviceId);
  void releaseLocked();

  StreamFactory factory_;
  Sleeper sleeper_;
  std::unique_ptr<platform::audio::CaptureStream> client_;
  std::atomic<bool> started_{false};
  std::atomic<bool> paused_{false};
  int64_t position_ = 0;
  std::string deviceId_;
  // Keeps a read in progress apart from the rebuild in resume and from stop.
  std::mutex lock_;
};
