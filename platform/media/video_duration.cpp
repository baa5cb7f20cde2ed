/*
 * Forwards questions about media files to the media module's entry point, which is looked up on
 * each call.
 */
#include "platform/media/video_duration.h"

#include "platform/modules/module_loader.h"

namespace platform::media {

namespace {

using Probe = void (*)(const std::string&, MediaInfo&);

Probe prober(std::string* error) {
  return reinterpret_cast<Probe>(modules::entryPoint("media", "vorla_media_probe", error));
}

}  // namespace

MediaInfo probeMedia(const std::string& path) {
  MediaInfo info;
  // On a failed lookup the reason is already in info.unavailable and the other fields keep their
  // defaults.
  if (auto probe = prober(&info.unavailable)) probe(path, info);
  return info;
}

std::string mediaProbeUnavailable() {
  std::string error;
  prober(&error);
  return error;
}

int64_t videoDurationMs(const std::string& path) { return probeMedia(path).durationMs; }

}  // namespace platform::media
