#include "platform/text/log_text.h"

namespace platform {

namespace {

constexpr const char* kHex = "0123456789abcdef";

void appendHex(std::string& out, unsigned value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// The bidirectional controls (the marks LRM, RLM and ALM, the embeddings and overrides
// U+202A..U+202E, the isolates U+2066..U+2069) and the line and paragraph separators that
// editors break a line at.
bool isInvisibleControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The code point of a well-formed two- or three-byte sequence at `i`, with its length; 0 when
// there is none (everything this escapes is in that range).
char32_t sequenceAt(const std::string& s, size_t i, size_t& length) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto continuation = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (b(i) >= 0xC2 && b(i) <= 0xDF && continuation(i + 1)) {
    length = 2;
    return (char32_t(b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (b(i) >= 0xE0 && b(i) <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
    length = 3;
    return (char32_t(b(i) & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  return 0;
}

}  // namespace

std::string escapeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // A backslash doubled: "\n" in a value then never reads like an escaped line break.
      if (byte == '\\')
        out += "\\\\";
      else if (byte >= 0x20 && byte != 0x7f)
        out += text[i];
      else if (byte == '\n')
        out += "\\n";
      else if (byte == '\r')
        out += "\\r";
      else if (byte == '\t')
        out += "\\t";
      else {
        out += "\\x";
        appendHex(out, byte, 2);
      }
      continue;
    }
    size_t length = 1;
    const char32_t cp = sequenceAt(text, i, length);
    if ((cp >= 0x80 && cp <= 0x9F) || isInvisibleControl(cp)) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out.append(text, i, length);
    }
    i += length - 1;
  }
  return out;
}

}  // namespace platform
