#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child_process.h"
#include "platform/process/fifo.h"
#include "windows/vorla_recorder/recorder/h264_encoder_probe.h"
#include "windows/vorla_recorder/recorder/hresult.h"
#include "windows/vorla_recorder/recorder/pixel_format.h"

// Where ffmpeg is and how long it may take. The defaults are the production values; tests
// shorten the waits and point at a fake ffmpeg.
struct FFmpegEncoderOptions {
  // Folder holding "ffmpeg" (with a trailing '/'); empty means the executable's folder.
  std::string ffmpegDir;
  // H.264 encoder used when NVENC is not available; empty means the first of "libopenh264",
  // "libx264" that this ffmpeg has.
  std::string softwareCodec;
  // Chooses the H.264 encoder; shared by the encoders of a process so that it runs once.
  // Empty: the encoder probes for itself.
  std::shared_ptr<H264EncoderProbe> probe;
  // The layout of the frames writeVideoSample gets.
  PixelFormat videoInput = PixelFormat::Bgra;
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds audioWriteTimeout{500};
  // How long a picture may wait for ffmpeg while no sound reaches it. ffmpeg encodes picture
  // and sound in step: it takes a picture only once it has the sound up to that picture's
  // time, so a microphone that delivers nothing (unplugged, or dead from the start) would hold
  // the pictures for good. After this wait the missing sound is given as silence.
  std::chrono::milliseconds audioGapTimeout{500};
  // A microphone that is only slow (a stream rebuilt after a pause can take most of a second
  // to send its first sound) is given more time while the pictures behind the waiting one can
  // still wait (see setPicturesCanWait): silence written for it would lie where its late sound
  // belongs, and that sound would be cut. Up to this long at most, below the stall timeout.
  std::chrono::milliseconds audioGapLimit{2000};
  // The sound codec's delay in sample frames: AAC (ffmpeg's encoder) puts this much of its own
  // start before the first sample it is given, and a fragmented file has no edit list that
  // players follow to take it out again, so every sample would play this much late. The sound
  // placed on the chunk's timeline starts this much into it instead, and plays at its time. The
  // sound of a chunk's first moment has no place in it then: the chunk before the cut plays it
  // (see soundCodecDelayPts), so nothing is lost but the first moment of a recording.
  int64_t soundCodecDelayFrames = 1024;
  // How long the video child may take no picture at all before it counts as stuck: it is
  // then ended, and what it wrote is kept as the chunk.
  std::chrono::milliseconds stallTimeout{3000};
  std::chrono::milliseconds exitTimeout{10000};
  std::chrono::milliseconds remuxTimeout{10000};
  std::chrono::milliseconds probeTimeout{5000};
  // Called in init once ffmpeg has opened the pictures' pipe, before anything is written to it:
  // tests order a child's end against that first write.
  std::function<void()> afterConnect;
  // The allocator loaded into the encoder's ffmpeg (a shared library preloaded into it): unset
  // means the system's jemalloc when it is installed, an empty path glibc's own.
  std::optional<std::string> childAllocator;
};

// The ffmpeg child of a chunk: the FIFO it reads the pictures from, its process and the reader
// thread that keeps the last 65536 bytes of what it prints.
struct FFmpegChild {
  static constexpr size_t kMaxOutput = 65536;

  std::string pipeName;     // FIFO path
  std::u16string tempPath;  // the chunk path + ".video.tmp.mp4"
  platform::Fifo fifo;
  int pipeFd = -1;       // our write end
  size_t pipeBytes = 0;  // what the pipe holds
  platform::ChildProcess process;
  std::thread reader;
  std::mutex outputMutex;
  std::string output;
  bool started = false;  // the child has opened its pipe

  std::string outputText() {
    std::lock_guard lock(outputMutex);
    return output;
  }
};

