/*
 * Binds the worker's three interfaces to the monitor capture, the microphone and the ffmpeg
 * encoder. Each adapter owns its backend by value and forwards to it on the caller's thread
 * without a lock of its own, so the interfaces' thread rules reach the backends as they are. One
 * format constant sets both what the capture delivers and what the encoder is told to expect. The
 * capture and the microphone are made once, while encoders come from a factory, since every chunk
 * takes a fresh one.
 */
#include "windows/vorla_recorder/recorder/worker_backends.h"

namespace {

// The capture converts each picture to what the H.264 encoder encodes, on its way out of the
// grab buffer, and the encoder takes it as it is: one conversion and no full-size BGRA copy
// per frame, and a third of the bytes through the queue and the pipe.
constexpr PixelFormat kVideoFormat = PixelFormat::I420;

class WgcWorkerCapture final : public WorkerCapture {
 public:
  WgcWorkerCapture() : capture_(kVideoFormat) {}
  HRESULT init(uint64_t monitor) override { return capture_.init(monitor); }
  // The monitor's own size, 0 before init and not rounded for I420: a monitor 1367 wide reports
  // 1367 here, while its pictures come 1368 wide.
  int width() const override { return capture_.itemSize.width; }
  int height() const override { return capture_.itemSize.height; }
  PixelFormat pictureFormat() const override { return kVideoFormat; }
  CapturedFrame acquireFrame() override { return capture_.acquireFrame(); }
  // The frame comes with `source` set and `pixels` empty, and holds one of the source's buffers
  // until WgcCapture::convert closes it.
  CapturedFrame acquireUnconvertedFrame() override { return capture_.acquireFrame(true); }
  void pause() override { capture_.pause(); }
  void resume() override { capture_.resume(); }
  void stop() override { capture_.stop(); }
  void recycle(std::vector<uint8_t> pixels) override { capture_.recycle(std::move(pixels)); }

 private:
  WgcCapture capture_;
};

class WasapiWorkerMicrophone final : public WorkerMicrophone {
 public:
  HRESULT init(const std::string& deviceId) override { return mic_.init(deviceId); }
  void start() override { mic_.start(); }
  int readAvailableChunks(const std::function<void(AudioChunk)>& callback) override {
    return mic_.readAvailableChunks(callback);
  }
  void pause() override { mic_.pause(); }
  // Must be forwarded: the base class answers true at once, even with sound from before the pause
  // still unread.
  bool caughtUpToPause() override { return mic_.caughtUpToPause(); }
  void resume() override { mic_.resume(); }
  void stop() override { mic_.stop(); }
  int64_t framesDroppedAhead() override { return mic_.framesDroppedAhead(); }

 private:
  WasapiCapture mic_;
};

class FFmpegWorkerEncoder final : public WorkerEncoder {
 public:
  explicit FFmpegWorkerEncoder(FFmpegEncoderOptions options) : encoder_(std::move(options)) {}
  HRESULT init(const std::u16string& outputPath, int width, int height, int fps, int videoBitrate, int sampleRate,
               int audioBitrate, bool withAudio) override {
    return encoder_.init(outputPath, width, height, fps, videoBitrate, sampleRate, audioBitrate, withAudio);
  }
  HRESULT writeVideoSample(const uint8_t* data, uint32_t bytes) override {
    return encoder_.writeVideoSample(data, bytes);
  }
  HRESULT writeVideoSampleAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) override {
    return encoder_.writeVideoSampleAt(data, bytes, chunkPts);
  }
  // Holds because writeVideoSampleAt passes `chunkPts` on; with false, every slot would need a
  // picture of its own.
  bool keepsPictureTimes() const override { return true; }
  HRESULT writeAudioSamples(const uint8_t* data, uint32_t bytes) override {
    return encoder_.writeAudioSamples(data, bytes);
  }
  HRESULT writeAudioSamplesAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) override {
    return encoder_.writeAudioSamplesAt(data, bytes, chunkPts);
  }
  int64_t soundLeadInPts() const override { return encoder_.soundCodecDelayPts(); }
  int64_t writtenPts() override { return encoder_.writtenPts(); }
  void keepUpTo(int64_t chunkPts) override { encoder_.keepUpTo(chunkPts); }
  void soundEndsAt(int64_t chunkPts) override { encoder_.soundEndsAt(chunkPts); }
  // Picture first, then sound, as Kept declares them: both are int64_t, so a swap would still
  // compile.
  Kept keptAfterEarlyEnd() const override { return {encoder_.earlyEndPicturePts(), encoder_.earlyEndSoundPts()}; }
  bool waitsOnDisk() override { return encoder_.waitsOnDisk(); }
  void setVideoWaitHook(std::function<void()> hook) override { encoder_.setVideoWaitHook(std::move(hook)); }
  void setPicturesCanWait(std::function<bool()> canWait) override { encoder_.setPicturesCanWait(std::move(canWait)); }
  void setSoundMayStillCome(std::function<bool()> mayCome) override {
    encoder_.setSoundMayStillCome(std::move(mayCome));
  }
  bool waitsForSound() override { return encoder_.waitsForSound(); }
  void setBeforeJoin(std::function<void()> wait) override { encoder_.setBeforeJoin(std::move(wait)); }
  HRESULT finalize() override { return encoder_.finalize(); }
  void reset() override { encoder_.reset(); }
  void abort() override { encoder_.abort(); }
  // Replaces the base class's abort and finalize with the encoder's own clean-up.
  void discard() override { encoder_.discard(); }

 private:
  FFmpegEncoder encoder_;
};

}  // namespace

WorkerBackends makeProductionBackends(FFmpegEncoderOptions encoderOptions) {
  WorkerBackends backends;
  backends.capture = std::make_unique<WgcWorkerCapture>();
  backends.mic = std::make_unique<WasapiWorkerMicrophone>();
  // Overrides the caller's choice, because the capture above delivers this layout and no other.
  encoderOptions.videoInput = kVideoFormat;
  // The worker's encoders choose their H.264 encoder once between them.
  if (!encoderOptions.probe) encoderOptions.probe = std::make_shared<H264EncoderProbe>();
  // The options stay in the closure and are copied for each encoder, so every chunk starts from
  // the same settings; the copies share one probe through its shared_ptr.
  backends.makeEncoder = [options = std::move(encoderOptions)]() -> std::unique_ptr<WorkerEncoder> {
    return std::make_unique<FFmpegWorkerEncoder>(options);
  };
  return backends;
}
