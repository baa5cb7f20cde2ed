/*
 * Answers recorder method calls with scripted results over a pair of connected messenger ends, one
 * served by the GUI thread and the other by a platform thread. The code under test calls through
 * channel(), the handler on the far end records the method's name, and then the result is held,
 * refused as not implemented or passed to the scripted answer. Scripts, recorded calls and held
 * results are shared between both threads, so mutex_ guards them all.
 */
#pragma once

// A scripted stand-in for the recorder plug-in on the real channel: calls travel through a
// messenger pair to a platform thread, as in the host, and each method answers as the test says.
// A method set to hang keeps its result unanswered until the fake is destroyed.

#include <QObject>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "engine/method_result.h"
#include "engine/task_runner.h"

namespace testing_support {

class RecorderFake {
 public:
  using Answer = std::function<void(const engine::EncodableValue& args, engine::MethodResult& result)>;

  RecorderFake() : gui_(&context_), platform_("test-platform") {
    std::tie(appEnd_, platformEnd_) = engine::MessengerEndpoint::createPair(&gui_, &platform_);
    app_ = std::make_unique<engine::MethodChannel>(appEnd_.get(), "gg.vorla.brenvik.recorder");
    native_ = std::make_unique<engine::MethodChannel>(platformEnd_.get(), "gg.vorla.brenvik.recorder");
    native_->setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
      // The answer is copied under the lock but run after its release, so a scripted answer may
      // itself call calls() or answer() without deadlocking on the non-recursive mutex.
      Answer answer;
      bool hang = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call.method);
        hang = hanging_.count(call.method) > 0;
        if (auto it = answers_.find(call.method); it != answers_.end()) answer = it->second;
      }
      // Hanging wins over a scripted answer for the same method.
      if (hang) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(std::move(r));
        return;
      }
      if (!answer) return r->notImplemented();
      answer(call.arguments, *r);
    });
  }
  ~RecorderFake() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.clear();
    }
    platform_.stop();
  }

  engine::MethodChannel* channel() { return app_.get(); }
  engine::BinaryMessenger* messenger() { return appEnd_.get(); }

  void answer(const std::string& method, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[method] = std::move(answer);
  }
  void answerWith(const std::string& method, engine::EncodableValue value) {
    // The value is captured by copy, so it serves repeated calls.
    answer(method, [value](const engine::EncodableValue&, engine::MethodResult& r) { r.success(value); });
  }
  void hang(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex_);
    hanging_[method] = true;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Lets a test wait until a hanging call has really arrived before it moves the clock.
  size_t heldCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }

 private:
  // gui_ is built on context_, so context_ has to be declared first.
  QObject context_;
  engine::QtTaskRunner gui_;
  engine::ThreadTaskRunner platform_;
  std::shared_ptr<engine::MessengerEndpoint> appEnd_, platformEnd_;
  std::unique_ptr<engine::MethodChannel> app_, native_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, bool> hanging_;
  std::vector<std::string> calls_;
  std::vector<std::unique_ptr<engine::MethodResult>> held_;
};

}  // namespace testing_support
