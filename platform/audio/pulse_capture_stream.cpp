#include <cstring>
#include <memory>

#include "platform/audio/capture_stream.h"
#include "platform/audio/pulse_client.h"

namespace platform::audio {
namespace {

constexpr uint32_t kBufferSeconds = 4;

class PulseCaptureStream final : public CaptureStream {
 public:
  ~PulseCaptureStream() override { close(); }

  Result open(const std::string& sourceId) override {
    close();
    client_ = std::make_unique<PulseClient>();
    if (const Result r = client_->connect("Vorla microphone"); r != kOk) return r;
    client_->lock();
    const Result r = openLocked(sourceId);
    client_->unlock();
    return r;
  }

  Result start() override {
    if (!stream_) return kErrorFail;
    client_->lock();
    operationOk_ = false;
    const bool done = client_->waitOperation(pa_stream_cork(stream_, 0, &PulseCaptureStream::onSuccess, this));
    const bool ok = done && operationOk_;
    client_->unlock();
    return ok ? kOk : kErrorDeviceInvalidated;
  }

  int64_t nextPacketSize() override {
    if (!stream_) return kErrorFail;
    client_->lock();
    int64_t result;
    if (pa_stream_get_state(stream_) != PA_STREAM_READY ||
        pa_context_get_state(client_->context()) != PA_CONTEXT_READY) {
      result = kErrorDeviceInvalidated;
    } else {
      const size_t size = pa_stream_readable_size(stream_);
      result = size == static_cast<size_t>(-1) ? kErrorDeviceInvalidated : static_cast<int64_t>(size);
    }
    client_->unlock();
    return result;
  }

  Result takePacket(std::vector<uint8_t>& data, uint32_t& frames, bool& silent) override {
    data.clear();
    frames = 0;
    silent = false;
    if (!stream_) return kErrorFail;
    client_->lock();
    const void* bytes = nullptr;
    size_t size = 0;
    if (pa_stream_peek(stream_, &bytes, &size) < 0) {
      client_->unlock();
      return kErrorDeviceInvalidated;
    }
    if (size > 0) {
      // Record buffers hold whole frames; the division only guards against a server that
      // does not.
      frames = static_cast<uint32_t>(size / kBytesPerFrame);
      if (bytes) {
        data.assign(static_cast<const uint8_t*>(bytes),
                    static_cast<const uint8_t*>(bytes) + size_t(frames) * kBytesPerFrame);
      } else {
        silent = true;
      }
      pa_stream_drop(stream_);
    }
    client_->unlock();
    return kOk;
  }

  std::string deviceName() const override { return deviceName_; }

  void stop() override {
    if (!stream_) return;
    client_->lock();
    client_->waitOperation(pa_stream_cork(stream_, 1, &PulseCaptureStream::onSuccess, this));
    client_->waitOperation(pa_stream_flush(stream_, &PulseCaptureStream::onSuccess, this));
    client_->unlock();
  }

 private:
  static void onSuccess(pa_stream*, int success, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    self->operationOk_ = success != 0;
    self->client_->signal();
  }
  static void onStreamState(pa_stream*, void* userdata) {
    static_cast<PulseCaptureStream*>(userdata)->client_->signal();
  }
  static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    if (info) {
      self->sourceFound_ = true;
      self->sourceIsMonitor_ = info->monitor_of_sink != PA_INVALID_INDEX;
    }
    if (eol) self->client_->signal();
  }

  // With the lock held: whether a source of that name exists and is a microphone. A sink's
  // monitor is what the speakers play, never a microphone.
  Result checkSourceLocked(const std::string& name) {
    sourceFound_ = false;
    sourceIsMonitor_ = false;
    if (!client_->waitOperation(pa_context_get_source_info_by_name(client_->context(), name.c_str(),
                                                                   &PulseCaptureStream::onSourceInfo, this))) {
      return kErrorTimeout;
    }
    return sourceFound_ && !sourceIsMonitor_ ? kOk : kErrorNotFound;
  }

  Result openLocked(const std::string& sourceId) {
    deviceName_.clear();
    if (!sourceId.empty()) {
      if (const Result r = checkSourceLocked(sourceId); r != kOk) return r;
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, static_cast<uint8_t>(kChannels)};
    stream_ = pa_stream_new(client_->context(), "Microphone", &spec, nullptr);
    if (!stream_) return kErrorFail;
    pa_stream_set_state_callback(stream_, &PulseCaptureStream::onStreamState, this);
    // Fragments of 10 ms keep packets small. The buffer must hold more than the largest block
    // a source posts at once: sources with a fixed latency (virtual ones, some USB and network
    // devices) deliver up to two seconds in one go, and a smaller buffer silently cuts every
    // such block short. Four seconds cover that and a busy poller besides.
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.maxlength = kBufferSeconds * kSampleRate * kBytesPerFrame;
    attr.fragsize = kSampleRate * kBytesPerFrame / 100;
    // The stream stays on its device: when that goes away the server ends the stream instead
    // of moving it to another microphone or to the speakers' monitor.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, sourceId.empty() ? nullptr : sourceId.c_str(), &attr, flags) < 0) {
      return kErrorFail;
    }
    const bool settled = client_->waitFor([this] {
      const pa_stream_state_t s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled) return kErrorTimeout;
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return sourceId.empty() ? kErrorNotFound : kErrorDeviceInvalidated;
    }
    if (const char* name = pa_stream_get_device_name(stream_)) deviceName_ = name;
    // The default source can be a monitor when no microphone is left.
    if (sourceId.empty() && (deviceName_.empty() || checkSourceLocked(deviceName_) != kOk)) {
      return kErrorNotFound;
    }
    return kOk;
  }

  void close() {
    if (!client_) return;
    if (stream_) {
      client_->lock();
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
      client_->unlock();
    }
    client_.reset();
  }

  std::unique_ptr<PulseClient> client_;
  pa_stream* stream_ = nullptr;
  bool operationOk_ = false;
  bool sourceFound_ = false;
  bool sourceIsMonitor_ = false;
  std::string deviceName_;
};

}  // namespace

std::unique_ptr<CaptureStream> createCaptureStream() { return std::make_unique<PulseCaptureStream>(); }

}  // namespace platform::audio
