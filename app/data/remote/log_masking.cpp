#include "app/data/remote/log_masking.h"

#include <QString>
#include <QUrl>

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

std::string linkForLog(const std::string& link) {
  if (QUrl(QString::fromStdString(link), QUrl::StrictMode).isValid()) return maskUrl(link);
  const auto cut = link.find_first_of("?#");
  return cut == std::string::npos ? link : link.substr(0, cut) + "?…";
}

}  // namespace log_masking
