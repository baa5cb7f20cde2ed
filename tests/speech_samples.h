#pragma once

// The speech test's recorded samples (tests/fixtures/speech) and made-up sounds, as 16 kHz mono
// samples.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr const char* kTestPhrase = "This helps test microphone clarity and audio quality";
inline constexpr int kSpeechRate = 16000;

inline std::string speechFixture(const std::string& name) {
  return std::string(VORLA_SOURCE_DIR) + "/tests/fixtures/speech/" + name;
}

// The samples of a 16-bit mono WAV file (empty when it cannot be read).
inline std::vector<int16_t> readWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const size_t end = std::min(bytes.size(), at + 8 + size);
      std::vector<int16_t> samples((end - at - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

inline std::vector<int16_t> tone(double seconds, double hertz = 440, double amplitude = 8000) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * kSpeechRate));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hertz * double(i) / kSpeechRate));
  return out;
}

// Quiet white noise (a room; digital silence is not what a microphone delivers).
inline std::vector<int16_t> noise(double seconds, double amplitude, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> d(-amplitude, amplitude);
  std::vector<int16_t> out(static_cast<size_t>(seconds * kSpeechRate));
  for (auto& s : out) s = static_cast<int16_t>(d(random));
  return out;
}

// `a` with `b` added on top (as long as `a`).
inline std::vector<int16_t> mix(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    a[i] = static_cast<int16_t>(std::clamp(int(a[i]) + int(b[i]), -32768, 32767));
  return a;
}

}  // namespace testing_support
