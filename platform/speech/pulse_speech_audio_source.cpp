/*
 * Records mono 16-bit audio from PulseAudio and hands it over in pieces to a caller that polls.
 * The stream's callbacks only signal the client; the copying happens in read(), on the caller's
 * thread. Stream calls are made with the client's lock held, and open() has to succeed before
 * read() can deliver anything.
 */
#include <cstring>

#include "platform/audio/pulse_client.h"
#include "platform/speech/speech_audio_source.h"
#include "platform/speech/speech_recognizer.h"

namespace platform::speech {
namespace {

using platform::audio::PulseClient;

class PulseSpeechAudioSource final : public SpeechAudioSource {
 public:
  // Also cleans up after an open() that failed halfway, when stream_ is already set. The callbacks
  // are removed first so that disconnecting does not signal the client; client_ itself is
  // destroyed after this body.
  ~PulseSpeechAudioSource() override {
    if (!stream_) return;
    client_->lock();
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    client_->unlock();
  }

  bool open(const std::string& sourceId, std::string& error) override {
    client_ = std::make_unique<PulseClient>();
    if (client_->connect("Vorla speech test") != platform::audio::kOk) {
      error = "error_no_sound_server";
      return false;
    }
    client_->lock();
    // Split off so that its early returns all pass through the one unlock.
    const bool ok = openLocked(sourceId, error);
    client_->unlock();
    return ok;
  }

  // Appends to out without clearing it. Returns nothingYet when wait passes without data, and
  // failed once the stream or the connection is lost.
  Read read(std::vector<int16_t>& out, std::chrono::milliseconds wait) override {
    if (!stream_) return Read::failed;
    client_->lock();
    client_->waitFor([this] { return !usable() || pa_stream_readable_size(stream_) > 0; }, wait);
    Read result = Read::nothingYet;
    while (usable() && pa_stream_readable_size(stream_) > 0) {
      const void* bytes = nullptr;
      size_t size = 0;
      if (pa_stream_peek(stream_, &bytes, &size) < 0) break;
      // An empty buffer: there is nothing to drop.
      if (size == 0) break;
      const size_t samples = size / sizeof(int16_t);
      if (bytes) {
        const auto* begin = static_cast<const int16_t*>(bytes);
        out.insert(out.end(), begin, begin + samples);
      } else {
        out.insert(out.end(), samples, 0);  // a hole: silence for that stretch
      }
      // Only after copying, because the peeked memory is valid only until the drop.
      pa_stream_drop(stream_);
      result = Read::samples;
    }
    if (!usable()) result = Read::failed;
    client_->unlock();
    return result;
  }

 private:
  static void wake(pa_stream*, void* userdata) { static_cast<PulseClient*>(userdata)->signal(); }
  static void wakeRead(pa_stream*, size_t, void* userdata) { static_cast<PulseClient*>(userdata)->signal(); }

  // Needs a non-null stream_. The context is checked too, so a lost server connection counts as
  // failure.
  bool usable() const {
    return pa_stream_get_state(stream_) == PA_STREAM_READY &&
           pa_context_get_state(client_->context()) == PA_CONTEXT_READY;
  }

  bool openLocked(const std::string& sourceId, std::string& error) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, PhraseDecoder::kSampleRate, 1};
    stream_ = pa_stream_new(client_->context(), "Speech test", &spec, nullptr);
    if (!stream_) {
      error = "error_audio";
      return false;
    }
    pa_stream_set_state_callback(stream_, &PulseSpeechAudioSource::wake, client_.get());
    pa_stream_set_read_callback(stream_, &PulseSpeechAudioSource::wakeRead, client_.get());
    // 50 ms fragments keep the voice detector current; a few seconds of buffer ride out a busy
    // decoder.
    pa_buffer_attr attr;
    // All bits set in a field asks the server for its default; only the two fields below are
    // chosen here.
    std::memset(&attr, 0xff, sizeof attr);
    attr.maxlength = 8 * PhraseDecoder::kSampleRate * sizeof(int16_t);
    // Bytes per second divided by 20: at 16000 samples per second that would be 32000 / 20 = 1600
    // bytes.
    attr.fragsize = PhraseDecoder::kSampleRate * sizeof(int16_t) / 20;
    // A null name selects the server's default source.
    if (pa_stream_connect_record(stream_, sourceId.empty() ? nullptr : sourceId.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
      error = "error_audio";
      return false;
    }
    // Connecting is asynchronous, so this waits for ready or a failed state; settled is false if
    // neither came in time.
    const bool settled = client_->waitFor([this] {
      const pa_stream_state_t s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      error = "error_no_microphone";
      return false;
    }
    return true;
  }

  std::unique_ptr<PulseClient> client_;
  pa_stream* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<SpeechAudioSource> createSpeechAudioSource() { return std::make_unique<PulseSpeechAudioSource>(); }

}  // namespace platform::speech
