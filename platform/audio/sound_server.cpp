// The sound layer's functions as the program sees them: each hands the call to the sound
// server module, which is loaded the first time one of them runs. Without the module the
// server counts as unreachable.

#include "platform/audio/sound_server.h"

#include <QMetaObject>
#include <QObject>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/capture_stream.h"
#include "platform/audio/endpoints.h"
#include "platform/audio/headset_events.h"
#include "platform/modules/module_loader.h"

namespace platform::audio {

void* soundServerEntry(const char* symbol, std::string* error) {
  std::string why;
  void* entry = modules::entryPoint("sound", symbol, &why);
  if (!entry) {
    // Said once: every later call fails the same way.
    static std::once_flag told;
    std::call_once(told, [&] { std::fprintf(stderr, "No sound server: %s\n", why.c_str()); });
    if (error) *error = why;
  }
  return entry;
}

namespace {

template <typename Function>
Function entry(const char* symbol) {
  return reinterpret_cast<Function>(soundServerEntry(symbol, nullptr));
}

class UnavailableCaptureStream final : public CaptureStream {
 public:
  Result open(const std::string&) override { return kErrorNoServer; }
  Result start() override { return kErrorNoServer; }
  int64_t nextPacketSize() override { return kErrorNoServer; }
  Result takePacket(std::vector<uint8_t>&, uint32_t&, bool&) override { return kErrorNoServer; }
  void stop() override {}
};

// The state can never be asked; the answer still comes from the event loop.
class UnavailableHeadsetEvents final : public HeadsetEvents {
 public:
  void currentState(std::function<void(std::optional<HeadsetState>)> done) override {
    QMetaObject::invokeMethod(
        context_.get(), [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
  }
  void setListener(std::function<void(HeadsetState)>) override {}

 private:
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

// Built at start-up but asked only later: the module's source is made at the first question.
class DeferredHeadsetEvents final : public HeadsetEvents {
 public:
  void currentState(std::function<void(std::optional<HeadsetState>)> done) override {
    source().currentState(std::move(done));
  }
  void setListener(std::function<void(HeadsetState)> listener) override { source().setListener(std::move(listener)); }

 private:
  HeadsetEvents& source() {
    if (!source_) {
      if (auto create = entry<HeadsetEvents* (*)()>("vorla_sound_headset_events"))
        source_.reset(create());
      else
        source_ = std::make_unique<UnavailableHeadsetEvents>();
    }
    return *source_;
  }

  std::unique_ptr<HeadsetEvents> source_;
};

}  // namespace

Result listSources(std::vector<EndpointRecord>& out) {
  auto list = entry<Result (*)(std::vector<EndpointRecord>&)>("vorla_sound_list_sources");
  return list ? list(out) : kErrorNoServer;
}

std::optional<EndpointRecord> defaultSink() {
  std::optional<EndpointRecord> sink;
  if (auto read = entry<void (*)(std::optional<EndpointRecord>&)>("vorla_sound_default_sink")) read(sink);
  return sink;
}

std::unique_ptr<CaptureStream> createCaptureStream() {
  if (auto create = entry<CaptureStream* (*)()>("vorla_sound_capture_stream"))
    return std::unique_ptr<CaptureStream>(create());
  return std::make_unique<UnavailableCaptureStream>();
}

std::unique_ptr<HeadsetEvents> createPulseHeadsetEvents() { return std::make_unique<DeferredHeadsetEvents>(); }

}  // namespace platform::audio
