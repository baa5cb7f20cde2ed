#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"
#include "windows/vorla_recorder/recorder/hresult.h"
#include "windows/vorla_recorder/recorder/wasapi_capture.h"
#include "windows/vorla_recorder/recorder/wgc_capture.h"

// The three things a ScreenRecordWorker drives, as small interfaces so that the worker's
// threads can be exercised with scripted frames, samples and encoder results. Production uses
// the X11 monitor capture, the PulseAudio microphone and the ffmpeg driver behind them.

// Monitor capture. init, acquireFrame and stop run on the capture thread; pause and resume on
// whichever thread pauses the recording.
class WorkerCapture {
 public:
  virtual ~WorkerCapture() = default;
  // May throw (a capture layer that cannot start at all); the worker turns that into an error.
  virtual HRESULT init(uint64_t monitor) = 0;
  // The monitor's size, known after a successful init.
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The layout of the pictures it gives.
  virtual PixelFormat pictureFormat() const { return PixelFormat::Bgra; }
  // The newest picture not taken yet, or an empty one. Its timestamp is in 100-ns units of a
  // monotonic clock that starts with the capture.
  virtual CapturedFrame acquireFrame() = 0;
  // The same, but a capture that can leaves the conversion to the worker (a frame with
  // `source` set, converted with WgcCapture::convert), which then converts it straight into
  // the picture it holds.
  virtual CapturedFrame acquireUnconvertedFrame() { return acquireFrame(); }
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void stop() = 0;
  // A picture the worker is done with, from any thread: its memory may serve a later frame.
  virtual void recycle(std::vector<uint8_t> pixels) { (void)pixels; }
};

// Microphone, polled by the capture thread, also while paused: then only the sound from before
// the pause comes. pause and resume on other threads.
class WorkerMicrophone {
 public:
  virtual ~WorkerMicrophone() = default;
  virtual HRESULT init(const std::string& deviceId) = 0;
  virtual void start() = 0;
  virtual int readAvailableChunks(const std::function<void(AudioChunk)>& callback) = 0;
  virtual void pause() = 0;
  // While paused: whether every sound from before the pause has been handed over.
  virtual bool caughtUpToPause() { return true; }
  virtual void resume() = 0;
  virtual void stop() = 0;
  // The sample frames dropped so far because they came ahead of the clock (a source that
  // delivered faster than real time). From the capture thread.
  virtual int64_t framesDroppedAhead() { return 0; }
};

