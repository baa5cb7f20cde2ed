#pragma once

#include <QCoroTask>
#include <coroutine>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_result.h"
#include "engine/standard_codec.h"

namespace engine {

// An error reply to invokeMethod, with the code, message and details the handler gave.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(std::string code, std::string message, EncodableValue details = {})
      : std::runtime_error(code + (message.empty() ? "" : ": " + message)),
        code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::string message_;
  EncodableValue details_;
};

// No handler on the other side serves the channel or the method.
class MissingPluginException : public PlatformException {
 public:
  explicit MissingPluginException(const std::string& what) : PlatformException("MISSING_PLUGIN", what) {}
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

// A named channel of method calls in the standard method codec, usable from both sides.
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger* messenger, std::string name) : messenger_(messenger), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Calls arrive on this side's thread. Undecodable calls are answered with an error envelope.
  void setMethodCallHandler(MethodCallHandler handler);

  // Callback form: the answer goes to `result` (may be null when nobody waits for it).
  void invokeMethod(const std::string& method, const EncodableValue& arguments, std::unique_ptr<MethodResult> result);

  // Awaitable form: the value of a success reply; throws PlatformException for an error reply
  // and MissingPluginException when no handler answers.
  QCoro::Task<EncodableValue> invokeMethod(std::string method, EncodableValue arguments);

 private:
  BinaryMessenger* messenger_;
  std::string name_;
};

}  // namespace engine
