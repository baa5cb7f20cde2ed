#pragma once

#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/services/cloud/cloud_storage_config.h"

class HttpClient;
class SharedOutcome;
namespace local {
class KeyValueStore;
}
namespace protect {
class DataProtector;
}

namespace cloud {

// Temporary AWS credentials. Secret: never logged, never shown.
struct AwsCredentials {
  std::string accessKeyId;
  std::string secretKey;
  std::string sessionToken;
  int64_t expiration = 0;  // epoch seconds
};

// Where the storage client gets its credentials from.
class CredentialsSource {
 public:
  virtual ~CredentialsSource() = default;
  // Valid credentials. Throws CloudStorageException for an error answer and
  // CloudSocketException when the source cannot be reached.
  virtual QCoro::Task<AwsCredentials> credentials() = 0;
  // Drops the credentials held (e.g. the storage service called them expired).
  virtual void invalidate() = 0;
};

// Guest credentials from a Cognito identity pool: GetId once (the identity id is kept, sealed, in
// the key-value store for later runs), then GetCredentialsForIdentity whenever the credentials
// held are absent or about to expire. Both calls are unsigned AWS JSON 1.1 requests.
class CognitoCredentialsProvider : public CredentialsSource {
 public:
  struct Options {
    CloudStorageConfig config;
    std::shared_ptr<local::KeyValueStore> store;
    std::shared_ptr<protect::DataProtector> protector;
    std::shared_ptr<HttpClient> http;
    std::function<int64_t()> nowEpochSeconds;  // the system clock when empty
    // Credentials this close to their expiration are renewed before use.
    std::chrono::seconds refreshMargin = std::chrono::minutes(5);
  };

  static constexpr const char* kIdentityKey = "cognito_identity_id";

  explicit CognitoCredentialsProvider(Options options);
  ~CognitoCredentialsProvider() override;

  // Callers at the same time share one fetch.
  QCoro::Task<AwsCredentials> credentials() override;
  void invalidate() override;

 private:
  QCoro::Task<> refresh();
  QCoro::Task<std::string> identityId();
  QCoro::Task<nlohmann::ordered_json> call(const std::string& operation, nlohmann::ordered_json body);
  int64_t now() const;

  Options options_;
  std::optional<AwsCredentials> held_;
  std::shared_ptr<SharedOutcome> refreshing_;
};

}  // namespace cloud
