/*
 * Connects the recorder to the application's method channels: calls come in through one handler,
 * and recorder events go out as channel calls. Events can start on different threads, so they
 * become closures in a shared queue that tasks on the platform runner empty in order. Callbacks
 * given to the recorder pass through a gate, which the destructor closes to wait for running ones
 * and refuse later ones. The microphone preview has its own thread and feeds the same queue.
 * Adapters at the end bind the service interfaces to platform code.
 */
#include "windows/vorla_recorder/vorla_recorder_plugin.h"

#include <chrono>
#include <stdexcept>

#include "platform/audio/level_meter.h"
#include "windows/vorla_recorder/device_queries.h"
#include "windows/vorla_recorder/game_web_window.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/recorder/wgc_capture.h"
#include "windows/vorla_recorder/screen_sources.h"
#include "windows/vorla_recorder/vorla_recorder.h"

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr const char* kTag = "Plugin";

// Events to the application point right (calls from it point left).
void LogEvent(const std::string& text) {
  // The text starts a new literal because a hex escape takes in all hex digits that follow, and
  // the "a" of "app" is one.
  RecorderLog(kTag,
              "\xE2\x86\x92"
              "app: " +
                  text);
}

}  // namespace

// Integers are accepted and turned into decimal text, so 42 gives "42". A missing key or a value
// of another type, such as a bool, gives the fallback.
std::string GetStringArg(const EncodableMap& map, const std::string& key, const std::string& fallback) {
  auto it = map.find(key);
  if (it == map.end()) return fallback;
  if (const auto* text = it->second.getIf<std::string>()) return *text;
  if (const auto* i32 = it->second.getIf<int32_t>()) return std::to_string(*i32);
  if (const auto* i64 = it->second.getIf<int64_t>()) return std::to_string(*i64);
  return fallback;
}

// Converts nothing: an integer 1 gives the fallback, not true.
bool GetBoolArg(const EncodableMap& map, const std::string& key, bool fallback) {
  auto it = map.find(key);
  if (it == map.end()) return fallback;
  if (const auto* flag = it->second.getIf<bool>()) return *flag;
  return fallback;
}

// Tries both widths, since an integer is held as either 32 or 64 bits. Text and floating-point
// values give the fallback.
int64_t GetIntArg(const EncodableMap& map, const std::string& key, int64_t fallback) {
  auto it = map.find(key);
  if (it == map.end()) return fallback;
  if (const auto* i32 = it->second.getIf<int32_t>()) return *i32;
  if (const auto* i64 = it->second.getIf<int64_t>()) return *i64;
  return fallback;
}

// Runs the body unless the gate is closed, and returns whether it ran. The mutex covers only the
// bookkeeping, so bodies may overlap on different threads or enter the gate again.
bool CallbackGate::run(const std::function<void()>& body) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    inFlight_.push_back(std::this_thread::get_id());
  }
  // A destructor does the sign-off so that it also happens when the body throws. It erases a
  // single entry: a thread that entered twice keeps its outer one until that call ends.
  struct Leave {
    CallbackGate* gate;
    ~Leave() {
      std::lock_guard lock(gate->mutex_);
      auto& ids = gate->inFlight_;
      auto it = std::find(ids.begin(), ids.end(), std::this_thread::get_id());
      if (it != ids.end()) ids.erase(it);
      gate->idle_.notify_all();
    }
  } leave{this};
  body();
  return true;
}

void CallbackGate::close() {
  std::unique_lock lock(mutex_);
  // Closed before the wait, so no new entry can be added and the list only shrinks. With threads A
  // and B inside and A closing, the wait ends once B has left, even though A's own entry remains.
  open_ = false;
  // A callback on this very thread (the closer is inside it) cannot be waited for.
  idle_.wait(lock, [this] {
    for (auto id : inFlight_) {
      if (id != std::this_thread::get_id()) return false;
    }
    return true;
  });
}

// The registrar takes ownership of the plugin. The recorder is only referenced and has to outlive
// it, because the destructor still clears its callbacks.
void VorlaRecorderPlugin::RegisterWithRegistrar(engine::PluginRegistrar* registrar, VorlaRecorder& recorder) {
  registrar->addPlugin(
      std::make_unique<VorlaRecorderPlugin>(registrar, recorder, RecorderPlatformServices::production()));
}

