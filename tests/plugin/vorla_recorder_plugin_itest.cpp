// The plug-in with the real recorder behind it: the test bed's X display and PulseAudio, the
// system ffmpeg, the real overlay window, driven over the real channel.
#include "windows/vorla_recorder/vorla_recorder_plugin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/paths/paths.h"

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/task_runner.h"
#include "plugin/support/live_recorder.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/vorla_recorder.h"
#pragma push_macro("emit")
#undef emit
#include "windows/vorla_recorder/recorder/screen_record_worker.h"
#pragma pop_macro("emit")

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Plays the app on one end of a messenger pair and hosts the plug-in on the other. Replies and
// events both land in events_ while the test pumps the Qt loop, and that list is what the tests
// examine.
class LivePluginTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here at once, so on a skipped run plugin_ stays null. TearDown relies
  // on that to know there is nothing to take down.
  void SetUp() override {
    if (!getenv("DISPLAY") || !getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    platformRunner_ = std::make_unique<ThreadTaskRunner>("test-platform");
    // The app's end is served by the GUI runner and the plug-in's end by its own thread. A reply
    // can therefore reach the test only while the Qt loop runs.
    std::tie(appEnd_, platformEnd_) = MessengerEndpoint::createPair(&guiRunner_, platformRunner_.get());
    registrar_ = std::make_unique<PluginRegistrar>(platformEnd_.get(), platformRunner_.get(), &view_);
    channel_ = std::make_unique<MethodChannel>(appEnd_.get(), VorlaRecorderPlugin::kRecorderChannel);
    channel_->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      events_.push_back({call.method, call.arguments, Clock::now()});
      result->success();
    });

    // The recorder must exist first because the plug-in is given a reference to it.
    recorder_ = testing_support::makeLiveRecorder();
    plugin_ =
        std::make_unique<VorlaRecorderPlugin>(registrar_.get(), *recorder_, RecorderPlatformServices::production());
  }

  // Takes things down against the order of use: the plug-in goes while the recorder it refers to
  // and its platform thread still exist, then the thread stops, and the recorder is shut down
  // last.
  void TearDown() override {
    if (!plugin_) return;
    plugin_.reset();
    platformRunner_->stop();
    recorder_->shutdown();
    recorder_.reset();
  }

  using Clock = std::chrono::steady_clock;

  // Runs a nested event loop and tests the condition about every 2 ms. The condition is evaluated
  // once more at the end, so a timeout gives false unless it came true at the last moment.
  bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    // The loop is the receiver, so a timer still pending after an early finish dies with the loop
    // instead of calling into a dead object.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(2);
    loop.exec();
    return done();
  }

  // Sends a call and notes its reply in the event list, so replies and events share one order.
  void call(const std::string& method, EncodableValue args = {}) {
    bool replied = false;
    // Success, error and not-implemented all end the wait. The first two leave an entry, such as
    // "reply:stopRecording" or "error:BAD_ARGS"; not-implemented leaves none.
    channel_->invokeMethod(method, args,
                           std::make_unique<MethodResultFunctions>(
                               [&, method](const EncodableValue& value) {
                                 events_.push_back({"reply:" + method, value, Clock::now()});
                                 replied = true;
                               },
                               [&](const std::string& code, const std::string&, const EncodableValue&) {
                                 events_.push_back({"error:" + code, {}, Clock::now()});
                                 replied = true;
                               },
                               [&] { replied = true; }));
    ASSERT_TRUE(pumpUntil([&] { return replied; }));
  }

  bool seen(const std::string& name) {
    for (const auto& e : events_) {
      if (e.method == name) return true;
    }
    return false;
  }

  struct Event {
    std::string method;
    EncodableValue value;
    Clock::time_point at;
  };

  QObject context_;
  QWidget view_;
  QtTaskRunner guiRunner_{&context_};
  std::unique_ptr<ThreadTaskRunner> platformRunner_;
  std::shared_ptr<MessengerEndpoint> appEnd_, platformEnd_;
  std::unique_ptr<PluginRegistrar> registrar_;
  std::unique_ptr<MethodChannel> channel_;
  std::unique_ptr<VorlaRecorder> recorder_;
  std::unique_ptr<VorlaRecorderPlugin> plugin_;
  std::vector<Event> events_;
};

}  // namespace

