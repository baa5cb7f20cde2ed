#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/capture_stream.h"
#include "windows/vorla_recorder/recorder/hresult.h"

// One block of microphone samples: interleaved signed 16-bit little-endian stereo at 44100 Hz.
struct AudioChunk {
  std::vector<uint8_t> samples;
  // Position of the block's first sample in the microphone stream, in 100-ns units; paused
  // time is left out.
  int64_t timestamp = 0;
  uint32_t frameCount = 0;
  bool valid = false;
};

// Records one microphone for the capture and encode worker. The stream is polled: the capture
// thread calls readAvailableChunks in its loop. Resuming after a pause rebuilds the stream
// from scratch, so a microphone that was unplugged and plugged in again can recover.
//
// Only the chosen microphone is ever recorded ("" is pinned to the microphone it first opened).
// Its time line is the clock's since start, pauses left out: while the microphone is gone the
// reads deliver silence up to the clock, and the stream is opened again every
// kReopenInterval; when it is back its samples continue at the clock's time, and so does the
// first block after a pause. Within one stream, timestamps count its samples.
//
// A stream (at start, after a pause, after the microphone's return) can give its first sound
// late. When that sound began only as it came (a device slow to wake), it belongs at that time,
// with silence before it; when it is sound held back since the stream opened (it then comes
// faster than real time), it belongs where the stream opened. Which of the two it is shows
// once it has come for kFirstSoundSettle without coming faster than real time, and it is held
// until then when it looks late (kFirstSoundMaxHold at most), unless it comes after a long
// silence (kLongSilenceFrames) no faster than it can have been captured.
//
// A pause keeps the sound from before it: reads while paused deliver what the stream had not
// handed over yet, up to the moment of the pause, and resume takes the rest before the rebuild.
//
// A microphone never captures faster than time passes: sound that begins ahead of the clock by
// more than a small slack (a source that stalled and then caught up with more than it captured)
// has no place in the recording. It is dropped and counted, and so is what lies ahead of the
// clock after it, until the sound is back at the clock. (A virtual source that posts seconds of
// its sound in advance begins each block at the clock: it loses nothing.)
//
// init, start, readAvailableChunks and the final stop run on the capture thread; pause and
// resume on whichever thread pauses or resumes the recording.
class WasapiCapture {
 public:
  using StreamFactory = std::function<std::unique_ptr<platform::audio::CaptureStream>()>;
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  // Steady time in ns.
  using Clock = std::function<int64_t()>;

  WasapiCapture();
  // Tests pass their own stream, a sleep that does not wait and a clock they move by hand.
  WasapiCapture(StreamFactory factory, Sleeper sleeper, Clock clock = {});
  ~WasapiCapture();
  WasapiCapture(const WasapiCapture&) = delete;
  WasapiCapture& operator=(const WasapiCapture&) = delete;

  // Opens the microphone with that id ("" = the default microphone); the failing call's code.
  HRESULT init(const std::string& deviceId);
  void start();
  // Hands each waiting packet to `callback` on this thread; the number of packets taken,
  // silent ones included.
  int readAvailableChunks(const std::function<void(AudioChunk)>& callback);
  void pause();
  // While paused: whether every sound from before the pause has been handed over (a lost
  // microphone's silence counts).
  bool caughtUpToPause();
  void resume();
  void stop();
  // The sample frames dropped so far for running ahead of the clock, a rebuilt stream's stale
  // first sound aside. From any thread.
  int64_t framesDroppedAhead() const { return droppedAhead_.load(); }

