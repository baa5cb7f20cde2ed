/*
 * Drives the plug-in through its recorder and web view channels as the app would, with fakes in
 * place of the workers, windows, microphone meter and platform queries. Calls go from the test's
 * Qt loop to a platform thread, and replies and events come back to that loop, so a test pumps it
 * before looking at results. What the app receives is kept in events_, while a locked timeline
 * also records window openings and closings, which lets tests check order across both threads.
 * Tests raise worker, overlay and warning callbacks by hand through the rig and check what reaches
 * the app.
 */
#include "windows/vorla_recorder/vorla_recorder_plugin.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <thread>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/task_runner.h"
#include "support/fakes.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

#include "qcoro_wait.h"

using namespace engine;

namespace {

// One ordered list of text entries written from the platform thread by the fake windows and from
// the GUI thread by the channel handlers, hence the lock.
struct Timeline {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  // Returns a copy, so the caller can compare it at leisure while other threads go on adding.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// Shows nothing; it writes each opening and closing to the timeline and runs the closed callback
// as a window would. One object can be opened again and again.
class FakeWebWindow : public WebWindow {
 public:
  FakeWebWindow(std::string name, std::shared_ptr<Timeline> timeline)
      : name_(std::move(name)), timeline_(std::move(timeline)) {}
  void Open(const std::u16string& url, const std::u16string& title, std::function<void()> onClosed, int32_t width,
            int32_t height) override {
    Close();  // a new window replaces the one still shown
    // The size is written as received, so a call without one shows up as 0x0.
    timeline_->add(name_ + ":open " + WideToUtf8(url) + " " + WideToUtf8(title) + " " + std::to_string(width) + "x" +
                   std::to_string(height));
    onClosed_ = std::move(onClosed);
    open_ = true;
  }
  void Close() override {
    // Closing a window that is not open leaves no entry and runs no callback, so each opening
    // gives at most one close.
    if (!open_) return;
    open_ = false;
    timeline_->add(name_ + ":close");
    // The callback is taken out of the member before it runs, and open_ is already false. A
    // callback that calls Close again returns at once, and one that opens the window anew does not
    // have its new callback wiped.
    if (auto callback = std::exchange(onClosed_, nullptr)) callback();
  }

 private:
  std::string name_;
  std::shared_ptr<Timeline> timeline_;
  std::function<void()> onClosed_;
  bool open_ = false;
};

// Reports a constant peak of 0.25 and counts the living meters through a counter the fixture owns,
// so a test can tell whether a preview has let go of its microphone.
class FakeMeter : public MicLevelMeter {
 public:
  explicit FakeMeter(std::atomic<int>* live) : live_(live) { ++*live_; }
  ~FakeMeter() override { --*live_; }
  double readPeak() override { return 0.25; }

 private:
  std::atomic<int>* live_;
};

// Builds both messenger ends, the channels and the fake services, but leaves the plug-in to
// makePlugin so that a test can prepare the rig first.
class PluginTest : public ::testing::Test {
 protected:
  PluginTest() : guiRunner_(&context_), platformRunner_("test-platform"), timeline_(std::make_shared<Timeline>()) {
    std::tie(appEnd_, platformEnd_) = MessengerEndpoint::createPair(&guiRunner_, &platformRunner_);
    registrar_ = std::make_unique<PluginRegistrar>(platformEnd_.get(), &platformRunner_, &view_);
    recorderChannel_ = std::make_unique<MethodChannel>(appEnd_.get(), VorlaRecorderPlugin::kRecorderChannel);
    webViewChannel_ = std::make_unique<MethodChannel>(appEnd_.get(), VorlaRecorderPlugin::kWebViewChannel);
    // Makes a handler that tags each event with its channel name, since both channels feed the
    // same list.
    auto record = [this](std::string channel) {
      return [this, channel](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        events_.push_back({channel, call.method, call.arguments});
        // The event also goes on the timeline, where its place relative to window openings,
        // closings and noted replies can be checked.
        timeline_->add("event:" + call.method);
        result->success();
      };
    };
    recorderChannel_->setMethodCallHandler(record("recorder"));
    webViewChannel_->setMethodCallHandler(record("webview"));

    services_.screenSources = [] {
      return std::vector<ScreenSourceEntry>{{"1", "Entire Screen", true}, {"2", "Monitor 1 (Extended)", false}};
    };
    services_.captureMonitorPng = [this](uint64_t monitor, int width) {
      previewedMonitors_.push_back(monitor);
      // The width travels back as the fifth byte, so the reply shows what was asked for. Only its
      // low 8 bits survive: 64 and 320 both give 64.
      return std::vector<uint8_t>{0x89, 'P', 'N', 'G', static_cast<uint8_t>(width)};
    };
    // Offers the two kinds of failure the plug-in must turn into an error reply: a standard
    // exception, which has a message, and a thrown int, which has none.
    services_.videoDurationMs = [](const std::string& path) -> int64_t {
      if (path == "boom") throw std::runtime_error("media layer failed");
      if (path == "int") throw 7;
      return 600123;
    };
    // Reads listing_ at each call, so a test can change the devices after the plug-in is made.
    services_.captureDevices = [this] { return listing_; };
    services_.makeWebWindow = [this]() -> std::unique_ptr<WebWindow> {
      // The name tells the order of creation, not the purpose: a game window and a web view are
      // both "first" when they are the first one made in their test.
      return std::make_unique<FakeWebWindow>(windowsMade_++ == 0 ? "first" : "second", timeline_);
    };
    // The id is noted before the meter is made, so a failed opening is recorded as well. The id
    // "missing" stands for a microphone that cannot be opened.
    services_.openMicLevelMeter = [this](const std::string& id) -> std::unique_ptr<MicLevelMeter> {
      {
        std::lock_guard lock(metersMutex_);
        metersOpened_.push_back(id);
      }
      if (id == "missing") return nullptr;
      return std::make_unique<FakeMeter>(&liveMeters_);
    };
    // A short interval lets the preview tests collect several levels within milliseconds.
    services_.micLevelInterval = std::chrono::milliseconds(2);
  }

