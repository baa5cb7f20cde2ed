#pragma once

#include <cstddef>
#include <string>

// The one log of the recording engine, the recorder plug-in and the game web window.
// Writes "[VorlaRecorder][<tag>] <message>\n" to stderr and appends the same line to
// "vorla_recorder.log" in the state folder (platform::stateDir()). Takes no lock and never
// fails its caller: a log file that cannot be opened only loses the file copy of the line. The
// file is bounded: once it holds 5 MB it is renamed to "vorla_recorder.log.1" (replacing the
// one before) and a new file begins.
void RecorderLog(const char* tag, const std::string& message);

constexpr size_t kRecorderLogLimitBytes = 5 * 1000 * 1000;
constexpr const char* kRecorderLogPreviousSuffix = ".1";

// UTF-8 <-> UTF-16 text conversions. Both stop at the first NUL character of the input and
// replace malformed input (invalid UTF-8 bytes, unpaired surrogates) with U+FFFD.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
