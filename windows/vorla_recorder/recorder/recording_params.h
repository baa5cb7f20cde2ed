#pragma once

#include <cstdint>
#include <string>

// What one recording is started with: filled by the plug-in from the "startRecording" call,
// completed (the three paths) by the session controller and copied to the worker. It carries
// the tester's tokens, so it is never logged whole.
struct RecordingParams {
  std::string reqId;       // written to "session.meta" as "requestId"
  std::string responseId;  // names the session folder
  std::string gameName;
  std::string token;            // bearer of the black-frame report only
  std::string refreshToken;     // carried, not used
  std::string userId;           // written to "session.meta" so recovery can tell whose it is
  std::string userName;         // written to "session.meta" as "username"
  int64_t remainingTimeMs = 0;  // logged only; never ends a recording
  bool isVoiceRecordingEnabled = true;
  std::string screenSourceId;        // decimal monitor id; empty for the primary monitor
  std::string micDeviceId;           // capture endpoint id; empty for the default microphone
  int64_t chunkDurationMs = 600000;  // <= 0: never rotate in the middle of a recording
  std::u16string outputPath;         // activeDir + "chunk_000.mp4"
  std::u16string activeDir;          // ends in '/'
  std::u16string uploadQueueDir;     // ends in '/'
  std::string reportUrl;             // empty: no black-frame report is sent
};
