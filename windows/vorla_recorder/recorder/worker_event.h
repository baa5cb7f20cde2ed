#pragma once

#include <cstdint>
#include <string>

enum class WorkerEventType : int32_t {
  Started = 0,
  Paused = 1,
  Resumed = 2,
  Complete = 3,
  Error = 4,
  ChunkReady = 5,
  // The encoder stopped taking pictures and was replaced; the recording goes on.
  EncoderStalled = 6,
  // Pictures (and perhaps sound) could not be kept for a while: the encoder fell far behind, or
  // the disk took no writes. The recording goes on.
  RecordingGap = 7,
};

// One event of the capture and encode worker, passed by value.
struct WorkerEventData {
  WorkerEventType type = WorkerEventType::Started;
  std::u16string chunkPath;     // ChunkReady: the chunk in the session's "upload_queue"
  int64_t durationMs = 0;       // ChunkReady: the chunk's media time; Complete: the recording's
  int32_t errorCode = 0;        // Error: kWorkerError* below
  std::string reason;           // Error, EncoderStalled: e.g. "Encoder init failed hr=0x80004005"
  int32_t chunkIndex = 0;       // ChunkReady, EncoderStalled: from 0
  bool isFinal = false;         // ChunkReady: the last chunk of the recording
  bool rotationFailed = false;  // Complete: ended because a mid-recording finalize failed
  // RecordingGap: where in the recording it began, and how much picture and sound were not
  // kept (ms).
  int64_t gapAtMs = 0;
  int64_t lostPictureMs = 0;
  int64_t lostSoundMs = 0;
};

// Set-up failed before the recording started ("WGC init failed hr=0x…",
// "Encoder init failed hr=0x…").
inline constexpr int32_t kWorkerErrorInitFailed = 38;
// The end of a recording went wrong ("Encoder thread timeout", "Finalize failed").
inline constexpr int32_t kWorkerErrorEndFailed = 100;
// The disk holding the recording filled up and the recording stopped itself ("Disk full"); what
// was recorded until then was announced with ChunkReady before this.
inline constexpr int32_t kWorkerErrorDiskFull = 112;