VorlaRecorderPlugin::VorlaRecorderPlugin(engine::PluginRegistrar* registrar, VorlaRecorder& recorder,
                                         RecorderPlatformServices services)
    : registrar_(registrar),
      recorder_(recorder),
      services_(std::move(services)),
      platformRunner_(registrar->platformTaskRunner()),
      hasView_(registrar->view() != nullptr),
      queue_(std::make_shared<EventQueue>()),
      gate_(std::make_shared<CallbackGate>()) {
  // The channels live in the queue object, beside the closures that use them, so a drain holding
  // the queue also keeps them alive.
  queue_->recorderChannel = std::make_unique<engine::MethodChannel>(registrar->messenger(), kRecorderChannel);
  queue_->webViewChannel = std::make_unique<engine::MethodChannel>(registrar->messenger(), kWebViewChannel);
  queue_->recorderChannel->setMethodCallHandler(
      [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        HandleMethodCall(call, std::move(result));
      });

  // The callbacks hold the gate by value. One that outlives the plugin still finds a valid gate,
  // which refuses it before `this` is used.
  auto gate = gate_;
  recorder_.setEventCallback(
      [this, gate](WorkerEventData event) { gate->run([&] { SendWorkerEvent(std::move(event)); }); });
  recorder_.setSegmentEventCallback(
      [this, gate](const std::string& name, const std::map<std::string, std::string>& props) {
        gate->run([&] { SendSegmentEvent(name, props); });
      });
  // Window actions (a stop from the overlay or the warning) run where the channel's calls
  // run, one at a time with them, and never on the GUI thread.
  engine::TaskRunner* runner = platformRunner_;
  recorder_.setWindowActionRunner([runner, gate](std::function<void()> action) {
    // The action passes the gate when it runs, not when it is posted, so one still waiting when
    // the plugin goes away is refused.
    runner->post([gate, action = std::move(action)] { gate->run(action); });
  });
}

VorlaRecorderPlugin::~VorlaRecorderPlugin() {
  // Comes first because the preview thread uses this object and has to be joined while it is
  // whole.
  StopMicPreview();
  std::shared_ptr<WebWindow> game, webView;
  {
    // Only the pointers are copied under the lock; the windows are closed after it is released.
    std::lock_guard lock(windowsMutex_);
    game = gameWindow_;
    webView = webViewWindow_;
  }
  if (game) game->Close();
  if (webView) webView->Close();
  recorder_.setEventCallback(nullptr);
  recorder_.setSegmentEventCallback(nullptr);
  recorder_.setWindowActionRunner(nullptr);
  // Overlay and warning callbacks handed out earlier still point here: wait for those in
  // flight and refuse later ones.
  gate_->close();
  queue_->recorderChannel->setMethodCallHandler(nullptr);
  // Events not yet delivered are dropped. A drain task that still runs later finds the queue
  // closed or already gone.
  std::lock_guard lock(queue_->mutex);
  queue_->closed = true;
  queue_->items.clear();
}

void VorlaRecorderPlugin::HandleMethodCall(const engine::MethodCall& call,
                                           std::unique_ptr<engine::MethodResult> result) {
  try {
    // The handler replies through the result itself. An exception becomes an error reply only if
    // no reply went out before, so a call is not answered twice.
    handle(call, *result);
  } catch (const std::exception& e) {
    if (!result->hasReplied()) result->error("NATIVE_ERROR", e.what());
  } catch (...) {
    if (!result->hasReplied()) result->error("NATIVE_ERROR", "Unknown error");
  }
}

// Makes the window on first use and then returns the same one. The slot has to be a member guarded
// by windowsMutex_; without a factory the result can be null.
std::shared_ptr<WebWindow> VorlaRecorderPlugin::webWindow(std::shared_ptr<WebWindow>& slot) {
  std::lock_guard lock(windowsMutex_);
  if (!slot && services_.makeWebWindow) slot = std::shared_ptr<WebWindow>(services_.makeWebWindow());
  return slot;
}

// ---- Events -------------------------------------------------------------------------------

void VorlaRecorderPlugin::enqueue(std::function<void()> item, bool wake) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closed) return;
    queue_->items.push_back(std::move(item));
  }
  // An item queued without a wake stays until a later one posts a drain, which then runs both in
  // order. The post happens outside the queue's lock.
  if (!wake || !platformRunner_) return;
  // The posted task does not keep the queue alive, so after the plugin is gone it does nothing.
  std::weak_ptr<EventQueue> weak = queue_;
  platformRunner_->post([weak] {
    if (auto queue = weak.lock()) DrainEventQueue(queue);
  });
}

void VorlaRecorderPlugin::DrainEventQueue(const std::shared_ptr<EventQueue>& queue) {
  std::deque<std::function<void()>> items;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->closed) return;
    // Takes the whole batch so that items run without the lock and may queue more. If three events
    // are posted before the first drain runs, it sends all three and the other two drains find
    // nothing.
    items.swap(queue->items);
  }
  while (!items.empty()) {
    auto item = std::move(items.front());
    items.pop_front();
    item();
  }
}

