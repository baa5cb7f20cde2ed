/*
 * Turns method calls into messages and their replies into results, on top of a BinaryMessenger. On
 * the receiving side the handler gets a decoded call and an EnvelopeResult that encodes its
 * answer. On the calling side the reply goes either to a MethodResult or, through ReplyAwaiter, to
 * a suspended coroutine. Both callers read an empty reply as "not implemented", and report a reply
 * that cannot be decoded as BAD_REPLY.
 */
#include "engine/method_channel.h"

#include <QtGlobal>

namespace engine {

namespace {

// Encodes the handler's answer and sends it back through the messenger's reply.
class EnvelopeResult : public MethodResult {
 public:
  EnvelopeResult(BinaryReply reply, std::string description)
      : reply_(std::move(reply)), description_(std::move(description)) {}
  ~EnvelopeResult() override {
    // This must happen here and not in the base destructor, where the overrides below can no
    // longer be reached.
    if (!hasReplied()) error("NO_REPLY", "The handler finished without answering the call");
  }

 protected:
  void handleSuccess(const EncodableValue& value) override {
    reply_(StandardMethodCodec::encodeSuccessEnvelope(value));
  }
  void handleError(const std::string& code, const std::string& message, const EncodableValue& details) override {
    reply_(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
  }
  // Empty bytes are also what the messenger answers when a channel has no handler, so the caller
  // sees both cases alike. Envelopes start with a kind byte and so are never empty.
  void handleNotImplemented() override { reply_({}); }
  std::string describe() const override { return description_; }

 private:
  BinaryReply reply_;
  std::string description_;
};

// What a reply turns into for the awaiting coroutine.
struct CallOutcome {
  bool done = false;
  bool missing = false;
  MethodEnvelope envelope;
  std::string decodeError;
  std::coroutine_handle<> waiter;
};

// The outcome is shared with the reply callback, which therefore never touches the awaiter itself.
class ReplyAwaiter {
 public:
  ReplyAwaiter(BinaryMessenger* messenger, std::string channel, std::vector<uint8_t> message)
      : messenger_(messenger),
        channel_(std::move(channel)),
        message_(std::move(message)),
        outcome_(std::make_shared<CallOutcome>()) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> handle) {
    // The handle is stored before sending, because the reply may arrive on another thread before
    // send returns.
    outcome_->waiter = handle;
    auto outcome = outcome_;
    messenger_->send(channel_, std::move(message_), [outcome](std::vector<uint8_t> reply) {
      if (reply.empty()) {
        outcome->missing = true;
      } else {
        try {
          outcome->envelope = StandardMethodCodec::decodeEnvelope(reply.data(), reply.size());
        } catch (const CodecError& e) {
          outcome->decodeError = e.what();
        }
      }
      outcome->done = true;
      // Clearing the handle before resuming means that the coroutine is resumed at most once.
      if (auto waiter = std::exchange(outcome->waiter, nullptr)) waiter.resume();
    });
  }

  EncodableValue await_resume() {
    // The failures are checked before the value, since the envelope is filled in only when
    // decoding succeeded.
    if (outcome_->missing) throw MissingPluginException("No implementation found on channel " + channel_);
    if (!outcome_->decodeError.empty())
      throw PlatformException("BAD_REPLY", "Undecodable reply: " + outcome_->decodeError);
    if (outcome_->envelope.isError)
      throw PlatformException(outcome_->envelope.code, outcome_->envelope.message, outcome_->envelope.details);
    return std::move(outcome_->envelope.value);
  }

 private:
  BinaryMessenger* messenger_;
  std::string channel_;
  std::vector<uint8_t> message_;
  std::shared_ptr<CallOutcome> outcome_;
};

}  // namespace

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_->setMessageHandler(name_, nullptr);
    return;
  }
  // The registered lambda owns copies of the name and the handler, so it keeps working after this
  // MethodChannel object is gone; only a null or new handler ends it.
  std::string channel = name_;
  messenger_->setMessageHandler(
      name_, [handler = std::move(handler), channel](std::vector<uint8_t> message, BinaryReply reply) {
        MethodCall call;
        try {
          call = StandardMethodCodec::decodeMethodCall(message.data(), message.size());
        } catch (const CodecError& e) {
          qWarning("engine: undecodable call on %s: %s", channel.c_str(), e.what());
          reply(StandardMethodCodec::encodeErrorEnvelope("BAD_MESSAGE", e.what(), {}));
          return;
        }
        // The handler may keep the result and answer later; if it drops it, the destructor replies
        // NO_REPLY. The description has the form "channel#method" for log lines.
        auto result = std::make_unique<EnvelopeResult>(std::move(reply), channel + "#" + call.method);
        handler(call, std::move(result));
      });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 std::unique_ptr<MethodResult> result) {
  auto bytes = StandardMethodCodec::encodeMethodCall({method, arguments});
  if (!result) {
    messenger_->send(name_, std::move(bytes), nullptr);
    return;
  }
  // std::function needs a copyable callable, which a captured unique_ptr would prevent.
  std::shared_ptr<MethodResult> shared(std::move(result));
  messenger_->send(name_, std::move(bytes), [shared](std::vector<uint8_t> reply) {
    if (reply.empty()) {
      shared->notImplemented();
      return;
    }
    try {
      MethodEnvelope env = StandardMethodCodec::decodeEnvelope(reply.data(), reply.size());
      if (env.isError)
        shared->error(env.code, env.message, env.details);
      else
        shared->success(env.value);
    } catch (const CodecError& e) {
      shared->error("BAD_REPLY", e.what());
    }
  });
}

// The parameters are taken by value because references could dangle while the coroutine is
// suspended.
QCoro::Task<EncodableValue> MethodChannel::invokeMethod(std::string method, EncodableValue arguments) {
  auto bytes = StandardMethodCodec::encodeMethodCall({method, arguments});
  co_return co_await ReplyAwaiter(messenger_, name_, std::move(bytes));
}

}  // namespace engine
