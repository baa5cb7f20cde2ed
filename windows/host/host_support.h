#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small pure pieces of the process entry, kept apart so they can be checked on their own.
namespace host {

// Longest argument handed to the application, in UTF-16 code units (the limit the
// application's other platforms have); longer arguments are cut there.
inline constexpr size_t kMaxArgumentUnits = 32767;

// One command-line argument as the application receives it: the bytes must be well-formed
// UTF-8 (no overlong forms, surrogates or values past U+10FFFF), else the argument arrives
// empty rather than half converted. A cut that would split a character pair also empties it.
inline std::string ArgumentToUtf8(std::string_view raw) {
  std::string out;
  size_t units = 0;
  size_t i = 0;
  while (i < raw.size()) {
    const auto lead = static_cast<unsigned char>(raw[i]);
    size_t length;
    uint32_t cp;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return {};
    }
    if (i + length > raw.size()) return {};
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(raw[i + k]);
      if ((next & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    const size_t charUnits = cp >= 0x10000 ? 2 : 1;
    if (units + charUnits > kMaxArgumentUnits) {
      if (units < kMaxArgumentUnits) return {};  // the cut would leave half a pair
      break;
    }
    units += charUnits;
    out.append(raw.substr(i, length));
    i += length;
  }
  return out;
}

// The arguments after the program name.
inline std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(ArgumentToUtf8(argv[i] ? argv[i] : ""));
  return arguments;
}

// Whether the title bar should be dark for the user's "apps use light theme" value: 0 means
// dark, any other value light, and an unreadable value leaves the title bar as it is.
inline std::optional<bool> DarkTitleBarFor(std::optional<uint32_t> appsUseLightTheme) {
  if (!appsUseLightTheme) return std::nullopt;
  return *appsUseLightTheme == 0;
}

}  // namespace host