// The encoder of one chunk: init, writes, finalize, reset. The worker takes a fresh one for
// every chunk, so the next chunk records while the previous one is still being finished.
// init and writeVideoSample run on the encoder thread (the first init on the capture thread),
// writeAudioSamples on the audio-writer thread, finalize and reset of a chunk in mid-recording
// on the worker's finalizer thread, and of the last chunk on the encoder thread. The worker
// never lets an audio write overlap init or finalize, and hands an encoder to the finalizer
// only once the other threads are done with it.
class WorkerEncoder {
 public:
  virtual ~WorkerEncoder() = default;
  virtual HRESULT init(const std::u16string& outputPath, int width, int height, int fps, int videoBitrate,
                       int sampleRate, int audioBitrate, bool withAudio) = 0;
  virtual HRESULT writeVideoSample(const uint8_t* data, uint32_t bytes) = 0;
  // The same for a picture shown from `chunkPts` (100-ns units from the chunk's start) until the
  // next one; an encoder that can keeps that time (FFmpegEncoder::writeVideoSampleAt).
  virtual HRESULT writeVideoSampleAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) {
    (void)chunkPts;
    return writeVideoSample(data, bytes);
  }
  // Whether writeVideoSampleAt keeps each picture's time, so that a picture shows until the next
  // one whatever slots lie between them; otherwise every slot needs a picture of its own.
  virtual bool keepsPictureTimes() const { return false; }
  // S_FALSE: the encoder cannot take sound yet and wrote nothing; the block is to be written
  // again.
  virtual HRESULT writeAudioSamples(const uint8_t* data, uint32_t bytes) = 0;
  // The same for a block whose first sample belongs at `chunkPts` (100-ns units from the
  // chunk's start); an encoder that can puts it in its place (FFmpegEncoder::writeAudioSamplesAt).
  virtual HRESULT writeAudioSamplesAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) {
    (void)chunkPts;
    return writeAudioSamples(data, bytes);
  }
  // How much of its chunk's first sound (100-ns units) the encoder cannot play at its time: its
  // sound codec's own start takes that place. The chunk before the cut plays that sound.
  virtual int64_t soundLeadInPts() const { return 0; }
  // Once a picture write failed with E_STALLED or E_BROKEN_PIPE (the encoder was ended as stuck,
  // or ended by itself): how far (100-ns units from its chunk's start) what it wrote reaches in
  // every stream; -1 when not known. On the encoder thread.
  virtual int64_t writtenPts() { return -1; }
  // The chunk of an encoder that ended early ends at `chunkPts` (100-ns units from its start):
  // what its files hold past that, in either stream, is left out of it.
  virtual void keepUpTo(int64_t chunkPts) { (void)chunkPts; }
  // The chunk's sound ends at `chunkPts` (100-ns units from its start), where its stated length
  // ends, though its last picture may show up to a slot longer: an encoder that makes up sound
  // not given with silence up to its last picture's end stops that silence there, and keeps no
  // sound past it.
  virtual void soundEndsAt(int64_t chunkPts) { (void)chunkPts; }
  // After finalize, for an encoder that ended before it had written all it was given (killed,
  // crashed) while it finished its chunk: how far (100-ns units from the chunk's start) the
  // chunk's picture and sound reach; -1 each otherwise. An encoder that can puts the sound it
  // had been given but not written back into the chunk, so its sound may reach past its picture.
  struct Kept {
    int64_t picturePts = -1;
    int64_t soundPts = -1;
  };
  virtual Kept keptAfterEarlyEnd() const { return {}; }
  // The encoder waits for the disk to take its output: it is slow, not stuck. From any thread.
  virtual bool waitsOnDisk() { return false; }
  // Called, on the encoder thread, while a picture write waits for the encoder to take it.
  virtual void setVideoWaitHook(std::function<void()> hook) { (void)hook; }
  // Asked, on the encoder thread, while a picture write waits for sound: whether the pictures
  // behind it can still wait. An encoder that can gives a late microphone that time before it
  // puts silence in its place.
  virtual void setPicturesCanWait(std::function<bool()> canWait) { (void)canWait; }
  // Asked, on the encoder thread, while a picture waits for sound the microphone has not given
  // for a while: whether the picture is so fresh that its sound may still be on its way, so
  // that an encoder that can holds the silence back until it cannot.
  virtual void setSoundMayStillCome(std::function<bool()> mayCome) { (void)mayCome; }
  // Asked, on the encoder thread, while a picture write waits: whether the encoder waits for sound
  // it has not been given (a microphone late with its first sound), rather than being behind
  // with the pictures. Such a wait is the encoder's own choice, not a backlog.
  virtual bool waitsForSound() { return false; }
  // Called during finalize, on its thread, once the encoder's own files are on the disk and
  // right before they are joined into the chunk.
  virtual void setBeforeJoin(std::function<void()> wait) { (void)wait; }
  virtual HRESULT finalize() = 0;
  virtual void reset() = 0;
  // From any thread, at process exit: ends whatever the encoder is blocked in (a hung child)
  // and makes every later call fail.
  virtual void abort() = 0;
  // Ends an encoder that was started but is not wanted after all (the next chunk's, made ready
  // before a cut that never came) and removes whatever it created.
  virtual void discard() {
    abort();
    finalize();
  }
};

struct WorkerBackends {
  std::unique_ptr<WorkerCapture> capture;
  std::unique_ptr<WorkerMicrophone> mic;
  // Makes the encoder of one chunk; called for the first chunk and for each next one.
  std::function<std::unique_ptr<WorkerEncoder>()> makeEncoder;
};

// X11 capture, PulseAudio microphone and the ffmpeg driver (ffmpeg beside the executable
// unless `encoderOptions` says otherwise), the capture's pictures in the encoder's own YUV
// 4:2:0 (whatever `encoderOptions.videoInput` says).
WorkerBackends makeProductionBackends(FFmpegEncoderOptions encoderOptions = {});
