#pragma once

// A chunk's duration, asked of up to three sources in turn: the file's media headers, the
// ".meta" sidecar the recorder writes beside it, and the recorder itself. A source that does not
// answer within kLimit counts as no answer.

#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/utils/clock.h"
#include "app/utils/lifetime.h"

namespace upload {

class DurationProbe {
 public:
  // A duration source: the file's duration in ms, 0 when unknown.
  using Source = std::function<QCoro::Task<int64_t>(std::string path)>;
  // Told which reading failed: "ios" (the media headers) or "windows" (the sidecar and the
  // recorder), the names the analytics reports know them by.
  using Failed = std::function<void(const std::string& reading)>;

  static constexpr std::chrono::seconds kLimit{5};

  // A source left empty never answers (0).
  DurationProbe(Clock& clock, Source mediaHeaders, Source recorder);

  // The duration in ms; 0 when no source knows it.
  QCoro::Task<int64_t> durationMs(std::string path, Failed failed);

 private:
  QCoro::Task<int64_t> bounded(const Source& source, std::string path);
  static int64_t sidecarDurationMs(const std::string& path);

  Clock& clock_;
  Source mediaHeaders_;
  Source recorder_;
  Lifetime life_;
};

}  // namespace upload