void VorlaRecorderPlugin::SendEventToApp(const std::string& method, EncodableValue value) {
  // Without a view the event is discarded, not kept for later.
  if (!hasView_) return;
  // std::function needs a copyable closure; sharing the value makes such copies cheap.
  auto shared = std::make_shared<EncodableValue>(std::move(value));
  // A plain pointer is enough because the closure runs only while a drain holds the queue. A
  // shared_ptr here would make the queue own itself through its items.
  EventQueue* queue = queue_.get();
  enqueue([queue, method, shared] { queue->recorderChannel->invokeMethod(method, *shared, nullptr); }, true);
}

// Sends a map such as {"windowId": 7}, or an empty value when there is no id. Without a view the
// item is queued but no drain is posted for it.
void VorlaRecorderPlugin::SendWebViewClosed(std::optional<int64_t> windowId) {
  auto shared = windowId ? std::make_shared<EncodableValue>(EncodableMap{{"windowId", EncodableValue(*windowId)}})
                         : std::make_shared<EncodableValue>();
  EventQueue* queue = queue_.get();
  enqueue([queue, shared] { queue->webViewChannel->invokeMethod("webViewClosed", *shared, nullptr); }, hasView_);
}

// Has to be followed by SendEventToApp on the same thread: the close is queued without a wake, and
// the drain posted for that event runs it first.
void VorlaRecorderPlugin::closeGameWindowBeforeNextEvent() {
  std::shared_ptr<WebWindow> game;
  {
    std::lock_guard lock(windowsMutex_);
    game = gameWindow_;
  }
  if (!game) return;
  // Without a view the following event is discarded and would post no drain, so the window is
  // closed directly.
  if (!hasView_) {
    game->Close();
    return;
  }
  // Queued ahead of the event it belongs to: the close reaches the GUI thread before the
  // application hears that the recording ended, and this thread never waits for the GUI.
  enqueue([game] { game->Close(); }, false);
}

void VorlaRecorderPlugin::SendWorkerEvent(WorkerEventData event) {
  switch (event.type) {
    case WorkerEventType::Started:
      LogEvent("onStart");
      SendEventToApp("onStart", EncodableValue());
      break;
    case WorkerEventType::Paused:
      LogEvent("onPause");
      SendEventToApp("onPause", EncodableValue());
      break;
    case WorkerEventType::Resumed:
      LogEvent("onResume");
      SendEventToApp("onResume", EncodableValue());
      break;
    case WorkerEventType::Complete:
      // A Complete with rotationFailed set leaves the game window open, while an Error closes it
      // in every case.
      if (!event.rotationFailed) closeGameWindowBeforeNextEvent();
      LogEvent("onComplete | durationMs=" + std::to_string(event.durationMs));
      SendEventToApp("onComplete", EncodableMap{{"durationMs", EncodableValue(event.durationMs)}});
      break;
    case WorkerEventType::Error:
      closeGameWindowBeforeNextEvent();
      LogEvent("onError | code=" + std::to_string(event.errorCode) + " reason=" + event.reason);
      SendEventToApp("onError", EncodableMap{{"errorCode", EncodableValue(event.errorCode)},
                                             {"reason", EncodableValue(event.reason)}});
      break;
    // The braces give path its own scope; without them the later case labels would jump past its
    // initialization, which C++ forbids.
    case WorkerEventType::ChunkReady: {
      std::string path = WideToUtf8(event.chunkPath);
      LogEvent("onChunkReady | chunk=" + std::to_string(event.chunkIndex) +
               " durationMs=" + std::to_string(event.durationMs) + " path=" + path);
      SendEventToApp("onChunkReady", EncodableMap{{"chunkPath", EncodableValue(path)},
                                                  {"chunkIndex", EncodableValue(event.chunkIndex)},
                                                  {"durationMs", EncodableValue(event.durationMs)},
                                                  {"isFinal", EncodableValue(event.isFinal)}});
      break;
    }
    case WorkerEventType::EncoderStalled:
      // The recording goes on with a new encoder; the app tells the tester at once.
      LogEvent("onEncoderStalled | chunk=" + std::to_string(event.chunkIndex) + " reason=" + event.reason);
      SendEventToApp("onEncoderStalled", EncodableMap{{"chunkIndex", EncodableValue(event.chunkIndex)},
                                                      {"reason", EncodableValue(event.reason)}});
      break;
    case WorkerEventType::RecordingGap:
      // The recording goes on; the app tells the tester what could not be kept.
      LogEvent("onRecordingGap | atMs=" + std::to_string(event.gapAtMs) +
               " pictureMs=" + std::to_string(event.lostPictureMs) + " soundMs=" + std::to_string(event.lostSoundMs));
      SendEventToApp("onRecordingGap", EncodableMap{{"atMs", EncodableValue(event.gapAtMs)},
                                                    {"pictureMs", EncodableValue(event.lostPictureMs)},
                                                    {"soundMs", EncodableValue(event.lostSoundMs)}});
      break;
  }
}

