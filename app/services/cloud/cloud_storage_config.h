#pragma once

#include <string>

struct AppConfig;

namespace cloud {

// Where recorded chunks go and where the guest credentials come from, taken from the settings.
struct CloudStorageConfig {
  std::string region;
  std::string identityPoolId;
  std::string bucket;
  // Address templates with "{bucket}" / "{region}" placeholders.
  std::string storageEndpoint = "https://{bucket}.s3-accelerate.amazonaws.com";
  std::string identityEndpoint = "https://cognito-identity.{region}.amazonaws.com/";

  static CloudStorageConfig fromAppConfig(const AppConfig& config);

  // What is missing for uploads to work ("" when complete). Names settings, never values.
  std::string problem() const;

  // The object's address: the endpoint, "/" and the key percent-encoded byte by byte except
  // unreserved characters and "/". The key itself is the object name, with no prefix.
  std::string objectUrl(const std::string& key) const;
  std::string identityUrl() const;
};

// RFC 3986 percent-encoding of UTF-8 bytes (upper-case hex), keeping A-Z a-z 0-9 - . _ ~ and,
// when asked, "/".
std::string percentEncode(const std::string& text, bool keepSlash);

}  // namespace cloud
