/*
 * Filters log events by level and writes each as one escaped line to a replaceable sink or,
 * without one, to stderr. The filter, the body switch and the sink are shared between threads and
 * read or changed under one mutex after construction. The output itself runs outside that lock.
 */
#include "app/utils/logger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/text/log_text.h"

namespace common_utils {

namespace {

// Seconds and milliseconds come from the same clock reading, so they belong together. localtime_r
// fills a local struct, as localtime would share one between threads.
void printToConsole(LogLevel level, const std::string& message) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const char* mark = level == LogLevel::debug ? "🐛" : level == LogLevel::warning ? "⚠️" : "⛔";
  std::fprintf(stderr, "%02d:%02d:%02d.%03lld %s %s %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(ms),
               mark, Logger::levelName(level).c_str(), message.c_str());
}

}  // namespace

Logger::Filter Logger::buildFilter() {
#if defined(VORLA_RELEASE) || defined(NDEBUG)
  return Filter::release;
#else
  return Filter::development;
#endif
}

// The variable can only widen the output: "0" does not turn a development build into a release
// one.
Logger::Filter Logger::startFilter() {
  const char* debug = std::getenv("VORLA_LOG_DEBUG");
  return debug && std::string(debug) == "1" ? Filter::development : buildFilter();
}

Logger::Logger(Filter filter) : filter_(filter) {
  const char* bodies = std::getenv("VORLA_LOG_BODIES");
  bodies_ = bodies && std::string(bodies) == "1";
}

// Both conditions must hold, so setLogBodies(true) shows nothing while the filter is release.
bool Logger::logsBodies() const {
  std::lock_guard lock(mutex_);
  return bodies_ && filter_ == Filter::development;
}

void Logger::setLogBodies(bool on) {
  std::lock_guard lock(mutex_);
  bodies_ = on;
}

std::string Logger::escapeControls(const std::string& text) { return platform::escapeLogText(text); }

void Logger::log(LogLevel level, const std::string& message) {
  // The sink is copied under the lock and called after it is released. A sink that logs or calls
  // setSink would otherwise deadlock on the non-recursive mutex.
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    if (filter_ == Filter::release && level == LogLevel::debug) return;
    sink = sink_;
  }
  // Logged values come from outside (links, answers of the service): a line break in one must
  // not be able to make what reads like a line of its own.
  const std::string line = escapeControls(message);
  if (sink)
    sink(level, line);
  else
    printToConsole(level, line);
}

bool Logger::isEnabled(LogLevel level) const {
  std::lock_guard lock(mutex_);
  // Must stay the exact opposite of the early return in log.
  return filter_ == Filter::development || level != LogLevel::debug;
}

void Logger::setFilter(Filter filter) {
  std::lock_guard lock(mutex_);
  filter_ = filter;
}

Logger::Filter Logger::filter() const {
  std::lock_guard lock(mutex_);
  return filter_;
}

Logger::Sink Logger::setSink(Sink sink) {
  std::lock_guard lock(mutex_);
  // After the swap the parameter holds the previous sink, which the caller can put back later.
  std::swap(sink, sink_);
  return sink;
}

std::string Logger::levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
  }
  return "?";
}

Logger& logger() {
  // Initialised once even when threads race; the environment variables are read then, so later
  // changes to them have no effect.
  static Logger instance;
  return instance;
}

}  // namespace common_utils
