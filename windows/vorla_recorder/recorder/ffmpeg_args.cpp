#include "windows/vorla_recorder/recorder/ffmpeg_args.h"

#include <cstdio>

namespace ffmpeg_args {
namespace {

constexpr const char* kFragFlags = "frag_keyframe+empty_moov+default_base_moof";
// The encoders' own files reach the disk in fragments of about a second, each handed to the
// system as soon as it is complete: whatever kills the recording (and ffmpeg with it) loses
// at most the fragment in progress. The audio file is fragmented too, so that it is readable
// without the index an ordinary .m4a only gets at its end.
constexpr const char* kFragmentMicros = "1000000";
constexpr const char* kAudioFragFlags = "empty_moov+default_base_moof";
// At most this many pictures (3 MiB each at 1080p) wait read inside ffmpeg: the sound's input
// has a thread of its own there, and so does the pictures', which would otherwise read ahead.
constexpr const char* kVideoThreadQueue = "2";
// Sound packets (23 ms each) that wait inside ffmpeg while it is busy with the pictures.
constexpr const char* kAudioThreadQueue = "512";

std::vector<std::string> withPrefix(const std::string& ffmpeg) {
  return {ffmpeg, "-hide_banner", "-loglevel", "warning", "-nostats", "-y"};
}

// The pictures come as a Matroska stream (see picture_stream.h) whose blocks carry their times,
// read as they come: the smallest probing, so that ffmpeg starts on the first picture.
void addVideoInput(std::vector<std::string>& a, const std::string& pipe) {
  a.insert(a.end(), {"-probesize", "32", "-f", "matroska", "-i", pipe});
}

void addVideoOutput(std::vector<std::string>& a, int fps, const std::string& codec, int videoBitrate,
                    const std::string& tempPath) {
  // Each picture keeps the time it came with: a slot without one of its own goes on showing the
  // picture before it, instead of a copy of that picture being made and encoded for it.
  a.insert(a.end(), {"-r", std::to_string(fps), "-fps_mode", "vfr", "-c:v", codec});
  // libx264's default preset cannot keep up with 1080p30 on two cores; veryfast can. Its
  // lookahead and frame threads hold about 25 pictures (0.8 s) before one comes out, so every
  // fragment would reach the file that long after its last picture went in, and a power cut
  // would lose that besides the fragment in progress (more on a busy machine, where the
  // encoder falls behind). Tuned for latency it holds two, for about the same processor time.
  if (codec == "libx264") a.insert(a.end(), {"-preset", "veryfast", "-tune", "zerolatency"});
  // No B-frames: with them the first picture's time is two frames late in a fragmented file
  // (which has no edit list to correct it), and the sound would lead the picture.
  a.insert(a.end(), {"-pix_fmt", "yuv420p", "-b:v", std::to_string(videoBitrate), "-bf", "0", "-movflags", kFragFlags,
                     "-frag_duration", kFragmentMicros, "-flush_packets", "1", "-f", "mp4", tempPath});
}

}  // namespace

std::vector<std::string> probe(const std::string& ffmpeg) {
  return {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=black:s=64x64:d=0.1",
          "-c:v", "h264_nvenc",   "-f",        "null",  "-"};
}

std::vector<std::string> encoders(const std::string& ffmpeg) { return {ffmpeg, "-hide_banner", "-encoders"}; }

std::vector<std::string> video(const std::string& ffmpeg, int fps, const std::string& pipe, const std::string& codec,
                               int videoBitrate, const std::string& tempPath) {
  auto a = withPrefix(ffmpeg);
  addVideoInput(a, pipe);
  addVideoOutput(a, fps, codec, videoBitrate, tempPath);
  return a;
}

std::vector<std::string> videoAndAudio(const std::string& ffmpeg, int fps, const std::string& videoPipe,
                                       const std::string& codec, int videoBitrate, const std::string& videoTemp,
                                       int sampleRate, const std::string& audioPipe, int audioBitrate,
                                       const std::string& audioTemp) {
  auto a = withPrefix(ffmpeg);
  a.insert(a.end(), {"-thread_queue_size", kVideoThreadQueue});
  addVideoInput(a, videoPipe);
  // The smallest probing: ffmpeg reads one packet of sound before it goes on with the pictures.
  a.insert(a.end(), {"-thread_queue_size", kAudioThreadQueue, "-probesize", "32", "-f", "s16le", "-ar",
                     std::to_string(sampleRate), "-ac", "2", "-i", audioPipe, "-map", "0:v"});
  addVideoOutput(a, fps, codec, videoBitrate, videoTemp);
  a.insert(a.end(), {"-map", "1:a", "-c:a", "aac", "-b:a", std::to_string(audioBitrate), "-movflags", kAudioFragFlags,
                     "-frag_duration", kFragmentMicros, "-flush_packets", "1", "-f", "ipod", audioTemp});
  return a;
}

namespace {

std::string seconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return text;
}

std::vector<std::string> join(const std::string& ffmpeg, const std::string& videoTemp, const std::string& sound,
                              bool soundIsList, const std::string& output, int64_t lengthMs, int64_t soundLengthMs) {
  auto a = withPrefix(ffmpeg);
  a.insert(a.end(), {"-i", videoTemp});
  if (soundLengthMs >= 0) a.insert(a.end(), {"-t", seconds(soundLengthMs)});
  // The list names files by their full paths, which the concat reader takes only when told to.
  if (soundIsList) a.insert(a.end(), {"-f", "concat", "-safe", "0"});
  a.insert(a.end(), {"-i", sound, "-c", "copy"});
  if (lengthMs >= 0) a.insert(a.end(), {"-t", seconds(lengthMs)});
  a.insert(a.end(), {"-movflags", kFragFlags, "-f", "mp4", output});
  return a;
}

// A path in a list, quoted: a quote inside it ends the quoted text, stands escaped, and opens it again.
std::string quoted(const std::string& path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::vector<std::string> remux(const std::string& ffmpeg, const std::string& videoTemp, const std::string& audioTemp,
                               const std::string& output, int64_t lengthMs, int64_t soundLengthMs) {
  return join(ffmpeg, videoTemp, audioTemp, false, output, lengthMs, soundLengthMs);
}

std::vector<std::string> remuxSoundList(const std::string& ffmpeg, const std::string& videoTemp,
                                        const std::string& soundList, const std::string& output, int64_t lengthMs,
                                        int64_t soundLengthMs) {
  return join(ffmpeg, videoTemp, soundList, true, output, lengthMs, soundLengthMs);
}

std::vector<std::string> soundPiece(const std::string& ffmpeg, int sampleRate, const std::string& pcm, int audioBitrate,
                                    const std::string& output) {
  auto a = withPrefix(ffmpeg);
  a.insert(a.end(), {"-f", "s16le", "-ar", std::to_string(sampleRate), "-ac", "2", "-i", pcm, "-c:a", "aac", "-b:a",
                     std::to_string(audioBitrate), "-movflags", kAudioFragFlags, "-frag_duration", kFragmentMicros,
                     "-f", "ipod", output});
  return a;
}

std::string soundList(const std::string& first, const std::string& second, int64_t secondFromMicros) {
  char from[32];
  std::snprintf(from, sizeof from, "%lld.%06lld", static_cast<long long>(secondFromMicros / 1000000),
                static_cast<long long>(secondFromMicros % 1000000));
  return "ffconcat version 1.0\nfile " + quoted(first) + "\nfile " + quoted(second) + "\ninpoint " + from + "\n";
}

}  // namespace ffmpeg_args
