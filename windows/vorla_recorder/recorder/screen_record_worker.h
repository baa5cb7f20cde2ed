#pragma once

#include <atomic>
#include <deque>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "windows/vorla_recorder/recorder/audio_writer.h"
#include "windows/vorla_recorder/recorder/black_frame_detector.h"
#include "windows/vorla_recorder/recorder/chunk_finalizer.h"
#include "windows/vorla_recorder/recorder/chunk_syncer.h"
#include "windows/vorla_recorder/recorder/encoder_queue.h"
#include "windows/vorla_recorder/recorder/encoder_starter.h"
#include "windows/vorla_recorder/recorder/frame_pacer.h"
#include "windows/vorla_recorder/recorder/recording_worker.h"
#include "windows/vorla_recorder/recorder/worker_backends.h"

// "007", "999", "1000": zero-padded on the left to `width` digits, never cut.
std::string formatChunkIndex(int32_t index, int width);

// Waits and clocks of the worker. The defaults are the production values; tests shorten the
// waits and drive the clock by hand.
struct ScreenRecordWorkerOptions {
  // How long the end of a recording waits for the encoder thread, once it has stopped getting
  // on with the items queued for it, before detaching it.
  std::chrono::milliseconds encoderWait{35000};
  // How often a frame is handed to the black-frame detector.
  std::chrono::milliseconds detectorPeriod{2000};
  // How long a finalize waits for queued audio before abandoning it.
  std::chrono::milliseconds audioDrainTimeout{2000};
  // Steady time in ns for recording start, pauses and the detector; empty = steady_clock.
  std::function<int64_t()> steadyNowNs;
  // Where a black-screen report goes; empty = an HTTPS POST on a detached thread.
  BlackFrameDetector::ReportSender reportSender;
  // Gives the memory of freed frames back to the system; empty = malloc_trim. Called once a
  // backlog of frames has drained.
  std::function<void()> releaseFreedMemory;
  // How often the chunk folder is looked at for encoder output to push to the disk.
  std::chrono::milliseconds syncPoll{100};
  // How long before a cut the next chunk's encoder is started, so that it is running when the
  // cut comes and writes the new chunk's first fragment soon after it, also while the old
  // chunk's encoder finishes on a loaded machine. 0: it is started at the cut.
  std::chrono::milliseconds warmEncoderLead{3000};
  // How far (in recording time) the pictures may run past the end of the sound a chunk cut in
  // mid-recording still takes after its cut (the next chunk's codec start) while that sound
  // has not come: then the chunk is finished without it. Without pictures either, it is
  // finished after the audio drain timeout.
  std::chrono::milliseconds soundLeadOutWait{500};
  // The longest a captured picture waits for an encoder that is behind: later pictures are
  // dropped (the one before them shows for their slots) while the oldest one queued has waited
  // that long, so that on a machine that cannot keep up no more than that waits in memory,
  // where a power cut or a kill would lose it, and the sound, which the encoder writes in step
  // with the pictures, does not fall behind with them. A wait of the encoder for a late
  // microphone's sound does not count.
  std::chrono::milliseconds maxPictureWait{1000};
  // How long the join of a chunk cut in mid-recording (its picture and sound made one file)
  // waits for the next chunk's encoder to write its first fragment. The new encoder sets itself
  // up on its first picture, at the cut, while the old one finishes: on a machine that gives
  // the encoders little processor time a join beside them delays the new chunk's first
  // fragment by seconds, which a power cut then loses. The old chunk's files are on the disk
  // before the wait.
  std::chrono::milliseconds joinHold{3000};
  // How much sound (bytes of 44.1 kHz s16 stereo) may wait for the encoder thread; beyond it the
  // sound is dropped (and told with the pictures dropped then). 0: kAudioQueueBytes, over a
  // minute, which a disk that takes no writes for longer runs past.
  uint64_t soundQueueBytes = 0;
};

