/*
 * Looks up the video module's factory function by name and calls it, returning null when the
 * lookup gives no function.
 */
#include "platform/video/video_view.h"

#include "platform/modules/module_loader.h"

namespace platform::video {

VideoView* createVideoView(QWidget* parent, const QColor& background, std::string* error) {
  using Create = VideoView* (*)(QWidget*, const QColor&);
  auto create = reinterpret_cast<Create>(modules::entryPoint("video", "vorla_video_create_view", error));
  return create ? create(parent, background) : nullptr;
}

}  // namespace platform::video
