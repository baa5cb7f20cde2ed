#include "windows/vorla_recorder/vorla_recorder_plugin.h"

#include <chrono>
#include <limits>
#include <stdexcept>

#include "platform/audio/level_meter.h"
#include "windows/vorla_recorder/device_queries.h"
#include "windows/vorla_recorder/game_web_window.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/recorder/session_recovery.h"
#include "windows/vorla_recorder/recorder/wgc_capture.h"
#include "windows/vorla_recorder/screen_sources.h"
#include "windows/vorla_recorder/vorla_recorder.h"

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr const char* kTag = "Plugin";

// Calls from the application point left, events to it point right.
void LogCall(const std::string& text) { RecorderLog(kTag, "\xE2\x86\x90" "app: " + text); }
void LogEvent(const std::string& text) { RecorderLog(kTag, "\xE2\x86\x92" "app: " + text); }

int64_t SaturatingTimes1000(int64_t seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / 1000;
  if (seconds > kMax) return std::numeric_limits<int64_t>::max();
  if (seconds < kMin) return std::numeric_limits<int64_t>::min();
  return seconds * 1000;
}

std::string StringArgument(const EncodableValue& value) {
  const auto* text = value.getIf<std::string>();
  return text ? *text : std::string();
}

// The last microphone diagnostics written to the log; the device dialog polls the list every
// few seconds and an unchanged picture is not worth another line.
std::mutex gDiagnosticsMutex;
std::string gLastDiagnostics;

}  // namespace

std::string GetStringArg(const EncodableMap& map, const std::string& key,
                         const std::string& fallback) {
  auto it = map.find(key);
  if (it == map.end()) return fallback;
  if (const auto* text = it->second.getIf<std::string>()) return *text;
  if (const auto* i32 = it->second.getIf<int32_t>()) return std::to_string(*i32);
  if (const auto* i64 = it->second.getIf<int64_t>()) return std::to_string(*i64);
  return fallback;
}

bool GetBoolArg(const EncodableMap& map, const std::string& key, bool fallback) {
  auto it = map.find(key);
  if (it == map.end()) return fallback;
  if (const auto* flag = it->second.getIf<bool>()) return *flag;
  return fallback;
}

int64_t GetIntArg(const EncodableMap& map, const std::string& key, int64_t fallback) {
  auto it = map.find(key);
  if (it == map.end()) return fallback;
  if (const auto* i32 = it->second.getIf<int32_t>()) return *i32;
  if (const auto* i64 = it->second.getIf<int64_t>()) return *i64;
  return fallback;
}

bool CallbackGate::run(const std::function<void()>& body) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    inFlight_.push_back(std::this_thread::get_id());
  }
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
  open_ = false;
  // A callback on this very thread (the closer is inside it) cannot be waited for.
  idle_.wait(lock, [this] {
    for (auto id : inFlight_) {
      if (id != std::this_thread::get_id()) return false;
    }
    return true;
  });
}

void VorlaRecorderPlugin::RegisterWithRegistrar(engine::PluginRegistrar* registrar) {
  registrar->addPlugin(std::make_unique<VorlaRecorderPlugin>(
      registrar, VorlaRecorder::instance(), RecorderPlatformServices::production()));
}

VorlaRecorderPlugin::VorlaRecorderPlugin(engine::PluginRegistrar* registrar,
                                         VorlaRecorder& recorder,
                                         RecorderPlatformServices services)
    : registrar_(registrar),
      recorder_(recorder),
      services_(std::move(services)),
      platformRunner_(registrar->platformTaskRunner()),
      hasView_(registrar->view() != nullptr),
      queue_(std::make_shared<EventQueue>()),
      gate_(std::make_shared<CallbackGate>()) {
  queue_->recorderChannel =
      std::make_unique<engine::MethodChannel>(registrar->messenger(), kRecorderChannel);
  queue_->webViewChannel =
      std::make_unique<engine::MethodChannel>(registrar->messenger(), kWebViewChannel);
  queue_->recorderChannel->setMethodCallHandler(
      [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        HandleMethodCall(call, std::move(result));
      });

  auto gate = gate_;
  recorder_.setEventCallback([this, gate](WorkerEventData event) {
    gate->run([&] { SendWorkerEvent(std::move(event)); });
  });
  recorder_.setSegmentEventCallback(
      [this, gate](const std::string& name, const std::map<std::string, std::string>& props) {
        gate->run([&] { SendSegmentEvent(name, props); });
      });
  // Window actions (a stop from the overlay or the warning) run where the channel's calls
  // run, one at a time with them, and never on the GUI thread.
  engine::TaskRunner* runner = platformRunner_;
  recorder_.setWindowActionRunner([runner, gate](std::function<void()> action) {
    runner->post([gate, action = std::move(action)] { gate->run(action); });
  });
}

