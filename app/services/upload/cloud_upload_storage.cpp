/*
 * Adapts the cloud storage client to the interface of the upload queue. fromSettings() builds the
 * chain from the settings: an HTTP client for the credentials provider, the provider for the
 * storage client, and that client for this class. uploadFile() starts an upload on the client and
 * wraps it in an operation that translates its errors.
 */
#include "app/services/upload/cloud_upload_storage.h"

#include <stdexcept>

#include "app/config/constants.h"
#include "app/data/local/key_value_store.h"
#include "app/data/remote/http_client.h"
#include "platform/protect/data_protector.h"

namespace {

class CloudUploadOperation : public upload::StorageUpload {
 public:
  explicit CloudUploadOperation(std::shared_ptr<cloud::CloudUpload> upload) : upload_(std::move(upload)) {}

  QCoro::Task<> result() override {
    // The local copy lives in the coroutine's frame, so the upload survives even if this operation
    // is destroyed while the call is suspended; cancel() does the same.
    auto upload = upload_;
    // The client's error classes become the queue's two kinds; anything else passes as it is.
    std::optional<upload::StorageError> mapped;
    try {
      co_await upload->result();
    } catch (const cloud::CloudStorageException& e) {
      mapped.emplace(upload::StorageError::Kind::storage, e.what());
    } catch (const cloud::CloudSocketException& e) {
      mapped.emplace(upload::StorageError::Kind::socket, e.what());
    }
    // Thrown once the handlers above are left, so the queue sees a StorageError with the client's
    // message and only the class has changed.
    if (mapped) throw *mapped;
  }
  QCoro::Task<> cancel() override {
    auto upload = upload_;
    co_await upload->cancel();
  }

 private:
  std::shared_ptr<cloud::CloudUpload> upload_;
};

}  // namespace

CloudUploadStorage::CloudUploadStorage(std::shared_ptr<cloud::CloudStorageClient> client)
    : client_(std::move(client)) {}

std::shared_ptr<CloudUploadStorage> CloudUploadStorage::fromSettings(const AppConfig& settings,
                                                                     std::shared_ptr<local::KeyValueStore> store) {
  cloud::CloudStorageConfig config = cloud::CloudStorageConfig::fromAppConfig(settings);
  // Checked before anything is built, so incomplete settings fail here with their own text and not
  // at the first upload.
  if (const std::string problem = config.problem(); !problem.empty()) throw std::runtime_error(problem);
  cloud::CognitoCredentialsProvider::Options credentials;
  credentials.config = config;
  credentials.store = std::move(store);
  credentials.protector = std::make_shared<protect::DataProtector>(protect::DataProtector::forCurrentUser());
  HttpClient::Options http;
  // These limits go to the HTTP client of the credentials provider; the storage client's options
  // below receive only the configuration and the credentials.
  http.connectTimeout = std::chrono::seconds(30);
  http.receiveTimeout = std::chrono::seconds(30);
  credentials.http = HttpClient::create(http);
  cloud::CloudStorageClient::Options options;
  options.config = config;
  options.credentials = std::make_shared<cloud::CognitoCredentialsProvider>(credentials);
  return std::make_shared<CloudUploadStorage>(std::make_shared<cloud::CloudStorageClient>(options));
}

std::shared_ptr<upload::StorageUpload> CloudUploadStorage::uploadFile(const std::string& path, const std::string& key,
                                                                      Progress onProgress) {
  // The operation shares ownership of the client's upload, so the caller only needs to keep the
  // returned object.
  return std::make_shared<CloudUploadOperation>(client_->uploadFile(path, key, std::move(onProgress)));
}