// Records one monitor and one microphone into fragmented-MP4 chunks on four threads: the
// capture thread polls the monitor and the microphone and queues frames and samples, the
// encoder thread paces frames to 30 per second and cuts the chunks, the audio-writer thread
// feeds the encoder's sound input so slow sound never holds up video (and while a picture
// waits for the encoder, the encoder thread keeps handing it the sound queued behind that
// picture, which the encoder may need before it takes the picture), and the
// finalizer thread finishes the chunks cut in mid-recording, one after another, while the
// next chunk is already recording. Finished chunks move to the session's "upload_queue" with
// a ".meta" sidecar and are announced as events, in chunk order. The queue, the pacing of
// frames, the audio writer and the finalizer are parts of their own (EncoderQueue,
// FramePacer, AudioWriter, ChunkFinalizer); the worker owns the chunks and orchestrates them.
class ScreenRecordWorker final : public RecordingWorker {
 public:
  static constexpr int kFps = 30;
  static constexpr int kVideoBitrate = 5000000;
  static constexpr int kSampleRate = 44100;
  static constexpr int kAudioBitrate = 128000;
  static constexpr int kMaxVideoQueue = 45;
  // A backlog this deep (about 24 MiB of 1080p frames) is given back to the system once it
  // has drained: the allocator would otherwise keep it for the rest of the recording.
  static constexpr int kReleaseAfterBacklog = 8;
  static constexpr uint64_t kVideoQueueBytes = 268435456;  // 256 MiB of frames
  // Sound is small beside pictures: while the disk takes no writes (or the encoder falls far
  // behind) pictures give way and the sound waits, over a minute of it (about 71 s at 44.1 kHz
  // stereo) before the encoder thread, and as much again behind it, where a backlog that
  // drains goes all at once.
  static constexpr uint64_t kAudioQueueBytes = 12582912;       // capture -> encoder, 12 MiB
  static constexpr uint64_t kAudioWriteQueueBytes = 16777216;  // encoder -> audio writer, 16 MiB
  static constexpr int64_t kPtsPerMs = 10000;
  static constexpr int64_t kProgressEveryPts = 50000000;  // 5 s

  ScreenRecordWorker();
  ScreenRecordWorker(WorkerBackends backends, ScreenRecordWorkerOptions options);
  // Stops a recording still running. The controller never destroys a worker whose encoder
  // thread was detached and still runs.
  ~ScreenRecordWorker() override;

  void start(RecordingParams params, EventCallback callback) override;
  bool stop() override;
  void pause() override;
  void resume() override;
  bool encoderDetached() const override { return encoderDetached_.load(); }
  bool encoderFinished() const override { return encoderFinished_.load(); }
  void abortEncoder() override;

  bool running() const { return running_.load(); }
  bool rotationFailed() const { return rotationFailed_.load(); }
  int64_t droppedVideoFrames() const { return queue_.droppedVideoFrames(); }
  int64_t droppedAudioChunks() const { return queue_.droppedAudioChunks(); }
  // Audio blocks the encoder thread could not hand to the audio writer (the encoder puts
  // silence in their place).
  int64_t droppedAudioWrites() const { return audioWriter_.dropped(); }
  int videoQueueCap() const;

 private:
  friend class ScreenRecordWorkerProbe;  // test access to the queues

  int64_t nowNs() const;
  void emitEvent(WorkerEventType type, int32_t code = 0, std::string reason = {});
  void sendEvent(WorkerEventData event);

  void captureLoop(RecordingParams params);
  bool setUp(const RecordingParams& params);
  void mainLoop();
  void finishCapture();
  void accountPause();
  // Queues a converted picture (its pixels) or one left to the encoder thread (its source).
  void enqueueVideo(CapturedFrame frame, int64_t pts);
  std::vector<uint8_t> toEncoderSize(CapturedFrame& frame) const;
  // A run of dropped pictures has ended: a long one is told as a RecordingGap.
  void endGap();
  // Pictures dropped a few at a time, not told yet: how many, from when, the sound dropped
  // before the first; and when such drops were last told (-1: never).
  struct ScatteredDrops {
    int64_t pictures = 0;
    int64_t atPts = 0;
    int64_t toldPts = -1;
  };