  ~PluginTest() override {
    // The plug-in must go first and explicitly. Members such as events_, metersMutex_ and
    // liveMeters_ are declared after plugin_ and would otherwise be destroyed before it, while its
    // services still refer to them.
    plugin_.reset();
    platformRunner_.stop();
  }

  void makePlugin() { plugin_ = std::make_unique<VorlaRecorderPlugin>(registrar_.get(), *rig_.recorder, services_); }

  // A timeout marks the test as failed but returns only from this helper; the calling test goes
  // on.
  void pumpUntil(const std::function<bool()>& done) { ASSERT_TRUE(testing_support::pumpUntil(done)); }

  // Lets everything already queued on the platform thread reach the app.
  void flush() {
    std::atomic<bool> done{false};
    // The task queues behind earlier platform work, and its own post queues behind whatever that
    // work sent to the GUI thread. Once done is set, the earlier messages have been handled. This
    // rests on both runners keeping their posting order.
    platformRunner_.post([&] { guiRunner_.post([&] { done = true; }); });
    pumpUntil([&] { return done.load(); });
  }

  // Waits for the reply while running the Qt loop, so events that arrive in the meantime are
  // recorded during the call.
  EncodableValue call(const std::string& method, EncodableValue args = {}) {
    return QCoro::waitFor(recorderChannel_->invokeMethod(method, std::move(args)));
  }

  // "BAD_ARGS: Expected map", "not implemented", or "" for a success.
  std::string callError(const std::string& method, EncodableValue args = {}) {
    // Stays empty until one of the three callbacks runs. That keeps a success, which is the empty
    // text, apart from no answer at all.
    std::optional<std::string> outcome;
    recorderChannel_->invokeMethod(
        method, args,
        std::make_unique<MethodResultFunctions>(
            [&](const EncodableValue&) { outcome = ""; },
            [&](const std::string& code, const std::string& message, const EncodableValue& details) {
              // Details are marked in the text, so a plain comparison with "CODE: message" also
              // proves that none were sent.
              outcome = code + ": " + message + (details.isNull() ? "" : " (with details)");
            },
            [&] { outcome = "not implemented"; }));
    pumpUntil([&] { return outcome.has_value(); });
    return outcome.value_or("no reply");
  }

  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.method);
    return names;
  }

  struct Event {
    std::string channel, method;
    EncodableValue value;
  };

  // Declaration order matters here: guiRunner_ is built from context_, and the endpoints,
  // registrar and channels hold pointers to the runners and to each other. Reverse destruction
  // removes the users before what they use.
  QObject context_;
  QWidget view_;
  QtTaskRunner guiRunner_;
  ThreadTaskRunner platformRunner_;
  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<MessengerEndpoint> appEnd_, platformEnd_;
  std::unique_ptr<PluginRegistrar> registrar_;
  std::unique_ptr<MethodChannel> recorderChannel_, webViewChannel_;
  FakeRecorderRig rig_;
  RecorderPlatformServices services_;
  std::unique_ptr<VorlaRecorderPlugin> plugin_;
  std::vector<Event> events_;
  std::vector<uint64_t> previewedMonitors_;
  CaptureDeviceList listing_;
  int windowsMade_ = 0;
  std::mutex metersMutex_;
  std::vector<std::string> metersOpened_;
  std::vector<std::string> metersOpened() {
    std::lock_guard lock(metersMutex_);
    return metersOpened_;
  }
  std::atomic<int> liveMeters_{0};
};

