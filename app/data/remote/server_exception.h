#pragma once

// The failure vocabulary of the data layer: transport failures mapped to user-readable
// messages (ServerException), the end of a session that cannot be renewed
// (RefreshTokenExpiredException), exceptions that carry a message, and the request status of
// state holders (Result).

#include <exception>
#include <stdexcept>
#include <string>

enum class ServerExceptionType {
  badRequest,
  conflict,
  formatException,
  internalServerError,
  notFound,
  notImplemented,
  recieveTimeout,
  requestCancelled,
  sendTimeout,
  serviceUnavailable,
  unableToProcess,
  unauthorisedRequest,
  unexpectedError,
};

std::string serverExceptionTypeName(ServerExceptionType type);

class ServerException : public std::exception {
 public:
  ServerException(ServerExceptionType type, std::string message, int statusCode = 500);
  // The mapping from a caught failure (a transport error by its kind and status, anything else
  // "Unexpected error").
  static ServerException fromError(std::exception_ptr error);

  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  int statusCode() const { return statusCode_; }
  ServerExceptionType type() const { return type_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // Equal on name, status code and type; the message takes no part.
  bool operator==(const ServerException& other) const {
    return name_ == other.name_ && statusCode_ == other.statusCode_ && type_ == other.type_;
  }

 private:
  std::string name_;
  std::string message_;
  int statusCode_;
  ServerExceptionType type_;
};

// The stored session cannot be renewed; the tester is signed out.
class RefreshTokenExpiredException : public std::exception {
 public:
  const char* what() const noexcept override { return "RefreshTokenExpiredException"; }
};

// An exception raised with a message; its text form is "Exception: " + message.
class AppException : public std::runtime_error {
 public:
  explicit AppException(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// A request of a client that works for one tester, not sent: that tester is no longer the one
// signed in.
class SessionChangedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The response body had another JSON kind than the operation returns.
class ResponseTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text form of a caught failure: "Exception: " + message for AppException, the message of a
// ServerException, the description of a transport error, what() of anything else.
std::string errorText(std::exception_ptr error);

// The status of a state holder's request. Never stored or sent.
enum class Result { none, loading, success, error };
