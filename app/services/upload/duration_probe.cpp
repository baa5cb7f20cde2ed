/*
 * Finds a chunk's duration by asking one source after another until one gives a positive number of
 * milliseconds. durationMs tries the media headers, then the sidecar file, then the recorder. The
 * two callable sources go through bounded, where runSource and a clock timer race to settle one
 * OneShot, so a source that hangs holds the caller up for no longer than kLimit. A standard
 * exception from a source is logged and counts as no answer.
 */
#include "app/services/upload/duration_probe.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app/services/upload/one_shot.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"

namespace upload {

namespace {

// Runs `source` to its end and settles `done` with what it says, unless `done` was settled
// first (the time limit): then its answer is dropped.
QCoro::Task<> runSource(DurationProbe::Source source, std::string path, OneShot done, std::shared_ptr<int64_t> value,
                        std::shared_ptr<std::exception_ptr> error) {
  try {
    auto reading = source(path);
    const int64_t v = co_await std::move(reading);
    if (!done.isCompleted()) *value = v;
  } catch (...) {
    if (!done.isCompleted()) *error = std::current_exception();
  }
  done.complete();
}

}  // namespace

DurationProbe::DurationProbe(Clock& clock, Source mediaHeaders, Source recorder)
    : clock_(clock), mediaHeaders_(std::move(mediaHeaders)), recorder_(std::move(recorder)) {}

QCoro::Task<int64_t> DurationProbe::bounded(const Source& source, std::string path) {
  if (!source) co_return 0;
  OneShot done;
  // Shared rather than local: after the limit bounded has returned, while runSource may still be
  // suspended and holding both.
  auto value = std::make_shared<int64_t>(0);
  auto error = std::make_shared<std::exception_ptr>();
  runSource(source, std::move(path), done, value, error);
  auto limit = clock_.singleShot(kLimit, [done] { done.complete(); });
  co_await done;
  if (*error) std::rethrow_exception(*error);
  co_return *value;
}

// The "durationMs" of the chunk's ".meta" sidecar; 0 when there is none. Throws when the
// sidecar cannot be read.
int64_t DurationProbe::sidecarDurationMs(const std::string& path) {
  const std::string sidecar = path + ".meta";
  if (!QFileInfo::exists(QString::fromStdString(sidecar))) return 0;
  QFile f(QString::fromStdString(sidecar));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open " + sidecar);
  const nlohmann::ordered_json meta = json_read::parse(f.readAll().toStdString());
  if (!meta.is_object()) throw std::runtime_error("sidecar is not a JSON object");
  auto it = meta.find("durationMs");
  // Only a positive JSON integer counts: 4200 gives 4200, while "4200", 4200.5 or -1 give 0 and
  // send durationMs on to the recorder.
  if (it != meta.end() && it->is_number_integer() && it->get<int64_t>() > 0) return it->get<int64_t>();
  return 0;
}

QCoro::Task<int64_t> DurationProbe::durationMs(std::string path, Failed failed) {
  auto& log = common_utils::logger();
  auto life = life_.watch();
  int64_t ms = 0;
  try {
    auto probe = bounded(mediaHeaders_, path);
    ms = co_await std::move(probe);
  } catch (const std::exception& e) {
    log.w("Error in fetching duration : " + std::string(e.what()));
    ms = 0;
  }
  // Returns before failed is called, because the callback may reach into an owner that has ended
  // as well.
  if (life.ended()) co_return 0;
  if (ms > 0) co_return ms;
  failed("ios");
  ms = 0;
  try {
    ms = sidecarDurationMs(path);
    if (ms <= 0) {
      auto probe = bounded(recorder_, path);
      // A negative answer becomes 0, so callers only have to tell zero from positive.
      ms = std::max<int64_t>(0, co_await std::move(probe));
    }
  } catch (const std::exception& e) {
    log.w("Windows duration fallback failed: " + std::string(e.what()));
    ms = 0;
  }
  if (life.ended()) co_return 0;
  if (ms <= 0) failed("windows");
  co_return ms;
}

}  // namespace upload