  static constexpr int kResumeAttempts = 8;
  static constexpr std::chrono::milliseconds kResumeRetryDelay{250};
  // How often a lost microphone is looked for again while the recording goes on.
  static constexpr std::chrono::milliseconds kReopenInterval{500};
  // Silence for a lost microphone goes out in blocks of at least this many sample frames
  // (10 ms) and at most kSilenceMaxFrames (100 ms).
  static constexpr int64_t kSilenceMinFrames = 441;
  static constexpr int64_t kSilenceMaxFrames = 4410;
  // How far a rebuilt stream's first sound may run ahead of the clock (20 ms): beyond that it is
  // what its source held from before the stream opened.
  static constexpr int64_t kAheadSlackFrames = 882;
  // How far any other block of sound may begin ahead of the clock (100 ms): a device's clock
  // that runs a little fast, a source that posts its sound a moment early.
  static constexpr int64_t kSteadyAheadSlackFrames = 4410;
  // A stream's first sound that began more than this (one picture at 30 per second) after the
  // stream opened is placed at its time; closer, it goes where the stream opened.
  static constexpr int64_t kLateSoundSlackFrames = 1470;
  static constexpr std::chrono::milliseconds kFirstSoundSettle{100};
  // Held-back sound that keeps coming faster than real time is held at most this long: sound
  // that comes so for longer is placed where it shows to have begun by then.
  static constexpr std::chrono::milliseconds kFirstSoundMaxHold{1000};
  // A first sound that comes this long (1.5 s) after its stream opened is placed as it came at
  // once, unless it is more than the time since the stream was read before (held back).
  static constexpr int64_t kLongSilenceFrames = 66150;

 private:
  HRESULT openLocked(const std::string& sourceId);
  void releaseLocked();
  // Sample frames on the time line at `nowNs`: since start, pauses left out.
  int64_t timelineAt(int64_t nowNs) const;
  void endPauseLocked(int64_t nowNs);
  void loseDeviceLocked(int64_t nowNs);
  bool reopenLocked(int64_t nowNs);
  int deliverSilenceLocked(int64_t untilFrame, int64_t minFrames, const std::function<void(AudioChunk)>& callback);
  // Takes every packet the stream holds, each as a block without its time; on a failing stream
  // the device counts as lost. The number of packets taken.
  int takePacketsLocked(const std::function<void(AudioChunk)>& sink);
  // Gives a block its time (the position) and delivers the part of it before `untilFrame`;
  // `firstSound`: the block is part of its stream's first sound.
  void placeLocked(AudioChunk chunk, int64_t untilFrame, bool firstSound,
                   const std::function<void(AudioChunk)>& callback);
  // A fresh stream's first sound: held until it shows where it began (or `now` is the last
  // chance), then placed there.
  // `lastReadNs`: when the stream was read before the read that gave what came now.
  void settleLocked(int64_t nowNs, int64_t lastReadNs, bool now, int64_t untilFrame,
                    const std::function<void(AudioChunk)>& callback);
  void openedLocked();
  // Takes what the stream holds and delivers it placed (a fresh stream's first sound once it
  // settled, at once when `settleNow`), up to `untilFrame`. The number of packets taken.
  int readStreamLocked(int64_t untilFrame, bool settleNow, const std::function<void(AudioChunk)>& callback);

  StreamFactory factory_;
  Sleeper sleeper_;
  Clock clock_;
  std::unique_ptr<platform::audio::CaptureStream> client_;
  std::atomic<bool> started_{false};
  std::atomic<bool> paused_{false};
  int64_t position_ = 0;
  // Sound began past the slack ahead of the clock, and has not come back to it since.
  bool runningAhead_ = false;
  std::atomic<int64_t> droppedAhead_{0};
  std::string deviceId_;
  // What later opens use: the source the first open recorded from.
  std::string sourceId_;
  int64_t startedAtNs_ = 0;
  int64_t pausedNs_ = 0;
  std::atomic<int64_t> pauseBeganNs_{0};
  // Started, but the device is gone (client_ empty): silence by the clock.
  bool lost_ = false;
  int64_t lostAtNs_ = 0;
  int64_t nextReopenNs_ = 0;
  // The stream was opened again in mid-recording (a resume, the microphone's return).
  bool rebuilt_ = false;
  // The stream has not given its first sound yet (or it is held, see kFirstSoundSettle): when
  // it came, the earliest frame of the time line it can have begun at by what came since, and
  // the blocks held meanwhile.
  bool fresh_ = false;
  int64_t firstSoundNs_ = 0;
  // When the held sound last showed an earlier start (it came faster than real time).
  int64_t earlierNs_ = 0;
  // When the stream was last read.
  int64_t lastReadNs_ = 0;
  int64_t earliestStart_ = INT64_MAX;
  int64_t heldFrames_ = 0;
  std::vector<AudioChunk> held_;
  // Sound from before a pause that resume took from the stream before its rebuild, with its
  // time: the next read delivers it.
  std::vector<AudioChunk> ready_;
  // Keeps a read in progress apart from the rebuild in resume and from stop.
  std::mutex lock_;
};
