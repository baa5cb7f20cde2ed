#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The events of PlaytestDetailsBloc.
struct InitEvent {
  int64_t requestId = 0;
};
struct PlaytestDetailsDataEvent {
  int64_t requestId = 0;
};
struct UploadProgressEvent {
  double progress = 0;  // 0..100
  std::string progressText;
  std::string path;
  double speed = 0;  // KB/s
  // The request of the chunk (empty: the chunk's stored entry tells it).
  std::string requestId;
  // A slow upload: once this progress is shown, a SlowNetworkEvent(false) follows it.
  bool slow = false;
};
struct UploadStartEvent {
  std::string path;
  bool isRetry = false;
};
struct UpdateOnGoingDayEvent {
  int64_t day = 0;
};
struct FetchRequestsTask {
  int64_t responseId = 0;
  int64_t day = 1;
};
struct SubmitRequestTask {
  int64_t taskId = 0;
  int64_t responseId = 0;
  int64_t completedAt = 0;  // epoch seconds
};
struct WindowsOpenGameEvent {
  std::string apkPath;
  std::string apkExtLink;
  std::string conceptTestUrl;
  bool isConceptTest = false;
};
struct UploadAndInfoTabEvent {
  int64_t index = 0;
};
struct SetTimeZoneEvent {
  std::optional<std::string> responseId;  // decimal text; absent when there is no response
};
struct SlowNetworkEvent {
  bool isStuck = false;
};
struct RecordingPausedEvent {};
// The tester's "Playtest Now" (after the NDA gate): download the game or start the recording.
struct StartRecordingEvent {};
struct RecordingResumedEvent {};
// The recorder's encoder stopped taking pictures in the chunk of this index (from 0) and a new
// one took over; the recording goes on.
struct EncoderStalledEvent {
  int64_t chunkIndex = 0;
};
// The recorder could not keep what was recorded for a while (the disk took no writes, or the
// encoder fell far behind), from `atMs` into the recording; the recording goes on.
struct RecordingGapEvent {
  int64_t atMs = 0;
  int64_t pictureMs = 0;
  int64_t soundMs = 0;
};