VorlaRecorderPlugin::~VorlaRecorderPlugin() {
  StopMicPreview();
  std::shared_ptr<WebWindow> game, webView;
  {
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
  std::lock_guard lock(queue_->mutex);
  queue_->closed = true;
  queue_->items.clear();
}

void VorlaRecorderPlugin::HandleMethodCall(const engine::MethodCall& call,
                                           std::unique_ptr<engine::MethodResult> result) {
  try {
    handle(call, *result);
  } catch (const std::exception& e) {
    if (!result->hasReplied()) result->error("NATIVE_ERROR", e.what());
  } catch (...) {
    if (!result->hasReplied()) result->error("NATIVE_ERROR", "Unknown error");
  }
}

std::shared_ptr<WebWindow> VorlaRecorderPlugin::webWindow(std::shared_ptr<WebWindow>& slot) {
  std::lock_guard lock(windowsMutex_);
  if (!slot && services_.makeWebWindow) slot = std::shared_ptr<WebWindow>(services_.makeWebWindow());
  return slot;
}

void VorlaRecorderPlugin::handle(const engine::MethodCall& call, engine::MethodResult& result) {
  const std::string& method = call.method;
  const EncodableValue& args = call.arguments;

  if (method == "startRecording") {
    const auto* map = args.getIf<EncodableMap>();
    if (!map) return result.error("BAD_ARGS", "Expected map");
    RecordingParams params;
    params.reqId = GetStringArg(*map, "reqId", "");
    params.responseId = GetStringArg(*map, "responseId", "");
    params.gameName = GetStringArg(*map, "gameName", "");
    params.token = GetStringArg(*map, "token", "");
    params.refreshToken = GetStringArg(*map, "refreshToken", "");
    params.userId = GetStringArg(*map, "userId", "");
    params.userName = GetStringArg(*map, "userName", "");
    params.remainingTimeMs = SaturatingTimes1000(GetIntArg(*map, "remainingTime", 0));
    params.isVoiceRecordingEnabled = GetBoolArg(*map, "isVoiceRecordingEnabled", true);
    params.screenSourceId = GetStringArg(*map, "screenSourceId", "");
    params.micDeviceId = GetStringArg(*map, "micDeviceId", "");
    params.chunkDurationMs = GetIntArg(*map, "chunkDurationMs", 600000);
    // Only identifiers: the map carries the tester's tokens.
    LogCall("startRecording | reqId=" + params.reqId + " responseId=" + params.responseId +
            " remainingTimeMs=" + std::to_string(params.remainingTimeMs));
    recorder_.startScreenRecording(std::move(params));
    return result.success(EncodableValue("started"));
  }
  if (method == "stopRecording") {
    LogCall("stopRecording");
    recorder_.stopScreenRecording();
    return result.success();
  }
  if (method == "pauseRecording") {
    LogCall("pauseRecording");
    recorder_.pauseScreenRecording();
    return result.success();
  }
  if (method == "resumeRecording") {
    LogCall("resumeRecording");
    recorder_.resumeScreenRecording();
    return result.success();
  }
  if (method == "openGameUrl") {
    const auto* url = args.getIf<std::string>();
    if (!url || url->empty()) return result.error("BAD_ARGS", "Expected url string");
    LogCall("openGameUrl | url=" + *url);
    if (auto window = webWindow(gameWindow_)) window->Open(Utf8ToWide(*url), u"Vorla", nullptr, 0, 0);
    return result.success();
  }
  if (method == "openWebView") {
    const auto* map = args.getIf<EncodableMap>();
    if (!map) return result.error("BAD_ARGS", "Expected map");
    std::string url = GetStringArg(*map, "url", "");
    if (url.empty()) return result.error("BAD_ARGS", "url is required");
    std::string title = GetStringArg(*map, "title", "Vorla");
    auto width = static_cast<int32_t>(GetIntArg(*map, "width", 0));
    auto height = static_cast<int32_t>(GetIntArg(*map, "height", 0));
    // The app's own tag for this window, echoed when it closes: a window replaced by a newer one
    // reports its closing too, and the app must tell the two apart.
    std::optional<int64_t> windowId;
    if (map->count("windowId")) windowId = GetIntArg(*map, "windowId", 0);
    LogCall("openWebView | url=" + url + " title=" + title + " w=" + std::to_string(width) +
            " h=" + std::to_string(height));
    if (auto window = webWindow(webViewWindow_)) {
      auto gate = gate_;
      window->Open(Utf8ToWide(url), Utf8ToWide(title),
                   [this, gate, windowId] { gate->run([this, windowId] { SendWebViewClosed(windowId); }); }, width,
                   height);
    }
    return result.success();
  }
  if (method == "closeWebView") {
    LogCall("closeWebView");
    std::shared_ptr<WebWindow> window;
    {
      std::lock_guard lock(windowsMutex_);
      window = webViewWindow_;
    }
    if (window) window->Close();
    return result.success();
  }
  if (method == "setOverlayTasks") {
    const auto* list = args.getIf<EncodableList>();
    if (!list) return result.success();
    std::vector<OverlayTask> tasks;
    for (const auto& entry : *list) {
      const auto* map = entry.getIf<EncodableMap>();
      if (!map) continue;
      OverlayTask task;
      task.id = static_cast<int32_t>(GetIntArg(*map, "id", 0));
      task.title = Utf8ToWide(GetStringArg(*map, "title", ""));
      task.isCompleted = GetBoolArg(*map, "isCompleted", false);
      tasks.push_back(std::move(task));
    }
    auto gate = gate_;
    recorder_.setOverlayTasks(std::move(tasks), [this, gate](int32_t taskId, int64_t completedAt) {
      gate->run([&] { SendTaskComplete(taskId, completedAt); });
    });
    return result.success();
  }
  if (method == "checkScreenCapturePermission") {
    return result.success(
        EncodableValue(services_.isCaptureAvailable ? services_.isCaptureAvailable() : false));
  }
  if (method == "getScreenSources") {
    EncodableList list;
    if (services_.screenSources) {
      for (const auto& source : services_.screenSources()) {
        list.emplace_back(EncodableMap{{"id", EncodableValue(source.id)},
                                       {"name", EncodableValue(source.name)},
                                       {"isPrimary", EncodableValue(source.isPrimary)}});
      }
    }
    return result.success(EncodableValue(std::move(list)));
  }
  if (method == "getAudioInputDevices") {
    CaptureDeviceList listing;
    if (services_.captureDevices) listing = services_.captureDevices();
    {
      std::lock_guard lock(gDiagnosticsMutex);
      if (listing.diagnostics != gLastDiagnostics) {
        gLastDiagnostics = listing.diagnostics;
        RecorderLog(kTag, "audio endpoints | " + listing.diagnostics);
      }
    }
    EncodableList list;
    for (const auto& device : listing.devices) {
      list.emplace_back(EncodableMap{{"id", EncodableValue(device.id)},
                                     {"name", EncodableValue(device.name)},
                                     {"isHeadphone", EncodableValue(device.isHeadphone)}});
    }
    return result.success(EncodableValue(std::move(list)));
  }
  if (method == "isHeadphoneOutputConnected") {
    return result.success(EncodableValue(
        services_.isHeadphoneOutputConnected ? services_.isHeadphoneOutputConnected() : false));
  }
  if (method == "startMicPreview") {
    StartMicPreview(StringArgument(args));
    return result.success();
  }
  if (method == "stopMicPreview") {
    StopMicPreview();
    return result.success();
  }
  if (method == "getScreenPreview") {
    uint64_t monitor = 0;
    std::string id = StringArgument(args);
    // Like the standard unsigned conversion: text without a leading number is an error.
    if (!id.empty()) monitor = std::stoull(id);
    std::vector<uint8_t> png;
    if (services_.captureMonitorPng) png = services_.captureMonitorPng(monitor, 320);
    return result.success(EncodableValue(std::move(png)));
  }
  if (method == "setOverlayVisible") {
    const auto* flag = args.getIf<bool>();
    recorder_.setOverlayVisible(flag ? *flag : true);
    return result.success();
  }
  if (method == "showHeadphoneWarning") {
    auto gate = gate_;
    VorlaRecorder* recorder = &recorder_;
    recorder_.showHeadphoneWarning(
        StringArgument(args), [gate, recorder] { gate->run([&] { recorder->stopScreenRecording(); }); },
        [this, gate, recorder] {
          gate->run([&] {
            recorder->resumeScreenRecording();
            SendEventToApp("onHeadphoneWarningResume", EncodableValue());
          });
        });
    return result.success();
  }
  if (method == "hideHeadphoneWarning") {
    recorder_.hideHeadphoneWarning();
    return result.success();
  }
  if (method == "initializeRecovery") {
    EncodableList list;
    for (const auto& chunk : recorder_.initializeRecovery()) {
      list.emplace_back(EncodableMap{{"filePath", EncodableValue(WideToUtf8(chunk.filePath))},
                                     {"gameName", EncodableValue(chunk.gameName)},
                                     {"username", EncodableValue(chunk.username)},
                                     {"responseId", EncodableValue(session_recovery::responseIdToInt64(chunk.responseId))},
                                     {"requestId", EncodableValue(chunk.requestId)}});
    }
    return result.success(EncodableValue(std::move(list)));
  }
  if (method == "joinChunkSound") {
    // A chunk whose sound a full disk kept apart is joined once its upload is due.
    const std::string path = StringArgument(args);
    return result.success(EncodableValue(!path.empty() && session_recovery::joinKeptSound(path)));
  }
  if (method == "isBusyRecording") {
    return result.success(EncodableValue(recorder_.isRecording()));
  }
  if (method == "getVideoDuration") {
    std::string path = StringArgument(args);
    int64_t ms = 0;
    if (!path.empty() && services_.videoDurationMs) ms = services_.videoDurationMs(path);
    return result.success(EncodableValue(ms));
  }
  result.notImplemented();
}

// ---- Events -------------------------------------------------------------------------------

void VorlaRecorderPlugin::enqueue(std::function<void()> item, bool wake) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closed) return;
    queue_->items.push_back(std::move(item));
  }
  if (!wake || !platformRunner_) return;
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
    items.swap(queue->items);
  }
  while (!items.empty()) {
    auto item = std::move(items.front());
    items.pop_front();
    item();
  }
}

