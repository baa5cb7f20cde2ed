#pragma once

#include <string>

// The one log of the recording engine, the recorder plug-in and the game web window.
// Writes "[VorlaRecorder][<tag>] <message>\n" to stderr and appends the same line to
// "vorla_recorder.log" in the state folder (platform::stateDir()). Takes no lock and never fails its
// caller: a log file that cannot be opened only loses the file copy of the line.
void RecorderLog(const char* tag, const std::string& message);

// UTF-8 <-> UTF-16 text conversions. Both stop at the first NUL character of the input and
// replace malformed input (invalid UTF-8 bytes, unpaired surrogates) with U+FFFD.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