// A complete set of start arguments plus one unknown key, which must be ignored. Both tokens
// contain "SECRET", so one search of the log covers them. There is no chunk length and no voice
// flag, so their defaults show.
EncodableMap StartMap() {
  return EncodableMap{{"reqId", EncodableValue("r-1")},
                      {"responseId", EncodableValue("812")},
                      {"gameName", EncodableValue("Game")},
                      {"token", EncodableValue("tok-SECRET-1")},
                      {"refreshToken", EncodableValue("ref-SECRET-2")},
                      {"userId", EncodableValue("u-9")},
                      {"userName", EncodableValue("ana")},
                      {"remainingTime", EncodableValue(int32_t{90})},
                      {"screenSourceId", EncodableValue("2")},
                      {"micDeviceId", EncodableValue("mic")},
                      {"unrelated", EncodableValue(3.5)}};
}

}  // namespace

// Checks the full map field by field, then runs small maps that each bend a few keys, and last the
// calls that must not start anything.
TEST_F(PluginTest, StartRecordingReadsItsKeysTolerantlyAndNeverLogsTokens) {
  makePlugin();
  ClearLog();
  EXPECT_EQ(call("startRecording", StartMap()), EncodableValue("started"));
  ASSERT_EQ(rig_.ledger->params.size(), 1u);
  const RecordingParams& p = rig_.ledger->params[0];
  EXPECT_EQ(p.reqId, "r-1");
  EXPECT_EQ(p.responseId, "812");
  EXPECT_EQ(p.gameName, "Game");
  EXPECT_EQ(p.token, "tok-SECRET-1");
  EXPECT_EQ(p.refreshToken, "ref-SECRET-2");
  EXPECT_EQ(p.userId, "u-9");
  EXPECT_EQ(p.userName, "ana");
  // The app sends seconds and the recorder takes milliseconds: 90 becomes 90000.
  EXPECT_EQ(p.remainingTimeMs, 90000);
  EXPECT_TRUE(p.isVoiceRecordingEnabled);
  EXPECT_EQ(p.screenSourceId, "2");
  EXPECT_EQ(p.micDeviceId, "mic");
  EXPECT_EQ(p.chunkDurationMs, 600000);
  EXPECT_TRUE(p.reportUrl.empty());
  std::string log = ReadLog();
  EXPECT_NE(log.find("startRecording | reqId=r-1 responseId=812 remainingTimeMs=90000"), std::string::npos);
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;

  struct Case {
    const char* name;
    EncodableMap map;
    std::function<void(const RecordingParams&)> check;
  };
  // The last case overflows on purpose: INT64_MAX / 10 seconds times 1000 does not fit in 64 bits,
  // so the result must stop at INT64_MAX and not wrap to a negative time.
  const Case cases[] = {
      {"integers as text",
       {{"reqId", EncodableValue(int32_t{42})}, {"responseId", EncodableValue(int64_t{-5})}},
       [](const RecordingParams& q) {
         EXPECT_EQ(q.reqId, "42");
         EXPECT_EQ(q.responseId, "-5");
       }},
      {"wrong kinds take defaults",
       {{"isVoiceRecordingEnabled", EncodableValue("no")},
        {"gameName", EncodableValue(true)},
        {"chunkDurationMs", EncodableValue("5")},
        {"remainingTime", EncodableValue(1.5)}},
       [](const RecordingParams& q) {
         // The text "no" is not read as a boolean, so voice recording keeps its default of true.
         EXPECT_TRUE(q.isVoiceRecordingEnabled);
         EXPECT_EQ(q.gameName, "");
         EXPECT_EQ(q.chunkDurationMs, 600000);
         // A fractional number is not an accepted kind for the time: 1.5 gives 0, not 1500.
         EXPECT_EQ(q.remainingTimeMs, 0);
       }},
      {"explicit values",
       {{"isVoiceRecordingEnabled", EncodableValue(false)},
        {"chunkDurationMs", EncodableValue(int64_t{5000})},
        {"remainingTime", EncodableValue(int32_t{-3})}},
       [](const RecordingParams& q) {
         EXPECT_FALSE(q.isVoiceRecordingEnabled);
         EXPECT_EQ(q.chunkDurationMs, 5000);
         // Negative times pass through scaled and are not clamped to zero.
         EXPECT_EQ(q.remainingTimeMs, -3000);
       }},
      {"huge remaining time saturates",
       {{"remainingTime", EncodableValue(int64_t{INT64_MAX / 10})}},
       [](const RecordingParams& q) { EXPECT_EQ(q.remainingTimeMs, INT64_MAX); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A start during a recording changes nothing, so without this stop params.back() would still
    // hold the values of the case before.
    call("stopRecording");
    EXPECT_EQ(call("startRecording", EncodableValue(c.map)), EncodableValue("started"));
    c.check(rig_.ledger->params.back());
  }

  const size_t starts = rig_.ledger->params.size();
  // The right map inside a list is refused too: the map has to be the argument itself.
  EXPECT_EQ(callError("startRecording", EncodableList{EncodableValue(StartMap())}), "BAD_ARGS: Expected map");
  // A second start while recording is still answered "started" and changes nothing.
  EXPECT_EQ(call("startRecording", StartMap()), EncodableValue("started"));
  EXPECT_EQ(rig_.ledger->params.size(), starts);
}

// Each row names a call, its argument and the exact reply text. The rows cover refused arguments,
// exceptions of both kinds and an unknown method.
TEST_F(PluginTest, RefusedArgumentsAndFailuresGetTheirErrorReplies) {
  makePlugin();
  ClearLog();
  struct Case {
    const char* method;
    EncodableValue args;
    const char* error;
  };
  // "stoull" is the message of the standard exception thrown when "abc" holds no number. The int
  // throw has no message to pass on, so it gets the general text.
  const Case cases[] = {
      {"openGameUrl", EncodableValue(""), "BAD_ARGS: Expected url string"},
      {"openGameUrl", EncodableValue(int32_t{5}), "BAD_ARGS: Expected url string"},
      {"openWebView", EncodableValue("https://x"), "BAD_ARGS: Expected map"},
      {"openWebView", EncodableMap{{"title", EncodableValue("t")}}, "BAD_ARGS: url is required"},
      {"getScreenPreview", EncodableValue("abc"), "NATIVE_ERROR: stoull"},
      {"getVideoDuration", EncodableValue("boom"), "NATIVE_ERROR: media layer failed"},
      {"getVideoDuration", EncodableValue("int"), "NATIVE_ERROR: Unknown error"},
      {"clearSharedPrefs", EncodableValue(), "not implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(callError(c.method, c.args), c.error);
  }
  // Refused addresses must be turned away before a window is created, not after.
  EXPECT_EQ(windowsMade_, 0);
  EXPECT_EQ(ReadLog().find("clearSharedPrefs"), std::string::npos);
  // Still serving after the failures.
  EXPECT_EQ(call("isBusyRecording"), EncodableValue(false));
}

// A game address comes from the service: its line breaks, terminal sequences and direction
// overrides stay inside its own log line, written as escapes, while the window opens it as given.
TEST_F(PluginTest, ServiceTextCannotForgeOrRecolourALogLine) {
  makePlugin();
  // Holds a line feed, a carriage return, a terminal clear-screen sequence and the UTF-8 bytes of
  // U+202E. The literal is split before "exe" because the e would otherwise be read as a further
  // hex digit of \xAE.
  const std::string link =
      "https://play.example/g\n[VorlaRecorder][Recorder] stopRecording | forged\r\x1b[2J\xE2\x80\xAE"
      "exe.gnp";
  call("openGameUrl", EncodableValue(link));
  const std::string log = ReadLog();
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find("\xE2\x80\xAE"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n[VorlaRecorder][Recorder] stopRecording | forged"), std::string::npos) << log;
  // The expected text holds written-out escapes, with a real line break only at its end. The whole
  // address therefore has to sit on a single log line.
  EXPECT_NE(log.find("openGameUrl | url=https://play.example/g\\n[VorlaRecorder][Recorder] stopRecording | "
                     "forged\\r\\x1b[2J\\u202eexe.gnp\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(timeline_->snapshot().back(), "first:open " + link + " Vorla 0x0");
}

TEST_F(PluginTest, QueriesReplyWithTheirValueKinds) {
  makePlugin();
  EXPECT_EQ(call("getVideoDuration", EncodableValue("/tmp/a.mp4")), EncodableValue(int64_t{600123}));
  // The fake would answer 600123 for an empty path, so the 0 here shows that the media layer was
  // not asked. The same holds for the number in the next call.
  EXPECT_EQ(call("getVideoDuration", EncodableValue("")), EncodableValue(int64_t{0}));
  EXPECT_EQ(call("getVideoDuration", EncodableValue(int32_t{1})), EncodableValue(int64_t{0}));
  EXPECT_EQ(call("checkScreenCapturePermission"), EncodableValue(false));  // no capture service
  EXPECT_EQ(call("isHeadphoneOutputConnected"), EncodableValue(false));
  EXPECT_EQ(call("getScreenSources"),
            EncodableValue(EncodableList{EncodableMap{{"id", EncodableValue("1")},
                                                      {"name", EncodableValue("Entire Screen")},
                                                      {"isPrimary", EncodableValue(true)}},
                                         EncodableMap{{"id", EncodableValue("2")},
                                                      {"name", EncodableValue("Monitor 1 (Extended)")},
                                                      {"isPrimary", EncodableValue(false)}}}));
  // The preview's monitor: "" and non-strings mean the primary one; text is read like stoull.
  EXPECT_EQ(call("getScreenPreview", EncodableValue("")),
            EncodableValue(std::vector<uint8_t>{0x89, 'P', 'N', 'G', 64}));
  // The number 3 does not select monitor 3; as a non-string it falls back to 0, the primary one.
  call("getScreenPreview", EncodableValue(int32_t{3}));
  // Leading blanks are skipped and reading stops at the first non-digit, so "  17px" selects
  // monitor 17.
  call("getScreenPreview", EncodableValue("  17px"));
  EXPECT_EQ(previewedMonitors_, (std::vector<uint64_t>{0, 0, 17}));
}

TEST_F(PluginTest, RecoveredChunksAreShapedForTheApp) {
  // The rows mostly vary the response id, which is stored as text but sent to the app as an
  // integer. The second also has accented letters in its UTF-16 path.
  rig_.recovered = {
      {u"/tmp/r/812_1_0/upload_queue/chunk_000.mp4", "Game", "ana", "123", "r-1"},
      {u"/tmp/r/\u00e9t\u00e9/upload_queue/chunk_001.mp4", "G", "u", "abc", "r"},
      {u"/p", "", "", "", ""},
      {u"/p", "", "", "  42x", ""},
      {u"/p", "", "", "99999999999999999999", ""},
      {u"/p", "", "", "-7", ""},
  };
  makePlugin();
  // The reply is kept in a variable because list refers into it.
  EncodableValue reply = call("initializeRecovery");
  const auto& list = reply.as<EncodableList>();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0],
            EncodableValue(EncodableMap{{"filePath", EncodableValue("/tmp/r/812_1_0/upload_queue/chunk_000.mp4")},
                                        {"gameName", EncodableValue("Game")},
                                        {"username", EncodableValue("ana")},
                                        {"responseId", EncodableValue(int64_t{123})},
                                        {"requestId", EncodableValue("r-1")}}));
  EXPECT_EQ(*list[1].find("filePath"), EncodableValue("/tmp/r/\xC3\xA9t\xC3\xA9/upload_queue/chunk_001.mp4"));
  // In row order: a plain number, no digits, empty text, leading digits after blanks, a 20-digit
  // number too large for 64 bits, and a negative one. Unreadable and oversized ids give 0.
  const int64_t expected[] = {123, 0, 0, 42, 0, -7};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(*list[i].find("responseId"), EncodableValue(expected[i])) << i;
  }
}

// Fires one event of each kind from the worker and compares names, order and payloads. Indexes and
// error codes are expected as 32-bit integers, times as 64-bit ones.
TEST_F(PluginTest, WorkerEventsMapToAppEventsWithExactKinds) {
  makePlugin();
  call("startRecording", StartMap());
  FakeWorker* worker = rig_.worker(0);
  worker->fire(WorkerEventType::Started);
  // The fake worker raises its own events for pause and resume. With the six fired by hand that
  // makes the eight awaited below.
  worker->pause();
  worker->resume();
  WorkerEventData chunk;
  chunk.type = WorkerEventType::ChunkReady;
  chunk.chunkPath = u"/tmp/s/upload_queue/\u00fcber_000.mp4";
  chunk.chunkIndex = 3;
  chunk.durationMs = 600000;
  chunk.isFinal = true;
  worker->fire(chunk);
  WorkerEventData error;
  error.type = WorkerEventType::Error;
  error.errorCode = 100;
  error.reason = "Finalize failed";
  worker->fire(error);
  WorkerEventData stalled;
  stalled.type = WorkerEventType::EncoderStalled;
  stalled.chunkIndex = 4;
  stalled.reason = "Encoder took no input";
  worker->fire(stalled);
  WorkerEventData gap;
  gap.type = WorkerEventType::RecordingGap;
  gap.gapAtMs = 8040;
  gap.lostPictureMs = 29967;
  gap.lostSoundMs = 700;
  worker->fire(gap);
  WorkerEventData complete;
  complete.type = WorkerEventType::Complete;
  // Five billion milliseconds is beyond the 32-bit limit of 2147483647, so a narrowed duration
  // would be noticed.
  complete.durationMs = 5000000000;
  worker->fire(complete);
  pumpUntil([&] { return events_.size() == 8; });

  EXPECT_EQ(eventNames(), (std::vector<std::string>{"onStart", "onPause", "onResume", "onChunkReady", "onError",
                                                    "onEncoderStalled", "onRecordingGap", "onComplete"}));
  EXPECT_EQ(events_[6].value, EncodableValue(EncodableMap{{"atMs", EncodableValue(int64_t{8040})},
                                                          {"pictureMs", EncodableValue(int64_t{29967})},
                                                          {"soundMs", EncodableValue(int64_t{700})}}));
  EXPECT_EQ(events_[5].value, EncodableValue(EncodableMap{{"chunkIndex", EncodableValue(int32_t{4})},
                                                          {"reason", EncodableValue("Encoder took no input")}}));
  EXPECT_TRUE(events_[0].value.isNull());
  EXPECT_EQ(events_[3].value, EncodableValue(EncodableMap{{"chunkPath", EncodableValue("/tmp/s/upload_queue/\xC3\xBC"
                                                                                       "ber_000.mp4")},
                                                          {"chunkIndex", EncodableValue(int32_t{3})},
                                                          {"durationMs", EncodableValue(int64_t{600000})},
                                                          {"isFinal", EncodableValue(true)}}));
  EXPECT_EQ(events_[4].value, EncodableValue(EncodableMap{{"errorCode", EncodableValue(int32_t{100})},
                                                          {"reason", EncodableValue("Finalize failed")}}));
  EXPECT_EQ(events_[7].value, EncodableValue(EncodableMap{{"durationMs", EncodableValue(int64_t{5000000000})}}));
}

TEST_F(PluginTest, EventsRaisedDuringACallArriveAfterItsReply) {
  // The hook makes the worker raise its last chunk and its completion from inside the stop, while
  // the call is still being handled. Without ordering, these events could overtake the reply.
  rig_.prepareWorker = [](FakeWorker& worker) {
    worker.onStop = [](FakeWorker& w) {
      WorkerEventData chunk;
      chunk.type = WorkerEventType::ChunkReady;
      chunk.isFinal = true;
      w.fire(chunk);
      WorkerEventData complete;
      complete.type = WorkerEventType::Complete;
      w.fire(complete);
    };
  };
  makePlugin();
  call("startRecording", StartMap());
  // Uses the callback form instead of call() so that the reply gets its own timeline entry at the
  // moment it arrives.
  recorderChannel_->invokeMethod(
      "stopRecording", EncodableValue(),
      std::make_unique<MethodResultFunctions>([this](const EncodableValue&) { timeline_->add("reply:stopRecording"); },
                                              nullptr, nullptr));
  pumpUntil([&] { return timeline_->snapshot().size() == 3; });
  EXPECT_EQ(timeline_->snapshot(),
            (std::vector<std::string>{"reply:stopRecording", "event:onChunkReady", "event:onComplete"}));
}

TEST_F(PluginTest, EventsFromManyThreadsKeepTheirAppendOrder) {
  makePlugin();
  std::mutex orderMutex;
  std::vector<int32_t> appended;
  std::vector<std::thread> producers;
  // Four threads send 50 events each, 200 in all. An id holds both thread and position, so 2007 is
  // the eighth event of thread 2 and no id occurs twice.
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The lock must cover both the note and the send. If it were released between them,
        // another thread could send first and the two orders would differ without any fault in the
        // plug-in.
        std::lock_guard lock(orderMutex);  // makes the append order observable
        appended.push_back(t * 1000 + i);
        plugin_->SendTaskComplete(t * 1000 + i, 1700000000);
      }
    });
  }
  for (auto& p : producers) p.join();
  pumpUntil([&] { return events_.size() == 200; });
  std::vector<int32_t> delivered;
  for (const auto& e : events_) delivered.push_back(e.value.find("taskId")->as<int32_t>());
  EXPECT_EQ(delivered, appended);
  EXPECT_EQ(*events_[0].value.find("completedAt"), EncodableValue(int64_t{1700000000}));
}

