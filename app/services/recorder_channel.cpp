/*
 * Connects the recorder's calls to a coroutine handler and answers each once the handler has
 * finished or thrown a standard exception.
 */
#include "app/services/recorder_channel.h"

#include "app/utils/logger.h"

void RecorderChannel::listen(engine::MethodChannel& channel, EventHandler handler) {
  channel.setMethodCallHandler(
      [handler = std::move(handler)](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        // Everything is passed as a parameter, not captured: parameters live in the coroutine's
        // frame, while this temporary lambda is gone after the first suspension.
        [](EventHandler handler, std::string method, engine::EncodableValue arguments,
           std::unique_ptr<engine::MethodResult> result) -> QCoro::Task<> {
          try {
            co_await handler(std::move(method), std::move(arguments));
          } catch (const std::exception& e) {
            common_utils::logger().e(std::string("Recorder event failed: ") + e.what());
          }
          result->success();
        }(handler, call.method, call.arguments, std::move(result));
      });
}
