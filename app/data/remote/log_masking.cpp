#include "app/data/remote/log_masking.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/utils/json_read.h"

namespace log_masking {

bool isSecretKey(const std::string& key) { return json_read::isSecretKey(key); }

std::string maskBody(const nlohmann::ordered_json& body) { return json_read::bodyForLog(body); }

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text as a receiver reads it once: "%63ode" and "c%6Fde" are "code", "+" is a space.
std::string decodeOnce(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Decoded as often as a chain of readers might decode it ("%2563ode" is "code" after two).
std::string decodeFully(std::string text) {
  for (int round = 0; round < 4; ++round) {
    std::string next = decodeOnce(text);
    if (next == text) break;
    text = std::move(next);
  }
  return text;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '[' || c == ']';
}

// Whether the decoded text assigns a secret anywhere: "x&code=1", "x;code=1", "code=1" or
// "a,auth_code=1" all do, whatever separator stands before the name.
bool assignsSecret(const std::string& decoded) {
  for (size_t eq = decoded.find('='); eq != std::string::npos; eq = decoded.find('=', eq + 1)) {
    size_t begin = eq;
    while (begin > 0 && isNameChar(decoded[begin - 1])) --begin;
    if (begin < eq && isSecretKey(decoded.substr(begin, eq - begin))) return true;
  }
  return false;
}

// "name=value&..." (or ";" between pairs, as some readers split) with the value of every secret
// name masked, and every pair whose value or name hides a secret assignment behind an encoded
// separator or "=" masked as well.
std::string maskPairs(const std::string& pairs) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = pairs.find_first_of("&;", start);
    if (end == std::string::npos) end = pairs.size();
    std::string pair = pairs.substr(start, end - start);
    const auto eq = pair.find('=');
    if (eq == std::string::npos) {
      if (assignsSecret(decodeFully(pair))) pair = kMask;
    } else if (isSecretKey(decodeFully(pair.substr(0, eq))) || assignsSecret(decodeFully(pair.substr(eq + 1))) ||
               assignsSecret(decodeFully(pair.substr(0, eq)))) {
      pair = pair.substr(0, eq + 1) + kMask;
    }
    out += pair;
    if (end == pairs.size()) break;
    out += pairs[end];
    start = end + 1;
  }
  return out;
}

// Where an address's parts begin: "scheme://authority/path" or "scheme:path" up to the query.
struct Head {
  std::string scheme;     // with its ":" and any "//"
  std::string authority;  // user-info, host and port
  std::string path;
};

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Head splitHead(const std::string& head) {
  Head h;
  size_t colon = head.find(':');
  const bool scheme = colon != std::string::npos && colon > 0 &&
                      std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar);
  size_t at = 0;
  if (scheme) {
    at = colon + 1;
    if (head.compare(at, 2, "//") == 0) {
      at += 2;
      // Some readers take "\" for "/": the authority ends at either.
      size_t end = head.find_first_of("/\\", at);
      if (end == std::string::npos) end = head.size();
      h.authority = head.substr(at, end - at);
      h.scheme = head.substr(0, at);
      h.path = head.substr(end);
      return h;
    }
    h.scheme = head.substr(0, at);
  }
  h.path = head.substr(at);
  return h;
}

// "user:password@host": whatever stands before the host is a credential.
std::string maskAuthority(const std::string& authority) {
  const size_t at = authority.rfind('@');
  return maskPairs(at == std::string::npos ? authority : std::string(kMask) + authority.substr(at));
}

// A path's segments, each with the separator that ends it ('\0' for the last). Some readers
// take "\" for "/": a segment ends at either.
std::vector<std::pair<std::string, char>> splitPath(const std::string& path) {
  std::vector<std::pair<std::string, char>> out;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) {
      out.emplace_back(path.substr(start), '\0');
      return out;
    }
    out.emplace_back(path.substr(start, end - start), path[end]);
    start = end + 1;
  }
}

// Every segment with its secret assignments masked: "callback;code=1" and "code=1" give
// "callback;code=***" and "code=***", as a query would. Non-empty segments from the
// `maskFrom`th on (counted from 0) are masked whole.
std::string maskPath(const std::string& path, size_t maskFrom) {
  std::string out;
  size_t index = 0;
  for (const auto& [segment, separator] : splitPath(path)) {
    if (!segment.empty()) out += index++ >= maskFrom ? std::string(kMask) : maskPairs(segment);
    if (separator) out += separator;
  }
  return out;
}

// The address before its query and fragment, masked; a link's invite code as well.
std::string maskHead(const std::string& head, bool inviteInPath) {
  const Head h = splitHead(head);
  size_t maskFrom = std::string::npos;
  if (inviteInPath) {
    // Every link but the sign-in redirect and the query-form invites carries its invite code
    // in its path: readers take the last non-empty segment ("…/get-the-app/s/<code>/") or, under
    // "get-the-app", the third ("/get-the-app/s/<code>/more"). Both, and all that follows, are
    // masked.
    std::vector<std::string> segments;
    for (const auto& [segment, separator] : splitPath(h.path))
      if (!segment.empty()) segments.push_back(decodeFully(segment));
    const std::string decoded = decodeFully(h.path);
    if (!segments.empty() && decoded != "/callback" && decoded != "/open-pc-app") {
      maskFrom = segments.size() - 1;
      if (segments[0] == "get-the-app") maskFrom = std::min<size_t>(maskFrom, 2);
    }
  }
  return h.scheme + maskAuthority(h.authority) + maskPath(h.path, maskFrom);
}

std::string maskAddress(const std::string& url, bool inviteInPath) {
  // The fragment ("#code=...") carries parameters as well as the query does.
  const auto hash = url.find('#');
  const std::string beforeFragment = url.substr(0, hash);
  const auto q = beforeFragment.find('?');
  std::string out = maskHead(beforeFragment.substr(0, q), inviteInPath);
  if (q != std::string::npos) out += "?" + maskPairs(beforeFragment.substr(q + 1));
  if (hash != std::string::npos) out += "#" + maskPairs(url.substr(hash + 1));
  return out;
}

}  // namespace

std::string maskUrl(const std::string& url) { return maskAddress(url, false); }

std::string linkForLog(const std::string& link) {
  if (QUrl(QString::fromStdString(link), QUrl::StrictMode).isValid()) return maskAddress(link, true);
  const auto cut = link.find_first_of("?#");
  if (cut == std::string::npos) return maskHead(link, true);
  return maskHead(link.substr(0, cut), true) + "?…";
}

}  // namespace log_masking
