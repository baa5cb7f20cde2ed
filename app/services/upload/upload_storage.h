#pragma once

// What the upload queue needs from cloud object storage: put a local file under an object key
// with progress, wait for the result, cancel. The queue is written against this so it can be
// driven step by step in tests; the cloud client is plugged in behind it.

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace upload {

// A failure the storage layer classified. Anything else thrown by an upload counts as "other".
class StorageError : public std::runtime_error {
 public:
  enum class Kind {
    storage,  // the storage service refused or failed the request (status, access, not found, ...)
    socket,   // the connection failed (connect, resolve, send, receive)
  };
  StorageError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// One running upload.
class StorageUpload {
 public:
  virtual ~StorageUpload() = default;
  // Completes when the object is stored; throws the upload's failure.
  virtual QCoro::Task<> result() = 0;
  // Stops the transfer; completes once it has stopped.
  virtual QCoro::Task<> cancel() = 0;
};

class UploadStorage {
 public:
  // (transferred bytes, total bytes), reported on the GUI thread.
  using Progress = std::function<void(int64_t, int64_t)>;
  virtual ~UploadStorage() = default;
  // Starts putting the file at `path` under exactly `key`.
  virtual std::shared_ptr<StorageUpload> uploadFile(const std::string& path, const std::string& key,
                                                    Progress onProgress) = 0;
};

}  // namespace upload