  void encoderLoop(int64_t chunkDurationMs);
  void watchVideoWaits(WorkerEncoder& encoder);
  void handOverWaitingAudio();
  // Hands the sound queued behind other items, up to `before` (a block that crosses it is
  // split), to the audio writer.
  void handOverQueuedAudio(int64_t before);
  void handOverAudio(std::vector<uint8_t> samples, int64_t pts);
  // The same for the part of the block from `from` on.
  void handOverAudioFrom(std::vector<uint8_t> samples, int64_t pts, int64_t from);
  // The part of a block handed to the new chunk that the chunk before the cut plays too (what
  // lies before the end of the new encoder's codec start), and the end of that.
  void handOverLeadOut(const std::vector<uint8_t>& samples, int64_t pts);
  void endLeadOut();
  bool rotateChunk(int64_t ptsNow, bool isFinal);
  // A cut due at `pts`: made when the next chunk's encoder is up; while the one started ahead
  // of it is still coming up, or has just failed to, the chunk records on and nothing waits.
  // False when the cut failed.
  bool cutWhenReady(int64_t pts);
  // The item at `pts` comes more than kOverdueCutPts after the cut due before it: nothing came
  // meanwhile (a disk that took no writes for longer than the queue holds sound, whose sound of
  // that time was dropped). The cuts due up to it are made at their times, so no chunk runs on
  // past its length with a picture that its sound does not cover.
  void makeOverdueCuts(int64_t pts);
  // The item at `pts` lies more than a moment behind the recording's clock: the encoder thread
  // works off a backlog (the disk was away, or the encoder fell behind).
  bool catchingUp(int64_t pts) const;
  // The recording's clock now (100-ns units, paused time left out).
  int64_t clockPts() const;
  // Starts the next chunk's encoder now, on a thread of its own; the cut takes it over.
  void warmNextEncoder();
  // Ends the next chunk's encoder when no cut will take it over.
  void dropWarmEncoder();
  // On the finalizer thread, before a chunk cut in mid-recording is joined: waits (up to the
  // join hold) until the next chunk's encoder has written its first fragment to `nextVideo`,
  // the recording ends, or the next chunk is cut in turn (cut number `cut` is no longer the
  // last).
  void holdJoin(const std::string& nextVideo, int64_t cut);
  std::u16string chunkPath(int32_t index) const;
  bool finishChunk(WorkerEncoder& encoder, const std::u16string& path, int32_t index, int64_t startPts,
                   int64_t durationMs, bool isFinal, bool stalled = false);
  // The current chunk holds something of its own: the chunk before it is announced now.
  void noteChunkContent();
  // Announces the chunks held back, the last of them as the recording's last or not.
  void releaseHeldChunks(bool lastIsFinal);
  void writeProgress(int64_t chunkRelativePts);
  // Adds `pictures` dropped from `atPts` on; tells them with those not told yet once they make a
  // second, at most every kScatteredGapEvery.
  void addScatteredDrops(ScatteredDrops& drops, int64_t pictures, int64_t atPts);
  // Tells what a second or more of such drops holds (at the end of the recording).
  void tellScatteredGap(ScatteredDrops& drops);
  // Tells the pictures dropped from `atPts` on, with all the sound the queue dropped that was not
  // told yet.
  void tellGap(int64_t atPts, int64_t pictures, const char* how);
  // Hands a block of the microphone's sound to the queue (capture thread). A run of sound the
  // queue dropped while no picture was dropped is told once the queue takes sound again.
  void queueSound(AudioChunk chunk);
  // Tells the sound the queue dropped that no gap told yet, alone (at the end of the recording,
  // or once a run of it ended).
  void tellDroppedSound(int64_t atPts);
  // The dropped sound not told yet, from the told count on; the told count moves up to now.
  int64_t takeUntoldSoundBytes();
  // An encoder that ended (killed, crashed, stuck) took pictures and sound of the recording from
  // `atPts` on with it, as long as given (100-ns units): told as a RecordingGap.
  void tellEncoderLoss(int64_t atPts, int64_t picturesPts, int64_t soundPts);
  // After a read of the microphone: tells the sound it dropped for running ahead of the clock,
  // once a run of such drops has ended, or at the end of the recording (`atEnd`).
  void tellSoundAhead(bool atEnd);
  void writeVideoFrame(const std::vector<uint8_t>& bytes, int64_t slotPts, bool mayOmit);

