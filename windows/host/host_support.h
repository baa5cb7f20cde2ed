#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small pure pieces of the process entry, kept apart so they can be checked on their own.
namespace host {

// Longest argument handed to the application, in UTF-16 code units (the limit the
// application's other platforms have).
inline constexpr size_t kMaxArgumentUnits = 32767;

// One command-line argument as the application receives it: the bytes must be well-formed
// UTF-8 (no overlong forms, surrogates or values past U+10FFFF) and at most kMaxArgumentUnits
// long. Anything else is refused whole, never cut or half converted (a cut sign-in link would
// silently lose its code): nullopt, with `why` saying what was wrong.
inline std::optional<std::string> ArgumentToUtf8(std::string_view raw, std::string* why = nullptr) {
  auto refuse = [why](const char* reason) -> std::optional<std::string> {
    if (why) *why = reason;
    return std::nullopt;
  };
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
      return refuse("it is not UTF-8");
    }
    if (i + length > raw.size()) return refuse("it is not UTF-8");
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(raw[i + k]);
      if ((next & 0xC0) != 0x80) return refuse("it is not UTF-8");
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return refuse("it is not UTF-8");
    units += cp >= 0x10000 ? 2 : 1;
    if (units > kMaxArgumentUnits) return refuse("it is longer than 32767 characters");
    out.append(raw.substr(i, length));
    i += length;
  }
  return out;
}

// The arguments after the program name that the application can take; each refused one is
// described in `refused` (by position and reason, never by its text, which may hold a code).
inline std::vector<std::string> CommandLineArguments(int argc, char** argv,
                                                     std::vector<std::string>* refused = nullptr) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string why;
    if (auto argument = ArgumentToUtf8(argv[i] ? argv[i] : "", &why)) {
      arguments.push_back(std::move(*argument));
    } else if (refused) {
      refused->push_back("argument " + std::to_string(i) + " was refused: " + why);
    }
  }
  return arguments;
}

// Whether the title bar should be dark for the user's "apps use light theme" value: 0 means
// dark, any other value light, and an unreadable value leaves the title bar as it is.
inline std::optional<bool> DarkTitleBarFor(std::optional<uint32_t> appsUseLightTheme) {
  if (!appsUseLightTheme) return std::nullopt;
  return *appsUseLightTheme == 0;
}

}  // namespace host
