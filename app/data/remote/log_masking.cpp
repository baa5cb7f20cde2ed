#include "app/data/remote/log_masking.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/utils/json_read.h"

namespace log_masking {

bool isSecretKey(const std::string& key) {
  std::string k = key;
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::array<const char*, 5> words = {"token", "code", "secret", "password", "key"};
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return k.find(w) != std::string::npos; });
}

nlohmann::ordered_json maskJson(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = isSecretKey(it.key()) && !it.value().is_null() ? nlohmann::ordered_json(kMask)
                                                                    : maskJson(it.value());
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : value) out.push_back(maskJson(e));
    return out;
  }
  return value;
}

std::string maskBody(const nlohmann::ordered_json& body) {
  if (body.is_string()) return maskBodyText(body.get<std::string>());
  return json_read::dumpForLog(maskJson(body));
}

std::string maskBodyText(const std::string& text) {
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return text;
  return json_read::dumpForLog(maskJson(parsed));
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query name as the receiver reads it: "%63ode" and "c%6Fde" are "code", "+" is a space.
std::string decodeName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && hexValue(name[i + 1]) >= 0 && hexValue(name[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(name[i + 1]) * 16 + hexValue(name[i + 2]));
      i += 2;
    } else {
      out += name[i] == '+' ? ' ' : name[i];
    }
  }
  return out;
}

// "name=value&..." with the value of every secret name masked.
std::string maskPairs(const std::string& pairs) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = pairs.find('&', start);
    if (end == std::string::npos) end = pairs.size();
    std::string pair = pairs.substr(start, end - start);
    const auto eq = pair.find('=');
    if (eq != std::string::npos && isSecretKey(decodeName(pair.substr(0, eq)))) pair = pair.substr(0, eq + 1) + kMask;
    out += pair;
    if (end == pairs.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string maskUrl(const std::string& url) {
  // The fragment ("#code=...") carries parameters as well as the query does.
  const auto hash = url.find('#');
  const std::string beforeFragment = url.substr(0, hash);
  const auto q = beforeFragment.find('?');
  std::string out = q == std::string::npos ? beforeFragment
                                           : beforeFragment.substr(0, q + 1) + maskPairs(beforeFragment.substr(q + 1));
  if (hash != std::string::npos) out += "#" + maskPairs(url.substr(hash + 1));
  return out;
}

}  // namespace log_masking
