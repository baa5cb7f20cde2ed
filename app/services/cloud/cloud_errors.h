#pragma once

#include <stdexcept>
#include <string>

namespace cloud {

// A failure the storage service or the storage client itself reported: an error answer from S3
// or Cognito, or a transfer the client stopped. Its text names the operation, the status and the
// service's error code, never credentials.
class CloudStorageException : public std::runtime_error {
 public:
  enum class Kind { service, responseStatus, accessDenied, notFound, cancelled, unknown };
  CloudStorageException(Kind kind, std::string message, int httpStatus = 0, std::string code = "")
      : std::runtime_error(std::move(message)), kind(kind), httpStatus(httpStatus), code(std::move(code)) {}
  Kind kind;
  int httpStatus;    // 0 when there was no answer
  std::string code;  // the service's error code, e.g. "SlowDown", "ExpiredToken"
};

// The connection failed: no route, refused, reset, or broken while sending or receiving.
class CloudSocketException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace cloud