void VorlaRecorderPlugin::SendTaskComplete(int32_t taskId, int64_t completedAt) {
  LogEvent("onTaskComplete | taskId=" + std::to_string(taskId) + " completedAt=" + std::to_string(completedAt));
  SendEventToApp("onTaskComplete",
                 EncodableMap{{"taskId", EncodableValue(taskId)}, {"completedAt", EncodableValue(completedAt)}});
}

void VorlaRecorderPlugin::SendSegmentEvent(const std::string& eventName,
                                           const std::map<std::string, std::string>& properties) {
  // The name is put in first and the properties are assigned over it, so a property called
  // "eventName" would replace the event's name.
  EncodableMap map{{"eventName", EncodableValue(eventName)}};
  for (const auto& [key, value] : properties) map[key] = EncodableValue(value);
  SendEventToApp("trackSegmentEvent", EncodableValue(std::move(map)));
}

// ---- Microphone level preview --------------------------------------------------------------

void VorlaRecorderPlugin::StartMicPreview(const std::string& deviceId) {
  // Ends and joins an earlier preview first: assigning to a std::thread that is still joinable
  // terminates the process.
  StopMicPreview();
  // Set before the thread exists, since its loop ends as soon as it sees false.
  micRunning_ = true;
  try {
    micThread_ = std::thread(&VorlaRecorderPlugin::MicPreviewLoop, this, deviceId);
  } catch (...) {
    // Creating a thread can throw; the flag is put back before the error goes on to the caller.
    micRunning_ = false;
    throw;
  }
}

void VorlaRecorderPlugin::StopMicPreview() {
  {
    // The flag changes under the mutex the loop waits with. Otherwise the notification could fall
    // between the loop's test and its sleep, and the join would wait out the rest of the interval.
    std::lock_guard lock(micWakeMutex_);
    micRunning_ = false;
  }
  micWake_.notify_all();
  // Also needed after the loop ended by itself, because a finished thread stays joinable. Must not
  // be called on the preview thread, which cannot join itself.
  if (micThread_.joinable()) micThread_.join();
}

void VorlaRecorderPlugin::MicPreviewLoop(std::string deviceId) {
  std::unique_ptr<MicLevelMeter> meter;
  if (services_.openMicLevelMeter) meter = services_.openMicLevelMeter(deviceId);
  if (!meter) {
    // The device could not be opened: the preview ends without sending a level, and the thread
    // waits to be joined by the next stop.
    micRunning_ = false;
    return;
  }
  for (;;) {
    {
      std::unique_lock lock(micWakeMutex_);
      // Waits before reading, so the first level is sent one interval after the meter opens. A
      // stop wakes it early.
      micWake_.wait_for(lock, services_.micLevelInterval, [this] { return !micRunning_.load(); });
      if (!micRunning_.load()) break;
    }
    // Read and sent without the mutex, so a stop can set its flag in the meantime.
    SendEventToApp("onMicLevel", EncodableValue(meter->readPeak()));
  }
}

namespace {

// The meter is public so that production() can open it before handing the object out as the
// interface.
class PlatformMicLevelMeter : public MicLevelMeter {
 public:
  double readPeak() override { return meter.readPeak(); }
  platform::audio::LevelMeter meter;
};

// Adapts GameWebWindow to the interface kept in the plugin's window slots; the real window object
// lives as long as the adapter, across several openings.
class HostWebWindow : public WebWindow {
 public:
  void Open(const std::u16string& url, const std::u16string& title, std::function<void()> onClosed, int32_t width,
            int32_t height) override {
    window_.Open(url, title, std::move(onClosed), width, height);
  }
  void Close() override { window_.Close(); }

 private:
  GameWebWindow window_;
};

}  // namespace

RecorderPlatformServices RecorderPlatformServices::production() {
  RecorderPlatformServices services;
  services.isCaptureAvailable = [] { return WgcCapture::isCaptureAvailable(); };
  services.screenSources = [] { return GetScreenSources(); };
  services.captureMonitorPng = [](uint64_t monitor, int width) { return CaptureMonitorPng(monitor, width); };
  services.captureDevices = [] { return GetAudioInputDevices(); };
  services.isHeadphoneOutputConnected = [] { return IsHeadphoneOutputConnected(); };
  services.videoDurationMs = [](const std::string& path) { return GetVideoDuration(path); };
  services.openMicLevelMeter = [](const std::string& deviceId) -> std::unique_ptr<MicLevelMeter> {
    auto meter = std::make_unique<PlatformMicLevelMeter>();
    // A failed open destroys the meter and returns null, which MicPreviewLoop takes as the sign to
    // end.
    if (meter->meter.open(deviceId) != platform::audio::kOk) return nullptr;
    return meter;
  };
  services.makeWebWindow = []() -> std::unique_ptr<WebWindow> { return std::make_unique<HostWebWindow>(); };
  return services;
}