  ScreenRecordWorkerOptions options_;

  // Threads first: they are joined (in the destructor) before the state they use goes away.
  std::thread captureThread_;
  std::thread encoderThread_;
  std::promise<int32_t> encoderDone_;
  std::future<int32_t> encoderDoneFuture_;

  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  // Chunks cut in mid-recording so far.
  std::atomic<int64_t> cutsMade_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> rotationFailed_{false};
  // The sum of the announced chunks' lengths as their files tell them, so the recording's total
  // is what its chunks hold rather than what the clock counted.
  std::atomic<int64_t> announcedMs_{0};
  // The video encoder ended in mid-recording, and whether the disk it wrote to was full then.
  std::atomic<bool> encoderLost_{false};
  std::atomic<bool> diskFull_{false};
  // The current chunk's encoder took no input for too long: its chunk is to be cut now, at the
  // time of the picture it would not take.
  bool encoderStalled_ = false;
  // Encoders that died one after another with no chunk cut in between: a crash on every start
  // ends the recording rather than starting encoders for ever.
  static constexpr int kMaxEncoderDeathsInARow = 3;
  int encoderDeathsInARow_ = 0;
  int64_t placingPts_ = 0;
  int64_t stallPts_ = 0;
  // The sound handed on in the last seconds (encoder thread only): what a stuck encoder took
  // but never wrote to its files goes again to the one that replaces it.
  struct HandedSound {
    std::vector<uint8_t> samples;
    int64_t pts;
  };
  std::deque<HandedSound> unconfirmedSound_;
  uint64_t unconfirmedSoundBytes_ = 0;
  // Where the sound given up from it ends: an encoder that ends takes what lies before that
  // with it.
  int64_t unconfirmedDroppedEnd_ = 0;
  // The sound handed last while the encoder waited for the disk.
  int64_t lastDiskWaitPts_ = INT64_MIN / 2;
  // The sound the chunk before the last cut still takes (encoder thread only): the sound up to
  // leadOutUntil_, placed from leadOutStart_, that chunk's start.
  std::shared_ptr<SoundLeadOut> leadOut_;
  int64_t leadOutStart_ = 0;
  int64_t leadOutUntil_ = 0;
  std::atomic<bool> encoderDetached_{false};
  std::atomic<bool> encoderFinished_{false};
  std::atomic<bool> aborted_{false};

