#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The argument vectors of the ffmpeg children the recorder starts (argv[0] is the ffmpeg
// path). Paths are single words: no quoting, no shell ever sees them.
namespace ffmpeg_args {

// Whether NVENC works: encodes a tenth of a second of black with it.
std::vector<std::string> probe(const std::string& ffmpeg);
// The list of encoders this ffmpeg has.
std::vector<std::string> encoders(const std::string& ffmpeg);
// Raw pictures with their times (the stream of picture_stream.h) from `pipe` into the fragmented
// MP4 `tempPath`, on a time line of `fps` slots a second.
std::vector<std::string> video(const std::string& ffmpeg, int fps, const std::string& pipe, const std::string& codec,
                               int videoBitrate, const std::string& tempPath);
// One child for both: the pictures from `videoPipe` into `videoTemp` exactly as `video` has
// it, and s16le stereo sound from `audioPipe` into `audioTemp`.
std::vector<std::string> videoAndAudio(const std::string& ffmpeg, int fps, const std::string& videoPipe,
                                       const std::string& codec, int videoBitrate, const std::string& videoTemp,
                                       int sampleRate, const std::string& audioPipe, int audioBitrate,
                                       const std::string& audioTemp);
// Both streams copied into one fragmented chunk at `output`; with `lengthMs` of 0 or more, only
// their packets that begin before that time, and with `soundLengthMs` of 0 or more, only the
// sound's packets that begin before that one.
std::vector<std::string> remux(const std::string& ffmpeg, const std::string& videoTemp, const std::string& audioTemp,
                               const std::string& output, int64_t lengthMs = -1, int64_t soundLengthMs = -1);
// The same with the sound read from the pieces a list (see soundList) names, one after another.
std::vector<std::string> remuxSoundList(const std::string& ffmpeg, const std::string& videoTemp,
                                        const std::string& soundList, const std::string& output, int64_t lengthMs = -1,
                                        int64_t soundLengthMs = -1);
// s16le stereo sound from the file `pcm` into a fragmented AAC file at `output`, encoded as the
// encoder's own sound file is (videoAndAudio).
std::vector<std::string> soundPiece(const std::string& ffmpeg, int sampleRate, const std::string& pcm, int audioBitrate,
                                    const std::string& output);
// The text of a list of two sound files played one after the other, the second from
// `secondFromMicros` into it.
std::string soundList(const std::string& first, const std::string& second, int64_t secondFromMicros);

}  // namespace ffmpeg_args
