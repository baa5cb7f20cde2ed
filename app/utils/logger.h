#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace common_utils {

enum class LogLevel { debug, warning, error };

// The application's console logger. A release build (CMake's Release and MinSizeRel define
// VORLA_RELEASE), and every other optimised build (NDEBUG: RelWithDebInfo), logs at info: debug
// events, which name each request's address and headers, are dropped; warnings and errors are
// written. Only a Debug build, or a run started with VORLA_LOG_DEBUG=1, writes debug events. The filter can be changed at run
// time, which is how tests check both behaviours in one binary.
class Logger {
 public:
  enum class Filter { development, release };
  // Receives every event that passes the filter; the default prints a pretty line to stderr.
  using Sink = std::function<void(LogLevel, const std::string&)>;

  static Filter buildFilter();  // release when VORLA_RELEASE or NDEBUG is defined, else development
  // What a run starts with: development when VORLA_LOG_DEBUG is 1, else the build's filter.
  static Filter startFilter();

  explicit Logger(Filter filter = startFilter());

  void d(const std::string& message) { log(LogLevel::debug, message); }
  void w(const std::string& message) { log(LogLevel::warning, message); }
  void e(const std::string& message) { log(LogLevel::error, message); }
  void log(LogLevel level, const std::string& message);

  // Whether an event of this level would be written; lets callers skip building costly texts.
  bool isEnabled(LogLevel level) const;

  void setFilter(Filter filter);
  Filter filter() const;

  // Whether bodies of requests and answers may be written (masked, and clipped to
  // kMaxBodyChars): they hold the tester's personal data, so only when VORLA_LOG_BODIES is set
  // to 1 at start, or when turned on here, and only where debug events are written.
  bool logsBodies() const;
  void setLogBodies(bool on);
  static constexpr size_t kMaxBodyChars = 2000;
  // Replaces the output; an empty sink restores the console printer. Returns the previous one.
  Sink setSink(Sink sink);

  static std::string levelName(LogLevel level);  // "DEBUG", "WARNING", "ERROR"
  // Control characters written visibly ("\n" as backslash-n, others as "\x1b"): one event is
  // always one line.
  static std::string escapeControls(const std::string& text);

 private:
  mutable std::mutex mutex_;
  Filter filter_;
  bool bodies_;
  Sink sink_;
};

// The one logger of the application, created at first use.
Logger& logger();

}  // namespace common_utils