// Turns the raw frames (BGRA or YUV 4:2:0, as the options say) and s16le stereo PCM of one
// chunk into one fragmented MP4 through ffmpeg: one child reads the pictures and (optionally)
// the sound, each through its own FIFO, and writes each to a file of its own; then a remux
// copies both streams into the chunk file. One process for both saves the memory a second
// ffmpeg costs. The worker takes one object per chunk; an object can also be reused: init,
// writes, finalize, reset, init ...
//
// ffmpeg opens the sound's FIFO only once it has read the first picture, and reads a little
// sound before it takes the second: the sound must reach it while a picture waits. So the
// sound input is connected by the first sound write that finds it open (a write before that
// returns S_FALSE and is to be made again), sound is written from a thread other than the
// pictures', and a picture write that has to wait calls the video wait hook, through which the
// caller keeps handing sound on.
class FFmpegEncoder {
 public:
  FFmpegEncoder();
  explicit FFmpegEncoder(FFmpegEncoderOptions options);
  ~FFmpegEncoder();  // finalizes a chunk still open
  FFmpegEncoder(const FFmpegEncoder&) = delete;
  FFmpegEncoder& operator=(const FFmpegEncoder&) = delete;

  HRESULT init(const std::u16string& outputPath, int width, int height, int fps, int videoBitrate, int sampleRate,
               int audioBitrate, bool withAudio);
  // One picture, shown from `chunkPts` (100-ns units from the chunk's start) until the next
  // one; a picture without a time follows the one before it by a slot.
  HRESULT writeVideoSample(const uint8_t* data, uint32_t bytes);
  HRESULT writeVideoSampleAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts);
  // S_OK once written (or dropped and counted after a timed-out wait for room); S_FALSE when
  // ffmpeg has not opened the sound input within the audio write timeout: nothing was written.
  HRESULT writeAudioSamples(const uint8_t* data, uint32_t bytes);
  // The same for a block whose first sample belongs at `chunkPts` (100-ns units from the
  // chunk's start): sound has no time stamps in the pipe, so the block is put in its place by
  // the bytes before it. Sound that would start more than kAudioPlacementSlack late is preceded
  // by silence; the part of a block that would overlap sound already written (more than the
  // slack) is left out. The codec's delay counts as sound already written.
  HRESULT writeAudioSamplesAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts);
  static constexpr int64_t kAudioPlacementSlack = 100000;  // 10 ms
  // Called about every 10 ms while a picture write waits for ffmpeg to take it, on the thread
  // that writes the pictures.
  void setVideoWaitHook(std::function<void()> hook) { videoWaitHook_ = std::move(hook); }
  // Asked on the same thread while a picture waits for sound: whether the pictures behind it
  // can still wait (the caller has room for them). Unset: they cannot, and missing sound is
  // given as silence after the audio gap timeout.
  void setPicturesCanWait(std::function<bool()> canWait) { picturesCanWait_ = std::move(canWait); }
  // Asked on the same thread while a picture waits for sound that is missing (the microphone
  // gave none for a while): whether that picture is still so fresh that its sound may be on its
  // way. The microphone's sound reaches the encoder some time after the picture of the same
  // moment, so silence written at once for every picture that waits would lie where the
  // microphone's first sound after a silence belongs, and that sound would be cut. Unset: the
  // silence goes in at once.
  void setSoundMayStillCome(std::function<bool()> mayCome) { soundMayStillCome_ = std::move(mayCome); }
  // While a picture write waits, on its thread (the video wait hook): ffmpeg has not been given
  // the sound up to the waiting picture's time, so what it waits for is that sound (a microphone
  // that is late), not the encoding of the pictures before it.
  bool waitsForSound() const;
  // Called in finalize once the encoder's own files are on the disk, right before they are
  // joined into the chunk: the join can wait there without putting the chunk at risk.
  void setBeforeJoin(std::function<void()> wait) { beforeJoin_ = std::move(wait); }
  HRESULT finalize();
  void reset();
  // From any thread: kills the chunk's ffmpeg children (encoders and remux) so that a call
  // blocked on a hung ffmpeg returns. Every later init fails, and finalize leaves the chunk's
  // temporaries where they are for the next start's recovery. Meant for process exit.
  void abort();
  // Ends a chunk that is not wanted (its encoder was started before its time and the recording
  // ended first): its ffmpeg is killed and its temporaries are removed.
  void discard();

  // The share of the processors and the disk its ffmpeg children get where the user may give it:
  // a game loads every core while it is recorded, and the encoder comes before it.
  static constexpr platform::ChildProcess::Priority kChildPriority{-5, true};

  // Names beside a chunk "chunk_NNN.mp4": its encoders' outputs, and the remux output until
  // it is complete and renamed to the chunk's own name.
  static constexpr const char* kVideoSuffix = ".video.tmp.mp4";
  static constexpr const char* kAudioSuffix = ".audio.tmp.m4a";
  static constexpr const char* kRemuxSuffix = ".remux.tmp.mp4";
  // The sound of a chunk that could not be joined into it for want of room, kept beside it
  // until it can be (a name the application does not take for a chunk of its own).
  static constexpr const char* kPendingSoundSuffix = ".audio.m4a.pending";

  // The remux of finalize for a video and an audio file that a killed recording left: one
  // fragmented chunk at `output` with both streams, put in place whole or not at all. The
  // inputs are left as they are.
  static bool joinTemporaries(const FFmpegEncoderOptions& options, const std::string& videoTemp,
                              const std::string& audioTemp, const std::string& output);

  bool hasAudio() const { return hasAudio_; }
  // The codec's delay as time (100-ns units) at the sample rate of init (44100 before it): how
  // much of the chunk's first sound cannot play at its time in this chunk.
  int64_t soundCodecDelayPts() const;
  // The video child took no input for the stall timeout and was ended, or it ended by itself
  // (writes fail with E_STALLED from then on; finalize keeps what it wrote).
  bool stalled() const { return stalled_.load(); }
  // Once the child was ended as stuck: how far (100-ns units from the chunk's start) what it
  // wrote to its files reaches in every stream, its torn last fragment aside; -1 when that
  // cannot be told.
  int64_t writtenPts();
  // The chunk ends at `chunkPts` (100-ns units from its start) although its files may hold more:
  // the join at finalize keeps only the packets of either stream that begin before it. For an
  // encoder that ended early, whose streams stop at different times.
  void keepUpTo(int64_t chunkPts) { keepPts_ = chunkPts; }
  // The chunk's sound ends at `chunkPts` (100-ns units from its start) even where its last
  // picture shows a moment longer: the silence that makes up sound not given stops there, and
  // the join keeps only the sound's packets that begin before it (a microphone may have given
  // sound a moment past it).
  void soundEndsAt(int64_t chunkPts) { soundEndPts_ = chunkPts; }
  // After a finalize that found the video child ended early (killed, crashed): how far (100-ns
  // units from the chunk's start) the chunk's picture and sound reach; -1 otherwise, and for the
  // sound of a chunk without any. The picture is what the child wrote; the sound also what it
  // had been given but not written, as far as the encoder still held it (encodeSoundRest).
  int64_t earlyEndPicturePts() const { return earlyEndPicturePts_; }
  int64_t earlyEndSoundPts() const { return earlyEndSoundPts_; }
  // ffmpeg waits for the disk to take its output (a disk that is frozen, or far behind). It is
  // not stuck then: pictures and sound wait for it instead of being dropped. Looked at afresh
  // at most every 100 ms; from any thread.
  bool waitsOnDisk();
  int64_t droppedAudioCount() const { return droppedAudio_.load(); }

 private:
  std::string ffmpegPath() const;
  HRESULT spawnChild(FFmpegChild& child, platform::Fifo fifo, const std::vector<std::string>& argv);
  HRESULT waitChild(FFmpegChild& child, const char* name);
  int writeVideoBytes(const uint8_t* data, size_t size);
  // With audioMutex_ held: opens the sound input if ffmpeg has opened its end.
  bool connectAudio();
  // With audioMutex_ held and the input open: up to `bytes` zero bytes before the deadline;
  // how many went in.
  size_t writeSilence(size_t bytes, std::chrono::steady_clock::time_point deadline, bool* timedOut);
  // With audioMutex_ held: writes to the sound input until the deadline, and on past it while
  // ffmpeg waits for the disk.
  platform::TimedWrite writeSound(const void* data, size_t bytes, std::chrono::steady_clock::time_point deadline);
  HRESULT writeAudioBlock(const uint8_t* data, uint32_t bytes, const int64_t* chunkPts);
  void fillSoundGap();
  uint64_t codecDelayBytes() const;
  int64_t slotPts() const;
  // The sound ffmpeg needs before it takes the next picture, beyond what it has been given: up
  // to where the chunk's sound ends, or up to that picture's end whatever the sound's end.
  uint64_t soundOwedBytes(bool pastTheSoundsEnd = false) const;
  // With the pictures' input closed: the sound input's last sound, up to the last picture's end.
  void endSound();
  void closeAudio();
  void closeChild(FFmpegChild& child);
  // `killed`, when given, tells whether a failed remux was ended by a signal.
  bool runRemux(const std::vector<std::string>& argv, bool* killed);
  // With `soundList` (see SoundRest) the sound is read from the pieces it names instead of `audioTemp`.
  bool remuxIntoChunk(const std::string& ffmpeg, const std::string& videoTemp, const std::string& audioTemp,
                      const std::string& output, const std::string& soundList = {});
  // With audioMutex_ held: `bytes` of `data` just went into the sound input.
  void keepRecentSound(const uint8_t* data, size_t bytes);
  // The sound an encoder that ended early had been given past what its sound file kept, as a
  // piece of its own, and the list that joins the two; empty when there is none to be had.
  struct SoundRest {
    std::string dir;
    std::string pcm;
    std::string piece;
    std::string list;
    int64_t reachPts = -1;  // how far the joined sound reaches (100-ns units from the chunk's start)
  };
  SoundRest encodeSoundRest(const std::string& ffmpeg, const std::string& audioTemp);
  static void removeSoundRest(const SoundRest& rest);
  static void stderrReaderLoop(FFmpegChild* child, int fd);
  // Cuts an encoder's file back to its last whole fragment.
  static void trimTemporary(const std::string& path);

  // Replaces a child's process handle while abort() may be signalling it.
  void setProcess(FFmpegChild& child, platform::ChildProcess process);
  HRESULT abandonChunk();

  FFmpegEncoderOptions options_;
  std::string allocator_;  // preloaded into the video child; empty: none
  // Guards the process handles abort() signals: the child's and the running remux's.
  std::mutex processMutex_;
  platform::ChildProcess* remux_ = nullptr;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> stalled_{false};
  std::mutex diskCheckMutex_;
  std::chrono::steady_clock::time_point diskCheckedAt_{};
  bool diskWaiting_ = false;
  std::u16string outputPath_;
  FFmpegChild video_;
  std::function<void()> videoWaitHook_;
  std::function<bool()> picturesCanWait_;
  std::function<bool()> soundMayStillCome_;
  std::function<void()> beforeJoin_;

  // The chunk's sound input. Its state, fd and counts are shared by the sound writes, a picture
  // write that waits, and finalize.
  enum class AudioInput { Off, Waiting, Open, Ended };
  std::mutex audioMutex_;
  AudioInput audioInput_ = AudioInput::Off;
  platform::Fifo audioFifo_;
  int audioFd_ = -1;
  std::u16string audioTempPath_;
  // Also read, without the lock, by the thread that writes the pictures (waitsForSound).
  std::atomic<uint64_t> audioBytesIn_{0};
  // When sound last went into the sound input.
  std::atomic<std::chrono::steady_clock::time_point> audioWrittenAt_{};
  // The microphone's sound stopped coming: each waiting picture gets silence at once, until
  // sound comes again. The bytes of silence given since it stopped.
  std::atomic<bool> soundMissing_{false};
  uint64_t silenceBytes_ = 0;
  // The time of the picture being written (or last written) and the
  // earliest the next may have; the rates that turn slots and bytes into time.
  int64_t videoPtsIn_ = 0;
  int64_t nextVideoPts_ = 0;
  int fps_ = 30;
  int sampleRate_ = 44100;
  std::atomic<bool> audioReady_{false};
  std::atomic<int64_t> droppedAudio_{0};
  // Bytes still owed to the sample frame that a timed-out audio write left half-written.
  size_t audioFramePad_ = 0;
  bool initialized_ = false;
  bool finalized_ = false;
  bool hasAudio_ = false;
  int64_t keepPts_ = -1;
  std::atomic<int64_t> soundEndPts_{-1};
  int64_t earlyEndPicturePts_ = -1;
  int64_t earlyEndSoundPts_ = -1;
  int audioBitrate_ = 128000;
  // The last seconds of what went into the sound input, from its byte recentSoundFrom_ on: an
  // encoder that dies takes with it what it had been given but not yet written to its file,
  // and that sound is still here to be encoded again (encodeSoundRest).
  static constexpr int kRecentSoundSeconds = 4;
  std::vector<uint8_t> recentSound_;
  uint64_t recentSoundFrom_ = 0;
};