TEST_F(PluginTest, TheGameWindowClosesBeforeTheEndOfARecordingIsReported) {
  makePlugin();
  call("startRecording", StartMap());
  struct Case {
    WorkerEventType type;
    bool rotationFailed;
    bool closes;
  };
  // A completion closes the game window unless its rotation failed, in which case the window
  // stays. An error closes it even with that flag set.
  const Case cases[] = {{WorkerEventType::Complete, false, true},
                        {WorkerEventType::Complete, true, false},
                        {WorkerEventType::Error, true, true}};
  for (const auto& c : cases) {
    // Opens the window again for each case, since an earlier one may have closed it. Clearing the
    // timeline afterwards drops the entries of that opening, including the close of a window left
    // over.
    call("openGameUrl", EncodableValue("https://play.example/g?\xC3\xA9"));
    timeline_->entries.clear();
    WorkerEventData event;
    event.type = c.type;
    event.rotationFailed = c.rotationFailed;
    rig_.worker(0)->fire(event);
    const std::string name = c.type == WorkerEventType::Complete ? "event:onComplete" : "event:onError";
    pumpUntil([&] { return !timeline_->snapshot().empty() && timeline_->snapshot().back() == name; });
    // The whole timeline is compared, so a close that is missing, unexpected or later than the
    // event fails the case.
    std::vector<std::string> expected;
    if (c.closes) expected.push_back("first:close");
    expected.push_back(name);
    EXPECT_EQ(timeline_->snapshot(), expected);
  }
  // Opened as UTF-8 text, titled "Vorla", default size.
  call("openGameUrl", EncodableValue("https://play.example/g?\xC3\xA9"));
  EXPECT_EQ(timeline_->snapshot().back(), "first:open https://play.example/g?\xC3\xA9 Vorla 0x0");
}

