// The sound server module (data/libvorla_sound.so): the PulseAudio client and the codec
// libraries it links load when a microphone list, a capture, the headset state or the speech
// test first needs the server, not with the application. It wires the audio and the speech
// folders together, so it stands above both. Everything in here but the entry points is
// hidden, so the module's own calls never reach the forwarders of the same names in the
// program that loaded it.

#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/capture_stream.h"
#include "platform/audio/endpoints.h"
#include "platform/audio/headset_events.h"
#include "platform/speech/speech_audio_source.h"

#define VORLA_SOUND_ENTRY extern "C" __attribute__((visibility("default")))

VORLA_SOUND_ENTRY platform::audio::Result vorla_sound_list_sources(std::vector<platform::audio::EndpointRecord>& out) {
  return platform::audio::listSources(out);
}

VORLA_SOUND_ENTRY void vorla_sound_default_sink(std::optional<platform::audio::EndpointRecord>& out) {
  out = platform::audio::defaultSink();
}

VORLA_SOUND_ENTRY platform::audio::CaptureStream* vorla_sound_capture_stream() {
  return platform::audio::createCaptureStream().release();
}

VORLA_SOUND_ENTRY platform::audio::HeadsetEvents* vorla_sound_headset_events() {
  return platform::audio::createPulseHeadsetEvents().release();
}

VORLA_SOUND_ENTRY platform::speech::SpeechAudioSource* vorla_sound_speech_source() {
  return platform::speech::createSpeechAudioSource().release();
}
