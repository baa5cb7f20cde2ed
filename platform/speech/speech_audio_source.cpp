#include "platform/speech/speech_audio_source.h"

#include "platform/audio/sound_server.h"

namespace platform::speech {

namespace {

// The sound server module cannot be loaded: opening says why.
class UnavailableSpeechAudioSource final : public SpeechAudioSource {
 public:
  explicit UnavailableSpeechAudioSource(std::string why) : why_(std::move(why)) {}
  bool open(const std::string&, std::string& error) override {
    error = why_;
    return false;
  }
  Read read(std::vector<int16_t>&, std::chrono::milliseconds) override { return Read::failed; }

 private:
  std::string why_;
};

}  // namespace

std::unique_ptr<SpeechAudioSource> createSpeechAudioSource() {
  std::string why;
  // The cast must match the module function's real signature; a null entry leads to the fallback
  // below, which reports the failure from open().
  if (auto create =
          reinterpret_cast<SpeechAudioSource* (*)()>(audio::soundServerEntry("vorla_sound_speech_source", &why)))
    return std::unique_ptr<SpeechAudioSource>(create());
  return std::make_unique<UnavailableSpeechAudioSource>(why);
}

}  // namespace platform::speech