// The second opening replaces the first window and closeWebView ends the second, which gives two
// closed events. Only the second window carries an id, so the first reports null.
TEST_F(PluginTest, WebViewWindowReportsEachClosedWindowOnItsChannel) {
  makePlugin();
  // A null title gives the default one, and both integer widths are accepted for the size.
  call("openWebView", EncodableMap{{"url", EncodableValue("https://a.example")},
                                   {"title", EncodableValue()},
                                   {"width", EncodableValue(int32_t{800})},
                                   {"height", EncodableValue(int64_t{600})}});
  call("openWebView", EncodableMap{{"url", EncodableValue("https://b.example")},
                                   {"title", EncodableValue("Survey")},
                                   {"windowId", EncodableValue(int64_t{7})}});
  call("closeWebView");
  pumpUntil([&] { return events_.size() == 2; });
  EXPECT_EQ(events_[0].channel, "webview");
  EXPECT_EQ(events_[0].method, "webViewClosed");
  EXPECT_TRUE(events_[0].value.isNull());
  // A window opened with the app's tag reports it back.
  EXPECT_EQ(events_[1].channel, "webview");
  EXPECT_EQ(events_[1].value, EncodableValue(EncodableMap{{"windowId", EncodableValue(int64_t{7})}}));
  // Entry 1, skipped here, is the close of the first window caused by the second opening. Both
  // openings carry the name "first", so the same window object was used again.
  auto t = timeline_->snapshot();
  EXPECT_EQ(t[0], "first:open https://a.example Vorla 800x600");
  EXPECT_EQ(t[2], "first:open https://b.example Survey 0x0");
}

