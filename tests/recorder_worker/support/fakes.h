#pragma once

// Scripted stand-ins for the monitor, the microphone and the encoder, and a clock the test
// moves by hand, so the worker's threads run for real without X, PulseAudio or ffmpeg.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/recorder/screen_record_worker.h"

namespace worker_test {

// Waits (without sleeping a fixed time) until `done` holds; false after a generous deadline.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct ManualClock {
  std::atomic<int64_t> ns{1'000'000'000};
  void advanceMs(int64_t ms) { ns.fetch_add(ms * 1'000'000); }
  std::function<int64_t()> fn() {
    return [this] { return ns.load(); };
  }
};

// A gate that blocks callers until it is opened (or a bounded time passes).
class Gate {
 public:
  explicit Gate(bool open = true) : open_(open) {}
  void close() {
    std::lock_guard lock(m_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass(std::chrono::milliseconds limit = std::chrono::hours(1)) {
    std::unique_lock lock(m_);
    ++waiting_;
    cv_.wait_for(lock, limit, [this] { return open_; });
    --waiting_;
  }
  // As pass, calling `whileClosed` about every millisecond until the gate opens.
  void passCalling(const std::function<void()>& whileClosed) {
    std::unique_lock lock(m_);
    ++waiting_;
    while (!open_) {
      lock.unlock();
      if (whileClosed) whileClosed();
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(1), [this] { return open_; });
    }
    --waiting_;
  }
  int waiting() {
    std::lock_guard lock(m_);
    return waiting_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_;
  int waiting_ = 0;
};

// A tiny frame whose first four bytes name it, so writes and repeats can be told apart.
inline std::vector<uint8_t> idFrame(uint32_t id, size_t size = 4) {
  std::vector<uint8_t> f(std::max<size_t>(size, 4));
  std::memcpy(f.data(), &id, 4);
  return f;
}

struct FakeCaptureState {
  std::mutex m;
  HRESULT initResult = S_OK;
  bool throwOnInit = false;
  int width = 2, height = 2;
  PixelFormat format = PixelFormat::Bgra;
  std::deque<CapturedFrame> frames;
  // When set, frames keep coming: each acquire makes one more (while `endless` > 0).
  int endless = 0;
  std::atomic<int> acquires{0};
  std::atomic<bool> paused{false};
  std::atomic<int> stops{0};
  uint64_t initMonitor = 999;
  // Runs in init, on the capture thread, while the recording is being set up.
  std::function<void()> onInit;

  void push(std::vector<uint8_t> pixels, int w, int h, int64_t ts, PixelFormat format = PixelFormat::Bgra,
            int64_t ageNs = 0) {
    std::lock_guard lock(m);
    CapturedFrame f;
    f.pixels = std::move(pixels);
    f.width = w;
    f.height = h;
    f.timestamp = ts;
    f.ageNs = ageNs;
    f.format = format;
    frames.push_back(std::move(f));
  }
  size_t pending() {
    std::lock_guard lock(m);
    return frames.size();
  }
};

class FakeCapture final : public WorkerCapture {
 public:
  explicit FakeCapture(std::shared_ptr<FakeCaptureState> s) : s_(std::move(s)) {}
  HRESULT init(uint64_t monitor) override {
    if (s_->onInit) s_->onInit();
    std::lock_guard lock(s_->m);
    s_->initMonitor = monitor;
    if (s_->throwOnInit) throw std::runtime_error("no capture apartment");
    return s_->initResult;
  }
  int width() const override { return s_->width; }
  int height() const override { return s_->height; }
  PixelFormat pictureFormat() const override { return s_->format; }
  CapturedFrame acquireFrame() override {
    ++s_->acquires;
    if (s_->paused.load()) return {};
    std::lock_guard lock(s_->m);
    if (s_->endless > 0) {
      --s_->endless;
      CapturedFrame f;
      f.pixels = idFrame(static_cast<uint32_t>(s_->acquires.load()));
      f.width = s_->width;
      f.height = s_->height;
      return f;
    }
    if (s_->frames.empty()) return {};
    CapturedFrame f = std::move(s_->frames.front());
    s_->frames.pop_front();
    return f;
  }
  void pause() override { s_->paused.store(true); }
  void resume() override { s_->paused.store(false); }
  void stop() override { ++s_->stops; }

 private:
  std::shared_ptr<FakeCaptureState> s_;
};

struct FakeMicState {
  std::mutex m;
  HRESULT initResult = S_OK;
  std::deque<AudioChunk> chunks;
  std::atomic<int> inits{0}, starts{0}, reads{0}, stops{0}, pauses{0}, resumes{0};
  void push(size_t bytes, int64_t ts) {
    std::lock_guard lock(m);
    AudioChunk c;
    c.samples.assign(bytes, 1);
    c.timestamp = ts;
    c.frameCount = static_cast<uint32_t>(bytes / 4);
    c.valid = true;
    chunks.push_back(std::move(c));
  }
  size_t pending() {
    std::lock_guard lock(m);
    return chunks.size();
  }
};

class FakeMic final : public WorkerMicrophone {
 public:
  explicit FakeMic(std::shared_ptr<FakeMicState> s) : s_(std::move(s)) {}
  HRESULT init(const std::string&) override {
    ++s_->inits;
    return s_->initResult;
  }
  void start() override { ++s_->starts; }
  int readAvailableChunks(const std::function<void(AudioChunk)>& callback) override {
    ++s_->reads;
    std::deque<AudioChunk> taken;
    {
      std::lock_guard lock(s_->m);
      taken.swap(s_->chunks);
    }
    for (auto& c : taken) callback(std::move(c));
    return static_cast<int>(taken.size());
  }
  void pause() override { ++s_->pauses; }
  void resume() override { ++s_->resumes; }
  void stop() override { ++s_->stops; }

 private:
  std::shared_ptr<FakeMicState> s_;
};

// The state shared by every encoder a worker makes (one per chunk). Each creates its chunk
// file at init (as ffmpeg would) so that moves and sidecars are real.
struct FakeEncoderState {
  std::mutex m;
  std::vector<std::string> initPaths;
  std::vector<bool> initWithAudio;
  int initWidth = 0, initHeight = 0;
  std::vector<uint32_t> videoIds;  // first four bytes of every frame written
  std::vector<int64_t> videoPts;   // the time each was written for (its chunk's)
  // The encoder keeps each picture's time (as the ffmpeg driver does): slots without a picture
  // of their own may be left out.
  bool keepsTimes = false;
  std::vector<std::string> videoPaths;           // the chunk each went to
  std::vector<std::vector<uint8_t>> lastFrames;  // kept only when keepFrames
  bool keepFrames = false;
  std::vector<size_t> audioWrites;      // sizes
  std::vector<std::string> audioPaths;  // the chunk each went to
  std::vector<bool> audioWriteSilent;
  std::vector<int64_t> audioPts;  // where each block belongs in its chunk
  std::atomic<int> finalizes{0}, resets{0}, aborts{0}, discards{0};
  // Finalizes past the wait before the join (like the driver's, after the encoder ended).
  std::atomic<int> joins{0};
  std::atomic<int> videoWrites{0};
  std::atomic<int> audioWritesDone{0};
  // Scripted results, by 1-based call number.
  std::map<int, HRESULT> initResults;
  std::map<int, HRESULT> finalizeResults;
  std::map<int, std::function<void(const std::string& path)>> onFinalize;
  HRESULT videoWriteResult = S_OK;
  // The encoder whose picture write of this number (counted over all encoders, from 1) is
  // under way stops taking pictures: that write and its later ones fail with E_STALLED.
  int stallAtVideoWrite = 0;
  // The same for an encoder that dies (its pipe breaks) at that write, and with
  // everyLaterEncoderDies each fresh one at its first write.
  int dieAtVideoWrite = 0;
  bool everyLaterEncoderDies = false;
  std::atomic<int> videoWriteCalls{0};
  // A video write held by the closed gate calls the worker's wait hook, as the driver does
  // while ffmpeg has not taken a picture.
  bool videoWaitHooks = false;
  // What the encoder answers while a picture write waits: it waits for sound not given yet (a
  // late microphone), not for its own work. How often it was asked.
  std::atomic<bool> waitingForSound{false};
  std::atomic<int> soundWaitAsks{0};
  Gate videoGate{true};
  Gate audioGate{true};
  // Holds every finalize (a slow remux) until opened.
  Gate finalizeGate{true};
  // Holds the init of this number (from 1) until initGate opens: an encoder that does not come up.
  // Read under `m`, so a test can move it on to a later init while the worker runs.
  int gatedInit = 0;
  Gate initGate{true};
  std::chrono::milliseconds audioGateLimit{std::chrono::hours(1)};

  size_t written() {
    std::lock_guard lock(m);
    return videoIds.size();
  }
  std::vector<uint32_t> ids() {
    std::lock_guard lock(m);
    return videoIds;
  }
};

class FakeEncoder final : public WorkerEncoder {
 public:
  explicit FakeEncoder(std::shared_ptr<FakeEncoderState> s) : s_(std::move(s)) {}
  HRESULT init(const std::u16string& outputPath, int width, int height, int, int, int, int, bool withAudio) override {
    int call = 0;
    bool gated = false;
    {
      std::lock_guard lock(s_->m);
      path_ = WideToUtf8(outputPath);
      s_->initPaths.push_back(path_);
      s_->initWithAudio.push_back(withAudio);
      s_->initWidth = width;
      s_->initHeight = height;
      call = static_cast<int>(s_->initPaths.size());
      gated = call == s_->gatedInit;
    }
    if (gated) s_->initGate.pass();
    std::lock_guard lock(s_->m);
    auto it = s_->initResults.find(call);
    if (it != s_->initResults.end() && FAILED(it->second)) return it->second;
    std::ofstream(path_) << "chunk";
    initialized_ = true;
    return S_OK;
  }
  void setVideoWaitHook(std::function<void()> hook) override { waitHook_ = std::move(hook); }
  bool waitsForSound() override {
    const bool waiting = s_->waitingForSound.load();
    ++s_->soundWaitAsks;
    return waiting;
  }
  bool keepsPictureTimes() const override { return s_->keepsTimes; }
  HRESULT writeVideoSampleAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) override {
    pts_ = chunkPts;
    return writeVideoSample(data, bytes);
  }
  HRESULT writeVideoSample(const uint8_t* data, uint32_t bytes) override {
    if (stalled_) return E_STALLED;
    const int call = ++s_->videoWriteCalls;
    if (s_->videoWaitHooks) {
      s_->videoGate.passCalling(waitHook_);
    } else {
      s_->videoGate.pass();
    }
    if (call == s_->stallAtVideoWrite) {
      stalled_ = true;
      return E_STALLED;
    }
    if (s_->dieAtVideoWrite &&
        (call == s_->dieAtVideoWrite || (s_->everyLaterEncoderDies && call > s_->dieAtVideoWrite))) {
      stalled_ = true;
      return E_BROKEN_PIPE;
    }
    uint32_t id = 0;
    if (bytes >= 4) std::memcpy(&id, data, 4);
    {
      std::lock_guard lock(s_->m);
      s_->videoIds.push_back(id);
      s_->videoPts.push_back(pts_);
      s_->videoPaths.push_back(path_);
      if (s_->keepFrames) s_->lastFrames.emplace_back(data, data + bytes);
    }
    ++s_->videoWrites;
    return initialized_ ? s_->videoWriteResult : E_FAIL;
  }
  HRESULT writeAudioSamplesAt(const uint8_t* data, uint32_t bytes, int64_t chunkPts) override {
    {
      std::lock_guard lock(s_->m);
      s_->audioPts.push_back(chunkPts);
    }
    return writeAudioSamples(data, bytes);
  }
  HRESULT writeAudioSamples(const uint8_t* data, uint32_t bytes) override {
    s_->audioGate.pass(s_->audioGateLimit);
    bool silent = true;
    for (uint32_t i = 0; i < bytes; ++i) silent = silent && data[i] == 0;
    {
      std::lock_guard lock(s_->m);
      s_->audioWrites.push_back(bytes);
      s_->audioPaths.push_back(path_);
      s_->audioWriteSilent.push_back(silent);
    }
    ++s_->audioWritesDone;
    return S_OK;
  }
  HRESULT finalize() override {
    // Calls are counted whether or not there is anything to finish; hooks run on every call.
    const int call = ++s_->finalizes;
    std::function<void(const std::string&)> hook;
    HRESULT hr = S_OK;
    {
      std::lock_guard lock(s_->m);
      if (auto it = s_->onFinalize.find(call); it != s_->onFinalize.end()) hook = it->second;
      if (auto it = s_->finalizeResults.find(call); it != s_->finalizeResults.end()) hr = it->second;
    }
    if (hook) hook(path_);
    // Like the driver: a second finalize, or one without init, succeeds at once.
    if (!initialized_) return S_OK;
    s_->finalizeGate.pass();
    if (beforeJoin_) beforeJoin_();
    ++s_->joins;
    initialized_ = false;
    // Like the driver: a chunk whose children were killed is left unfinished.
    return aborted_.load() ? E_FAIL : hr;
  }
  void setBeforeJoin(std::function<void()> wait) override { beforeJoin_ = std::move(wait); }
  void reset() override {
    ++s_->resets;
    initialized_ = false;
  }
  // Like the driver's: the blocked calls return (the killed children).
  // Like the driver: the file it made goes.
  void discard() override {
    ++s_->discards;
    initialized_ = false;
    std::filesystem::remove(path_);
  }
  void abort() override {
    aborted_.store(true);
    ++s_->aborts;
    s_->initGate.open();
    s_->videoGate.open();
    s_->audioGate.open();
    s_->finalizeGate.open();
  }

 private:
  bool stalled_ = false;
  std::shared_ptr<FakeEncoderState> s_;
  std::function<void()> waitHook_;
  std::function<void()> beforeJoin_;
  std::string path_;
  int64_t pts_ = -1;  // the time of the picture being written; -1: none given
  bool initialized_ = false;
  std::atomic<bool> aborted_{false};
};

}  // namespace worker_test

// Direct access to the worker's item queue, so the encoder thread can be fed scripted items
// without a capture thread producing them.
class ScreenRecordWorkerProbe {
 public:
  static void push(ScreenRecordWorker& w, EncoderItemKind kind, std::vector<uint8_t> bytes, int64_t pts) {
    EncoderItem item;
    item.kind = kind;
    item.pts = pts;
    EncoderQueue& q = w.queue_;
    {
      std::lock_guard lock(q.itemMutex_);
      if (kind == EncoderItemKind::Video) {
        item.video.pixels = std::move(bytes);
        ++q.queuedVideoFrames_;
        q.videoQueued_.push_back({INT64_MAX, false, false});  // never counts as waiting long
      } else {
        q.queuedAudioBytes_ += bytes.size();
        item.audioSamples = std::move(bytes);
      }
      q.itemQueue_.push_back(std::move(item));
    }
    q.itemCond_.notify_one();
  }
  static int64_t done(ScreenRecordWorker& w) { return w.queue_.itemsDone_.load(); }
  // What stop() does first, without waiting for the recording to end.
  static void requestStop(ScreenRecordWorker& w) { w.stopRequested_.store(true); }
  // Waits until the start of the next chunk's encoder has ended; only while the encoder thread
  // is idle (everything pushed is done).
  static void awaitWarmStart(ScreenRecordWorker& w) {
    if (w.warmInit_.valid()) w.warmInit_.wait();
  }
  static int64_t queuedPictures(ScreenRecordWorker& w) { return w.queue_.queuedVideoFrames(); }
  // The encoder thread waits for the next item.
  static bool encoderIdle(ScreenRecordWorker& w) { return w.queue_.waiting(); }
  static size_t queued(ScreenRecordWorker& w) {
    std::lock_guard lock(w.queue_.itemMutex_);
    return w.queue_.itemQueue_.size();
  }
};