// Uses 1.5 second chunks so that a rotation happens within the wait, then stops to get the final
// chunk and the completion.
TEST_F(LivePluginTest, WholeRecordingOverTheChannelProducesChunksAndEventsInOrder) {
  call("startRecording", EncodableMap{{"responseId", EncodableValue("4711")},
                                      {"reqId", EncodableValue("r-1")},
                                      {"token", EncodableValue("tok-LIVE-SECRET")},
                                      {"chunkDurationMs", EncodableValue(int32_t{1500})}});
  // An error also ends the wait, so a failed start is reported at once by the next check instead
  // of after the 30 second timeout.
  ASSERT_TRUE(pumpUntil([&] { return seen("onStart") || seen("onError"); })) << "no start";
  ASSERT_TRUE(seen("onStart"));
  call("pauseRecording");
  call("resumeRecording");
  ASSERT_TRUE(pumpUntil([&] { return seen("onChunkReady"); })) << "no chunk rotation";
  call("stopRecording");
  ASSERT_TRUE(pumpUntil([&] { return seen("onComplete"); }));

  // Runs of the same name are folded into one, because how many chunks rotate before the stop
  // depends on timing. Three onChunkReady in a row count as one entry here.
  std::vector<std::string> order;
  for (const auto& e : events_) {
    if (order.empty() || order.back() != e.method) order.push_back(e.method);
  }
  const std::vector<std::string> expected{
      "reply:startRecording",  "onStart",   "reply:pauseRecording", "onPause",
      "reply:resumeRecording", "onResume",  "onChunkReady",         "reply:stopRecording",
      "onChunkReady",          "onComplete"};
  EXPECT_EQ(order, expected);

  // Every chunk lies in the session's upload queue; only the last one is final.
  int finals = 0;
  // Indexes must start at 0 and rise by one for each chunk, with no gap or repeat across the pause
  // and the stop.
  int32_t index = 0;
  for (const auto& e : events_) {
    if (e.method != "onChunkReady") continue;
    const auto& path = e.value.find("chunkPath")->as<std::string>();
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_NE(path.find("/vorla/recordings/4711_"), std::string::npos) << path;
    EXPECT_NE(path.find("/upload_queue/"), std::string::npos) << path;
    EXPECT_EQ(e.value.find("chunkIndex")->as<int32_t>(), index++);
    finals += e.value.find("isFinal")->as<bool>() ? 1 : 0;
  }
  EXPECT_EQ(finals, 1);
  EXPECT_TRUE(events_.back().value.find("durationMs")->is<int64_t>());
  EXPECT_FALSE(recorder_->isRecording());

  std::ifstream log(platform::stateDir() + "vorla_recorder.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(text.find("tok-LIVE-SECRET"), std::string::npos);
}

// Measures the pace from arrival times on the app's side, so the bounds leave room for scheduling
// delays.
TEST_F(LivePluginTest, MicrophoneLevelsArriveAboutEvery80Milliseconds) {
  call("startMicPreview", EncodableValue(""));
  ASSERT_TRUE(pumpUntil([&] {
    int levels = 0;
    for (const auto& e : events_) levels += e.method == "onMicLevel";
    return levels >= 12;
  }));
  call("stopMicPreview");
  std::vector<Event> levels;
  for (const auto& e : events_) {
    if (e.method == "onMicLevel") levels.push_back(e);
  }
  // The first level is left out because it may carry start-up delay. Measuring from levels[1]
  // leaves size - 2 intervals: 12 levels spaced 80 ms apart span 800 ms over 10 intervals, a mean
  // of 80.
  const double spanMs = std::chrono::duration<double, std::milli>(levels.back().at - levels[1].at).count();
  const double meanMs = spanMs / static_cast<double>(levels.size() - 2);
  EXPECT_GT(meanMs, 60.0);
  EXPECT_LT(meanMs, 160.0);
  // The test bed's microphone is a sine tone: the meter must see it.
  double loudest = 0;
  for (const auto& e : levels) loudest = std::max(loudest, e.value.as<double>());
  EXPECT_GT(loudest, 0.05);
  EXPECT_LE(loudest, 1.0);

  // A microphone that does not exist gives no levels and does not hang.
  events_.clear();
  // Both calls must still be answered, since call() fails on a missing reply. Their two reply
  // entries are in events_, so the check looks for the level name and not for an empty list.
  call("startMicPreview", EncodableValue("no.such.source"));
  call("stopMicPreview");
  for (const auto& e : events_) EXPECT_NE(e.method, "onMicLevel");
}