TEST_F(PluginTest, OverlayCallbacksBecomeEvents) {
  makePlugin();
  call("startRecording", StartMap());
  // The text in the middle is dropped and the two maps are kept, the last with neither id nor
  // title. The large id is 2^32 + 7, which leaves 7 in 32 bits.
  call("setOverlayTasks",
       EncodableList{
           EncodableMap{{"id", EncodableValue(int64_t{4294967303})}, {"title", EncodableValue("Find the key")}},
           EncodableValue("not a task"), EncodableMap{{"isCompleted", EncodableValue(true)}}});
  call("setOverlayTasks", EncodableValue("not a list"));
  // Still one entry: the call with a non-list did not reach the overlay, not even as an empty
  // list.
  ASSERT_EQ(rig_.ledger->overlayTasks.size(), 1u);
  const auto& tasks = rig_.ledger->overlayTasks[0];
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].id, 7);  // low 32 bits
  EXPECT_EQ(tasks[0].title, u"Find the key");
  EXPECT_FALSE(tasks[0].isCompleted);
  EXPECT_TRUE(tasks[1].isCompleted);

  rig_.overlay()->taskComplete(7, 1700000001);
  // The properties are merged over the event's own name, so a property called eventName wins:
  // "Clicked CTA" is sent as "Replaced".
  rig_.overlay()->segment("Clicked CTA", {{"name", "Pause"}, {"eventName", "Replaced"}});
  pumpUntil([&] { return events_.size() == 2; });
  EXPECT_EQ(events_[0].method, "onTaskComplete");
  EXPECT_EQ(events_[1].method, "trackSegmentEvent");
  EXPECT_EQ(events_[1].value,
            EncodableValue(EncodableMap{{"eventName", EncodableValue("Replaced")}, {"name", EncodableValue("Pause")}}));

  // Only a real boolean can hide the overlay. The integer 0 is not one and counts as true.
  call("setOverlayVisible", EncodableValue(int32_t{0}));
  call("setOverlayVisible", EncodableValue(false));
  EXPECT_EQ(rig_.ledger->overlayVisible, (std::vector<bool>{true, false}));
}