void VorlaRecorderPlugin::SendEventToApp(const std::string& method, EncodableValue value) {
  if (!hasView_) return;
  auto shared = std::make_shared<EncodableValue>(std::move(value));
  EventQueue* queue = queue_.get();
  enqueue([queue, method, shared] { queue->recorderChannel->invokeMethod(method, *shared, nullptr); },
          true);
}

void VorlaRecorderPlugin::SendWebViewClosed(std::optional<int64_t> windowId) {
  auto shared = windowId ? std::make_shared<EncodableValue>(EncodableMap{{"windowId", EncodableValue(*windowId)}})
                         : std::make_shared<EncodableValue>();
  EventQueue* queue = queue_.get();
  enqueue([queue, shared] { queue->webViewChannel->invokeMethod("webViewClosed", *shared, nullptr); },
          hasView_);
}

void VorlaRecorderPlugin::closeGameWindowBeforeNextEvent() {
  std::shared_ptr<WebWindow> game;
  {
    std::lock_guard lock(windowsMutex_);
    game = gameWindow_;
  }
  if (!game) return;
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
  }
}

void VorlaRecorderPlugin::SendTaskComplete(int32_t taskId, int64_t completedAt) {
  LogEvent("onTaskComplete | taskId=" + std::to_string(taskId) +
           " completedAt=" + std::to_string(completedAt));
  SendEventToApp("onTaskComplete", EncodableMap{{"taskId", EncodableValue(taskId)},
                                                {"completedAt", EncodableValue(completedAt)}});
}

