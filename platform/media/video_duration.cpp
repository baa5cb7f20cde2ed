#include "platform/media/video_duration.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <memory>
#include <mutex>

namespace platform::media {
namespace {

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

int64_t toMs(int64_t value, AVRational timeBase) {
  return av_rescale_q_rnd(value, timeBase, AVRational{1, 1000}, AV_ROUND_DOWN);
}

}  // namespace

int64_t videoDurationMs(const std::string& path) {
  if (path.empty()) return 0;
  // The library's own messages about unreadable files would only clutter the console.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });

  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return 0;
  std::unique_ptr<AVFormatContext, InputCloser> context(raw);
  if (avformat_find_stream_info(context.get(), nullptr) < 0) return 0;
  if (context->nb_streams == 0) return 0;

  if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
    return toMs(context->duration, AVRational{1, AV_TIME_BASE});
  }
  // Fragmented files may leave the container's duration open; the streams may still know
  // theirs.
  int64_t best = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      best = std::max(best, toMs(stream->duration, stream->time_base));
    }
  }
  return best;
}

}  // namespace platform::media
