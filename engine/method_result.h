#pragma once

#include <functional>
#include <string>

#include "engine/encodable_value.h"

namespace engine {

// The answer to one method call. Exactly one of success, error or notImplemented reaches the
// caller: a second answer is a programming error that is logged and dropped, and a result
// destroyed without an answer replies with the error "NO_REPLY" so the caller never waits forever.
class MethodResult {
 public:
  MethodResult() = default;
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;
  virtual ~MethodResult();

  void success(const EncodableValue& value = EncodableValue());
  void error(const std::string& code, const std::string& message = "",
             const EncodableValue& details = EncodableValue());
  void notImplemented();

  bool hasReplied() const { return replied_; }

 protected:
  virtual void handleSuccess(const EncodableValue& value) = 0;
  virtual void handleError(const std::string& code, const std::string& message, const EncodableValue& details) = 0;
  virtual void handleNotImplemented() = 0;
  // The method named in the log line of a misuse.
  virtual std::string describe() const { return "method call"; }

 private:
  bool claim(const char* what);
  bool replied_ = false;
};

// A result whose answers go to three function objects (any of them may be empty).
class MethodResultFunctions : public MethodResult {
 public:
  using SuccessFn = std::function<void(const EncodableValue&)>;
  using ErrorFn = std::function<void(const std::string&, const std::string&, const EncodableValue&)>;
  using NotImplementedFn = std::function<void()>;

  MethodResultFunctions(SuccessFn onSuccess, ErrorFn onError, NotImplementedFn onNotImplemented)
      : onSuccess_(std::move(onSuccess)),
        onError_(std::move(onError)),
        onNotImplemented_(std::move(onNotImplemented)) {}
  ~MethodResultFunctions() override;

 protected:
  void handleSuccess(const EncodableValue& value) override {
    if (onSuccess_) onSuccess_(value);
  }
  void handleError(const std::string& code, const std::string& message, const EncodableValue& details) override {
    if (onError_) onError_(code, message, details);
  }
  void handleNotImplemented() override {
    if (onNotImplemented_) onNotImplemented_();
  }

 private:
  SuccessFn onSuccess_;
  ErrorFn onError_;
  NotImplementedFn onNotImplemented_;
};

}  // namespace engine
