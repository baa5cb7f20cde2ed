#pragma once

// The host's side of the web window, on a real messenger pair: "openWebView" and "closeWebView"
// on the recorder channel are recorded and answered as the test says, and "webViewClosed" goes
// out on the web-view channel when the test closes a window.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/method_result.h"
#include "engine/task_runner.h"

namespace testing_support {

class WebHostFake {
 public:
  struct Call {
    std::string method;
    engine::EncodableValue arguments;
  };

  WebHostFake() : appRunner_(&context_), hostRunner_(&context_) {
    std::tie(appEnd_, hostEnd_) = engine::MessengerEndpoint::createPair(&appRunner_, &hostRunner_);
    recorder_ = std::make_shared<engine::MethodChannel>(appEnd_.get(), "gg.vorla.brenvik.recorder");
    hostRecorder_ = std::make_unique<engine::MethodChannel>(hostEnd_.get(), "gg.vorla.brenvik.recorder");
    hostWebView_ = std::make_unique<engine::MethodChannel>(hostEnd_.get(), "gg.vorla.brenvik.webview");
    hostRecorder_->setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
          calls_.push_back({call.method, call.arguments});
          if (call.method == "openWebView" && failOpen_) return r->error("BAD_ARGS", "url is required");
          if (call.method == "closeWebView" && failClose_) return r->error("GONE", "no window");
          r->success();
        });
  }
  ~WebHostFake() { appEnd_->disconnect(); }

  engine::BinaryMessenger* messenger() { return appEnd_.get(); }
  std::shared_ptr<engine::MethodChannel> recorder() { return recorder_; }
  void failOpen(bool fail) { failOpen_ = fail; }
  void failClose(bool fail) { failClose_ = fail; }

  // The window tagged `windowId` went away (no tag: an untagged window).
  void closed(std::optional<int64_t> windowId) {
    engine::EncodableValue args;
    if (windowId) args = engine::EncodableMap{{"windowId", engine::EncodableValue(*windowId)}};
    hostWebView_->invokeMethod("webViewClosed", args, nullptr);
    settle();
  }
  // The tag of the last window opened.
  int64_t lastWindowId() const {
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
      if (it->method == "openWebView") return it->arguments.find("windowId")->as<int64_t>();
    return -1;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.method);
    return out;
  }
  const std::vector<Call>& calls() const { return calls_; }
  static void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

 private:
  QObject context_;
  engine::QtTaskRunner appRunner_, hostRunner_;
  std::shared_ptr<engine::MessengerEndpoint> appEnd_, hostEnd_;
  std::shared_ptr<engine::MethodChannel> recorder_;
  std::unique_ptr<engine::MethodChannel> hostRecorder_, hostWebView_;
  std::vector<Call> calls_;
  bool failOpen_ = false, failClose_ = false;
};

}  // namespace testing_support