  std::unique_ptr<WorkerCapture> capture_;
  std::function<std::unique_ptr<WorkerEncoder>()> makeEncoder_;
  // The current chunk's encoder. Replaced by the encoder thread (under encoderMutex_, so that
  // an abort from another thread always reaches it), read there and by the audio writer.
  std::unique_ptr<WorkerEncoder> encoder_;
  // The next chunk's encoder, started before the cut (warmEncoderLead), and its start under
  // way. Made and taken over by the encoder thread, under encoderMutex_ so that an abort
  // reaches it too.
  std::unique_ptr<WorkerEncoder> warmEncoder_;
  std::future<HRESULT> warmInit_;
  // A cut is due and waits for the next chunk's encoder (encoder thread only): meanwhile the
  // sound behind a waiting picture goes to the current chunk whatever its time, and the cut
  // comes after all of it. The failed start is told once per cut, and tried again from
  // warmRetryPts_ on.
  bool cutWaiting_ = false;
  bool cutFailureTold_ = false;
  int64_t warmRetryPts_ = 0;
  // The end of the sound handed to the current chunk (encoder thread only).
  int64_t handedSoundEndPts_ = 0;
  // Guards encoder_ and warmEncoder_ replacement and the hand-over to the finalizer.
  std::mutex encoderMutex_;
  std::unique_ptr<WorkerMicrophone> mic_;
  // Pushes the chunk folder's encoder output and sidecars to the disk while recording.
  std::unique_ptr<ChunkSyncer> syncer_;
  BlackFrameDetector blackDetector_;
  EventCallback eventCallback_;

  // A chunk cut in mid-recording is announced once the chunk after it holds something of its
  // own (a picture or sound of a later millisecond than its start), so that a stop on the very
  // tick of a cut leaves no chunk of nothing and the one before the cut goes out as the last.
  // chunkHasContent_ is the encoder thread's; the rest is shared with the finalizer thread
  // under announceMutex_.
  bool chunkHasContent_ = true;
  std::mutex announceMutex_;
  int32_t chunkWithContent_ = 0;
  std::vector<WorkerEventData> heldChunks_;

  // Serialises pause and resume, which arrive on window threads.
  std::mutex pauseMutex_;
  int64_t recordingStartedAt_ = 0;
  // kNoPause: no pause running, or it was already counted (by resume or by the end of the
  // recording, whichever comes first).
  static constexpr int64_t kNoPause = INT64_MIN;
  std::atomic<int64_t> pauseStartedAt_{kNoPause};
  std::atomic<uint64_t> pausedTotalMs_{0};
  // Frame times are taken on the capture's own clock; this is that clock's reading at
  // recordingStartedAt_, so frames, audio and the end of the recording share one origin.
  bool captureOriginKnown_ = false;
  int64_t captureOrigin_ = 0;
  // The run of pictures dropped for want of room (capture thread only): how many, from when.
  int64_t gapPictures_ = 0;
  int64_t gapAtPts_ = 0;
  // The sound the queue dropped that is told (bytes, of the queue's count), and where the first
  // sound dropped since then was (-1: none). Sound dropped with pictures is told with them.
  std::atomic<int64_t> soundBytesTold_{0};
  std::atomic<int64_t> soundDropAtPts_{-1};
  // Short runs dropped from the queue (capture thread), and pictures passed over for a newer one
  // by an encoder that is behind (encoder thread).
  ScatteredDrops scattered_;
  ScatteredDrops passedOver_;
  // Sound the microphone dropped for running ahead of the clock (capture thread only): the
  // sample frames seen so far, those not told yet, and where the first and the last of those
  // were dropped.
  int64_t soundAheadSeen_ = 0;
  int64_t soundAheadUntold_ = 0;
  int64_t soundAheadAtPts_ = 0;
  int64_t soundAheadLastPts_ = 0;
  // Slots the encoder was not given a copy of the picture before for (encoder thread only).
  int64_t omittedRepeats_ = 0;

  // Chunk state, owned by the encoder thread once it runs.
  int64_t chunkDurationMs_ = 0;
  int32_t chunkIndex_ = 0;
  int64_t chunkStartPts_ = 0;
  std::u16string outputPath_;
  std::u16string activeDir_;
  std::u16string uploadQueueDir_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool audioEnabled_ = false;
  int64_t lastDetectorSampleAt_ = 0;
  int64_t lastProgressPts_ = 0;
  int32_t videoWriteErrors_ = 0;

  EncoderQueue queue_;
  FramePacer pacer_;
  AudioWriter audioWriter_;
  ChunkFinalizer finalizer_;
  EncoderStarter starter_;
};
