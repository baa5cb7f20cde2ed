/*
 * Passes the arguments of a later start to the application and answers that start once the outcome
 * is known. A handed-over batch is checked whole, the window is brought forward, and the links
 * then go out from the platform task runner as channel calls whose results are combined into one
 * reply. In the other direction, the application's report of a failed start-up ends the listening.
 */
#include "windows/host/link_forwarding.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/single_instance/single_instance.h"
#include "windows/host/host_support.h"

namespace host {

LinkForwarding::LinkForwarding(platform::SingleInstance& instance, engine::Engine& engine,
                               std::function<void()> bringToFront)
    : instance_(instance),
      engine_(engine),
      bringToFront_(std::move(bringToFront)),
      channel_(engine.platformMessenger(), kDeepLinkChannel) {
  channel_.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    if (call.method != kStartFailed) {
      result->notImplemented();
      return;
    }
    result->success();
    // Queued, so stopListening() runs later from the event loop of this object's thread, whichever
    // thread delivered the call.
    QMetaObject::invokeMethod(
        this,
        [this] {
          std::fprintf(stderr, "corvena: the start-up failed; later starts are no longer taken over\n");
          instance_.stopListening();
        },
        Qt::QueuedConnection);
  });
}

bool LinkForwarding::listen() {
  return instance_.listen([this](std::vector<std::string> forwarded, platform::SingleInstance::Reply reply) {
    std::fprintf(stderr, "corvena: a second start handed over %zu argument(s)\n", forwarded.size());
    // The same checks as for this process's own start: never a cut or half-converted link.
    for (const auto& link : forwarded) {
      std::string why;
      // One bad argument refuses the whole batch before the window is raised or any link is sent.
      if (!ArgumentToUtf8(link, &why)) {
        std::fprintf(stderr, "corvena: a handed-over argument was refused: %s\n", why.c_str());
        reply(false);
        return;
      }
    }
    if (bringToFront_) bringToFront_();
    // Sent from the platform thread, in order with the channel's other traffic.
    engine_.platformTaskRunner()->post([this, forwarded = std::move(forwarded), reply = std::move(reply)] {
      // Shared by the result callbacks, which can run after this task has returned.
      auto pending = std::make_shared<size_t>(0);
      auto allTaken = std::make_shared<bool>(true);
      auto answer = [pending, allTaken, reply](bool taken) {
        *allTaken = *allTaken && taken;
        // With "a", "" and "b", pending starts at 2; answers true then false bring it to 0 and
        // reply(false) goes out once.
        if (--*pending == 0) reply(*allTaken);
      };
      // Counted in full before the first call, or an immediate answer could reach zero and reply
      // early.
      for (const auto& link : forwarded)
        if (!link.empty()) ++*pending;
      // Without a link no callback would ever run, so a plain start is answered here.
      if (*pending == 0) {
        reply(true);
        return;
      }
      for (const auto& link : forwarded) {
        if (link.empty()) continue;
        channel_.invokeMethod(
            kLinkReceived, engine::EncodableValue(link),
            std::make_unique<engine::MethodResultFunctions>(
                [answer](const engine::EncodableValue&) { answer(true); },
                [answer](const std::string&, const std::string&, const engine::EncodableValue&) { answer(false); },
                [answer] { answer(false); }));
      }
    });
  });
}

}  // namespace host