// Showing the warning pauses the recording, which is the first event. On reconnect the app must
// see onResume before it is told that the warning is over.
TEST_F(PluginTest, HeadphoneReconnectResumesBeforeTellingTheApp) {
  makePlugin();
  call("startRecording", StartMap());
  call("showHeadphoneWarning", EncodableValue("mic-7"));
  EXPECT_EQ(rig_.warning()->endpointId, "mic-7");
  rig_.warning()->reconnected();  // on the window's side: runs on the platform thread
  pumpUntil([&] { return events_.size() == 3; });
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"onPause", "onResume", "onHeadphoneWarningResume"}));

  // Choosing upload ends the recording. No call is waiting for it, so the test polls the
  // recorder's state.
  rig_.warning()->upload();
  pumpUntil([&] { return !rig_.recorder->isRecording(); });
}

// Starts a second preview over the first, then checks that stopping releases the meter and
// silences the levels.
TEST_F(PluginTest, MicPreviewSendsLevelsFromOneThreadUntilStopped) {
  makePlugin();
  call("startMicPreview", EncodableValue("a"));
  call("startMicPreview", EncodableValue(int32_t{3}));  // not a string: the default microphone
  // Waiting for the second opening matters, because three levels alone could all come from the
  // first preview.
  pumpUntil([&] { return events_.size() >= 3 && metersOpened().size() == 2; });
  EXPECT_EQ(metersOpened(), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(liveMeters_.load(), 1);
  call("stopMicPreview");
  // Checked right after the reply, with no further wait: stopMicPreview must not answer until the
  // meter has been destroyed.
  EXPECT_EQ(liveMeters_.load(), 0);
  flush();
  // The first flush delivers levels sent before the stop took effect. The second would bring in
  // any sent later, so an unchanged count shows that sending has ended.
  const size_t after = events_.size();
  flush();
  EXPECT_EQ(events_.size(), after);
  for (const auto& e : events_) {
    EXPECT_EQ(e.method, "onMicLevel");
    EXPECT_EQ(e.value, EncodableValue(0.25));
  }
  call("stopMicPreview");  // nothing running: nothing happens

  events_.clear();
  call("startMicPreview", EncodableValue("missing"));
  call("stopMicPreview");
  flush();
  EXPECT_TRUE(events_.empty());
}

// Asks for the devices three times with two different diagnostics. The repeated call must add
// nothing to the log, and each text must appear exactly once.
TEST_F(PluginTest, MicrophoneDiagnosticsAreLoggedOncePerChange) {
  makePlugin();
  ClearLog();
  listing_ = {{{"src.1", "Headset", true}}, "default output: Speakers; mic: Headset"};
  EncodableValue reply = call("getAudioInputDevices");
  call("getAudioInputDevices");
  EXPECT_EQ(reply, EncodableValue(EncodableList{EncodableMap{{"id", EncodableValue("src.1")},
                                                             {"name", EncodableValue("Headset")},
                                                             {"isHeadphone", EncodableValue(true)}}}));
  // Only the diagnostics change while the device list stays the same, so it is this text that
  // decides whether a new line is logged.
  listing_.diagnostics = "default output: Headphones; mic: Headset";
  call("getAudioInputDevices");
  std::string log = ReadLog();
  EXPECT_EQ(CountOccurrences(log, "audio endpoints | default output: Speakers; mic: Headset"), 1);
  EXPECT_EQ(CountOccurrences(log, "audio endpoints | default output: Headphones; mic: Headset"), 1);
}

TEST_F(PluginTest, DestroyingThePluginWhileEventsFlowIsSafe) {
  makePlugin();
  call("startRecording", StartMap());
  call("setOverlayTasks", EncodableList{EncodableMap{{"id", EncodableValue(int32_t{1})}}});
  // The pointers are fetched before the plug-in goes. The rig owns both fakes and outlives the
  // plug-in, so they can still be called afterwards.
  FakeWorker* worker = rig_.worker(0);
  FakeOverlay* overlay = rig_.overlay();
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    while (!stop) {
      worker->fire(WorkerEventType::Started);
      overlay->taskComplete(1, 2);
      overlay->segment("e", {});
    }
  });
  // Gives the producer time to get events flowing, so that the destruction falls in the middle of
  // them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  plugin_.reset();
  // Set only after the destruction, so the producer may still be calling in while the plug-in goes
  // and after it is gone. The join must follow before stop and the other captured locals leave
  // scope.
  stop = true;
  producer.join();
  // The callbacks handed out earlier are refused now.
  overlay->taskComplete(1, 2);
  overlay->segment("e", {});
}
