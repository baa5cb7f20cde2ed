#include "engine/method_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>

#include "qcoro_wait.h"

using namespace engine;

namespace {

// The app side runs on this (GUI) thread; the other end on its own platform thread, as in the
// host.
class ChannelFixture : public ::testing::Test {
 protected:
  ChannelFixture() : guiRunner_(&context_), platformRunner_("test-platform") {
    std::tie(appEnd_, platformEnd_) = MessengerEndpoint::createPair(&guiRunner_, &platformRunner_);
    appChannel_ = std::make_unique<MethodChannel>(appEnd_.get(), "test/channel");
    platformChannel_ = std::make_unique<MethodChannel>(platformEnd_.get(), "test/channel");
  }
  ~ChannelFixture() override { platformRunner_.stop(); }

  // Runs the GUI event loop until `done` holds or a generous bound passes.
  void pumpUntil(const std::function<bool()>& done) { testing_support::pumpUntil(done); }

  template <typename T>
  T await(QCoro::Task<T> task) {
    return testing_support::waitFor(std::move(task));
  }

  QObject context_;
  QtTaskRunner guiRunner_;
  ThreadTaskRunner platformRunner_;
  std::shared_ptr<MessengerEndpoint> appEnd_, platformEnd_;
  std::unique_ptr<MethodChannel> appChannel_, platformChannel_;
};

}  // namespace

TEST_F(ChannelFixture, CallReachesHandlerOnPlatformThreadAndReplies) {
  std::atomic<bool> onPlatform{false};
  platformChannel_->setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
    onPlatform = platformRunner_.runsTasksOnCurrentThread();
    ASSERT_EQ(call.method, "double");
    r->success(EncodableValue(call.arguments.as<int32_t>() * 2));
  });
  EncodableValue reply = await(appChannel_->invokeMethod("double", EncodableValue(int32_t{21})));
  EXPECT_EQ(reply, EncodableValue(int32_t{42}));
  EXPECT_TRUE(onPlatform);
}

TEST_F(ChannelFixture, ErrorReplyBecomesPlatformException) {
  platformChannel_->setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) {
    r->error("BAD_ARGS", "missing id", EncodableValue("details"));
  });
  try {
    await(appChannel_->invokeMethod("start", EncodableValue()));
    FAIL() << "no exception";
  } catch (const MissingPluginException&) {
    FAIL() << "wrong exception";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "BAD_ARGS");
    EXPECT_EQ(e.message(), "missing id");
    EXPECT_EQ(e.details(), EncodableValue("details"));
  }
}

TEST_F(ChannelFixture, UnservedChannelAndNotImplementedMethodAreMissingPlugin) {
  MethodChannel unserved(appEnd_.get(), "nobody/listens");
  EXPECT_THROW(await(unserved.invokeMethod("clearSharedPrefs", EncodableValue())), MissingPluginException);
  platformChannel_->setMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->notImplemented(); });
  EXPECT_THROW(await(appChannel_->invokeMethod("unknown", EncodableValue())), MissingPluginException);
}

TEST_F(ChannelFixture, RepliesAndEventsKeepTheOrderTheyWereRaisedIn) {
  // Each call raises an event before answering: the app must see event, reply, event, reply...
  platformChannel_->setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
    platformChannel_->invokeMethod("onEvent", call.arguments, nullptr);
    r->success(call.arguments);
  });
  std::vector<std::string> seen;
  appChannel_->setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
    seen.push_back("event" + std::to_string(call.arguments.as<int32_t>()));
    r->success();
  });
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) {
    appChannel_->invokeMethod(
        "work", EncodableValue(int32_t{i}),
        std::make_unique<MethodResultFunctions>(
            [&seen](const EncodableValue& v) { seen.push_back("reply" + std::to_string(v.as<int32_t>())); }, nullptr,
            nullptr));
  }
  pumpUntil([&] { return seen.size() == 2 * kCalls; });
  ASSERT_EQ(seen.size(), 2u * kCalls);
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(seen[2 * i], "event" + std::to_string(i));
    EXPECT_EQ(seen[2 * i + 1], "reply" + std::to_string(i));
  }
}

TEST_F(ChannelFixture, SecondReplyIsDroppedAndMissingReplyIsAnError) {
  platformChannel_->setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
    if (call.method == "twice") {
      r->success(EncodableValue("first"));
      r->success(EncodableValue("second"));
      r->error("LATE");
    }
    // "never": the result is destroyed without an answer.
  });
  int replies = 0;
  EncodableValue got;
  appChannel_->invokeMethod("twice", EncodableValue(),
                            std::make_unique<MethodResultFunctions>(
                                [&](const EncodableValue& v) {
                                  ++replies;
                                  got = v;
                                },
                                [&](auto&&...) { ++replies; }, nullptr));
  // A later call's answer proves the earlier one had every chance to arrive twice.
  EXPECT_THROW(
      {
        try {
          await(appChannel_->invokeMethod("never", EncodableValue()));
        } catch (const PlatformException& e) {
          EXPECT_EQ(e.code(), "NO_REPLY");
          throw;
        }
      },
      PlatformException);
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(got, EncodableValue("first"));
}

TEST_F(ChannelFixture, UndecodableCallGetsAnErrorEnvelope) {
  platformChannel_->setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
  std::vector<uint8_t> reply;
  bool done = false;
  appEnd_->send("test/channel", {7, 50, 'x'}, [&](std::vector<uint8_t> bytes) {
    reply = std::move(bytes);
    done = true;
  });
  pumpUntil([&] { return done; });
  ASSERT_TRUE(done);
  auto env = StandardMethodCodec::decodeEnvelope(reply.data(), reply.size());
  EXPECT_TRUE(env.isError);
  EXPECT_EQ(env.code, "BAD_MESSAGE");
}
