#pragma once

#include <memory>

#include "app/services/cloud/cloud_storage_client.h"
#include "app/services/upload/upload_storage.h"

namespace local {
class KeyValueStore;
}

// The upload queue's storage on the cloud storage client: S3 with Cognito guest credentials.
class CloudUploadStorage : public upload::UploadStorage {
 public:
  explicit CloudUploadStorage(std::shared_ptr<cloud::CloudStorageClient> client);

  // The client for the settings `config`, keeping the guest identity in `store`. Checks the
  // settings only (no network); throws naming what is missing.
  static std::shared_ptr<CloudUploadStorage> fromSettings(const AppConfig& config,
                                                          std::shared_ptr<local::KeyValueStore> store);

  std::shared_ptr<upload::StorageUpload> uploadFile(const std::string& path, const std::string& key,
                                                    Progress onProgress) override;

 private:
  std::shared_ptr<cloud::CloudStorageClient> client_;
};
