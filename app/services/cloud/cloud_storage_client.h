#pragma once

#include <QCoroTask>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_storage_config.h"
#include "app/services/cloud/cognito_credentials_provider.h"

class SharedOutcome;

namespace cloud {

// Bytes sent so far and the file's size.
using UploadProgress = std::function<void(int64_t transferred, int64_t total)>;

// One running upload. Its result completes when the object is stored and fails with
// CloudStorageException, CloudSocketException or another exception otherwise.
class CloudUpload {
 public:
  ~CloudUpload();
  QCoro::Task<> result();
  // Stops the transfer; the result then fails with a cancelled CloudStorageException. The task
  // completes once the transfer has actually stopped: the connection is aborted, and what was
  // handed to the system but not yet sent is dropped with it.
  QCoro::Task<> cancel();
  bool isFinished() const;

 private:
  friend class CloudStorageClient;
  CloudUpload();
  std::shared_ptr<SharedOutcome> done_;
  std::shared_ptr<std::atomic<bool>> cancelRequested_;
};

// S3 PutObject of local files with guest credentials. The body is streamed from the file by libcurl
// on a worker thread (memory use does not grow with the file); requests are signed with libcurl's
// SigV4 signer, which signs pre-encoded object paths exactly as S3 expects. Every callback comes
// back on the GUI thread.
class CloudStorageClient {
 public:
  struct Options {
    CloudStorageConfig config;
    std::shared_ptr<CredentialsSource> credentials;
    // Progress reports are passed on at most this often (the last one always).
    std::chrono::milliseconds progressInterval{250};
    std::chrono::milliseconds connectTimeout{30000};
    // Extra request headers of every object this client writes ("x-amz-acl: public-read").
    std::vector<std::string> objectHeaders;
  };

  explicit CloudStorageClient(Options options);
  // Cancels every running transfer and waits for the workers to end.
  ~CloudStorageClient();

  const CloudStorageConfig& config() const { return options_.config; }

  // Uploads the file at `path` as the object `key` (exactly that name, no metadata). Credentials
  // that S3 calls expired are renewed once and the upload is started again.
  std::shared_ptr<CloudUpload> uploadFile(std::string path, std::string key, UploadProgress onProgress = {});

 private:
  struct Transfer;
  QCoro::Task<> run(std::shared_ptr<CloudUpload> upload, std::string path, std::string key, UploadProgress onProgress);
  QCoro::Task<> transfer(const AwsCredentials& creds, const std::string& path, const std::string& key,
                         const UploadProgress& onProgress, std::shared_ptr<std::atomic<bool>> cancel);
  void reapWorkers();

  Options options_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::mutex workersMutex_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> workers_;  // thread, finished
  std::vector<std::weak_ptr<std::atomic<bool>>> cancelFlags_;
};

}  // namespace cloud
