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

std::string maskUrl(const std::string& url) {
  const auto q = url.find('?');
  if (q == std::string::npos) return url;
  std::string out = url.substr(0, q + 1);
  std::string rest = url.substr(q + 1);
  size_t start = 0;
  bool first = true;
  while (start <= rest.size()) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    const auto eq = pair.find('=');
    if (eq != std::string::npos && isSecretKey(pair.substr(0, eq))) pair = pair.substr(0, eq + 1) + kMask;
    if (!first) out += '&';
    out += pair;
    first = false;
    start = end + 1;
  }
  return out;
}

}  // namespace log_masking
