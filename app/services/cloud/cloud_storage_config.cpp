/*
 * Turns the application's settings into the addresses used for chunk uploads and guest
 * credentials. Settings are copied once, checked on request, and the address templates are filled
 * anew at every call, so the structure itself keeps the templates with their placeholders.
 */
#include "app/services/cloud/cloud_storage_config.h"

#include "app/config/app_config.h"

namespace cloud {

namespace {

std::string fill(std::string text, const std::string& name, const std::string& value) {
  const std::string placeholder = "{" + name + "}";
  // The search goes on behind the inserted value, so a value that contains its own placeholder is
  // not expanded again and the loop ends.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace

CloudStorageConfig CloudStorageConfig::fromAppConfig(const AppConfig& config) {
  CloudStorageConfig c;
  c.region = config.cloudRegion;
  c.identityPoolId = config.cloudIdentityPoolId;
  c.bucket = config.chunkBucket;
  // An empty endpoint setting leaves the default template of the header in place.
  if (!config.chunkStorageEndpoint.empty()) c.storageEndpoint = config.chunkStorageEndpoint;
  if (!config.cloudIdentityEndpoint.empty()) c.identityEndpoint = config.cloudIdentityEndpoint;
  return c;
}

std::string CloudStorageConfig::problem() const {
  if (region.empty()) return "the setting cloudRegion is empty";
  if (identityPoolId.empty()) return "the setting cloudIdentityPoolId is empty";
  if (bucket.empty()) return "the setting chunkBucket is empty";
  // Only the prefix is checked, in lower case and on the unfilled template.
  for (const auto* url : {&storageEndpoint, &identityEndpoint})
    if (url->rfind("https://", 0) != 0 && url->rfind("http://", 0) != 0)
      return "a cloud endpoint setting is not an http(s) address";
  return "";
}

std::string CloudStorageConfig::objectUrl(const std::string& key) const {
  std::string base = fill(fill(storageEndpoint, "bucket", bucket), "region", region);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + percentEncode(key, true);
}

std::string CloudStorageConfig::identityUrl() const { return fill(identityEndpoint, "region", region); }

std::string percentEncode(const std::string& text, bool keepSlash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The byte must be unsigned: 0xC3 indexes the table with 12 and 3 for "%C3", while a negative
  // char would index outside it.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace cloud
