#pragma once

#include <cstdint>
#include <string>

#include "windows/vorla_recorder/recorder/audio_device_info.h"

// Microphones, the headphone output and media durations, asked anew on every call.

// The microphones to offer (id, name, headset flag) with the diagnostic text to log when it
// changed; empty when the sound server cannot be asked.
CaptureDeviceList GetAudioInputDevices();

// The default output is a headphone; false when there is no default output.
bool IsHeadphoneOutputConnected();

// Duration of a video file in milliseconds; 0 for an empty path or any failure.
int64_t GetVideoDuration(const std::string& path);
