/*
 * Lets one answer through per method call: the public methods first ask claim, and only the first
 * caller reaches the subclass's handler.
 */
#include "engine/method_result.h"

#include <QtGlobal>

namespace engine {

MethodResult::~MethodResult() = default;

MethodResultFunctions::~MethodResultFunctions() {
  // Subclasses answer "NO_REPLY" from their own destructor, where their handlers still exist.
  if (!hasReplied()) error("NO_REPLY", "The handler finished without answering the call");
}

bool MethodResult::claim(const char* what) {
  if (replied_) {
    qWarning("engine: %s answered twice (second answer: %s); ignored", describe().c_str(), what);
    return false;
  }
  // The flag is set before the handler runs, so an answer given from inside that handler is
  // refused too. It is a plain bool, so threads must not answer concurrently.
  replied_ = true;
  return true;
}

void MethodResult::success(const EncodableValue& value) {
  if (claim("success")) handleSuccess(value);
}

void MethodResult::error(const std::string& code, const std::string& message, const EncodableValue& details) {
  if (claim("error")) handleError(code, message, details);
}

void MethodResult::notImplemented() {
  if (claim("not implemented")) handleNotImplemented();
}

}  // namespace engine