void VorlaRecorderPlugin::SendSegmentEvent(const std::string& eventName,
                                           const std::map<std::string, std::string>& properties) {
  EncodableMap map{{"eventName", EncodableValue(eventName)}};
  for (const auto& [key, value] : properties) map[key] = EncodableValue(value);
  SendEventToApp("trackSegmentEvent", EncodableValue(std::move(map)));
}

// ---- Microphone level preview --------------------------------------------------------------

void VorlaRecorderPlugin::StartMicPreview(const std::string& deviceId) {
  StopMicPreview();
  micRunning_ = true;
  try {
    micThread_ = std::thread(&VorlaRecorderPlugin::MicPreviewLoop, this, deviceId);
  } catch (...) {
    micRunning_ = false;
    throw;
  }
}

void VorlaRecorderPlugin::StopMicPreview() {
  {
    std::lock_guard lock(micWakeMutex_);
    micRunning_ = false;
  }
  micWake_.notify_all();
  if (micThread_.joinable()) micThread_.join();
}

void VorlaRecorderPlugin::MicPreviewLoop(std::string deviceId) {
  std::unique_ptr<MicLevelMeter> meter;
  if (services_.openMicLevelMeter) meter = services_.openMicLevelMeter(deviceId);
  if (!meter) {
    micRunning_ = false;
    return;
  }
  for (;;) {
    {
      std::unique_lock lock(micWakeMutex_);
      micWake_.wait_for(lock, services_.micLevelInterval, [this] { return !micRunning_.load(); });
      if (!micRunning_.load()) break;
    }
    SendEventToApp("onMicLevel", EncodableValue(meter->readPeak()));
  }
}

namespace {

class PlatformMicLevelMeter : public MicLevelMeter {
 public:
  double readPeak() override { return meter.readPeak(); }
  platform::audio::LevelMeter meter;
};

class HostWebWindow : public WebWindow {
 public:
  void Open(const std::u16string& url, const std::u16string& title, std::function<void()> onClosed,
            int32_t width, int32_t height) override {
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
    if (meter->meter.open(deviceId) != platform::audio::kOk) return nullptr;
    return meter;
  };
  services.makeWebWindow = []() -> std::unique_ptr<WebWindow> { return std::make_unique<HostWebWindow>(); };
  return services;
}
