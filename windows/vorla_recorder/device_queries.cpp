/*
 * Forwards each question to the audio and media helpers and keeps no state; an empty video path
 * gets 0 directly.
 */
#include "windows/vorla_recorder/device_queries.h"

#include "platform/media/video_duration.h"

CaptureDeviceList GetAudioInputDevices() { return listCaptureDevices(); }

bool IsHeadphoneOutputConnected() { return getDefaultOutputInfo().isHeadphoneOutput(); }

int64_t GetVideoDuration(const std::string& path) {
  if (path.empty()) return 0;
  return platform::media::videoDurationMs(path);
}
