// The media module (data/libvorla_media.so): libavformat and the codec libraries it links load
// only when the first file is probed.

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

// How long the packets the file really holds last, when its index promises packets beyond
// its end (a file cut inside its last fragment); -1 when every packet indexed is there.
int64_t heldMs(AVFormatContext* context) {
  const int64_t fileBytes = context->pb ? avio_size(context->pb) : -1;
  if (fileBytes <= 0) return -1;
  int64_t held = -1;
  bool cut = false;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    const int count = avformat_index_get_entries_count(stream);
    int last = count - 1;
    while (last >= 0) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, last);
      if (entry->pos + entry->size <= fileBytes) break;
      --last;
    }
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int64_t endMs = 0;
    if (last == count - 1) {
      if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return -1;
      endMs = toMs(stream->duration, stream->time_base);
    } else {
      cut = true;
      // A packet ends where the next one starts.
      if (last >= 0) endMs = toMs(avformat_index_get_entry(stream, last + 1)->timestamp - start, stream->time_base);
    }
    held = std::max(held, endMs);
  }
  return cut ? held : -1;
}

MediaInfo probe(const std::string& path) {
  MediaInfo info;
  if (path.empty()) return info;
  // The library's own messages about unreadable files would only clutter the console.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });

  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return info;
  std::unique_ptr<AVFormatContext, InputCloser> context(raw);
  if (avformat_find_stream_info(context.get(), nullptr) < 0) return info;
  if (context->nb_streams == 0) return info;

  // A stream counts only when a packet of it can be read: a header without any sample (the
  // start of a file whose first fragment never reached the disk) plays nothing.
  AVPacket* packet = av_packet_alloc();
  if (!packet) return info;
  for (int reads = 0; reads < 64 && !(info.hasVideo && info.hasAudio); ++reads) {
    if (av_read_frame(context.get(), packet) < 0) break;
    if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < context->nb_streams) {
      const AVMediaType type = context->streams[packet->stream_index]->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO) info.hasVideo = true;
      if (type == AVMEDIA_TYPE_AUDIO) info.hasAudio = true;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (!info.hasVideo && !info.hasAudio) return info;

  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream->duration != AV_NOPTS_VALUE &&
        stream->duration > 0) {
      info.pictureMs = std::max(info.pictureMs, toMs(stream->duration, stream->time_base));
    }
  }
  if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
    info.durationMs = toMs(context->duration, AVRational{1, AV_TIME_BASE});
    if (const int64_t held = heldMs(context.get()); held >= 0) info.durationMs = std::min(info.durationMs, held);
    info.pictureMs = info.hasVideo ? std::min(info.pictureMs, info.durationMs) : 0;
    return info;
  }
  // Fragmented files may leave the container's duration open; the streams may still know
  // theirs.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      info.durationMs = std::max(info.durationMs, toMs(stream->duration, stream->time_base));
    }
  }
  info.pictureMs = info.hasVideo ? std::min(info.pictureMs, info.durationMs) : 0;
  return info;
}

}  // namespace
}  // namespace platform::media

extern "C" __attribute__((visibility("default"))) void vorla_media_probe(const std::string& path,
                                                                         platform::media::MediaInfo& info) {
  info = platform::media::probe(path);
}
