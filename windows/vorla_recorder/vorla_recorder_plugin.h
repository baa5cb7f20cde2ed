#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "windows/vorla_recorder/recorder/audio_device_info.h"
#include "windows/vorla_recorder/screen_sources.h"

class VorlaRecorder;
struct WorkerEventData;

// Tolerant readers of the recorder channel's argument maps: a missing or mistyped entry gives
// the default, never an error.
std::string GetStringArg(const engine::EncodableMap& map, const std::string& key, const std::string& fallback);
bool GetBoolArg(const engine::EncodableMap& map, const std::string& key, bool fallback);
int64_t GetIntArg(const engine::EncodableMap& map, const std::string& key, int64_t fallback);

// Peak level of one microphone, opened for the level preview.
class MicLevelMeter {
 public:
  virtual ~MicLevelMeter() = default;
  // The peak (0.0 to 1.0) of what was captured since the last call.
  virtual double readPeak() = 0;
};

// A browser window that can be opened and closed from any thread (the window itself lives on
// the GUI thread). `onClosed` runs once per opened window, when it goes away.
class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual void Open(const std::u16string& url, const std::u16string& title, std::function<void()> onClosed,
                    int32_t width, int32_t height) = 0;
  virtual void Close() = 0;
};

// What the plug-in needs of the machine: monitors, microphones, media files and web windows.
// Every entry may be left empty; an empty entry answers like a failure of that query.
struct RecorderPlatformServices {
  std::function<bool()> isCaptureAvailable;
  std::function<std::vector<ScreenSourceEntry>()> screenSources;
  std::function<std::vector<uint8_t>(uint64_t monitor, int width)> captureMonitorPng;
  std::function<CaptureDeviceList()> captureDevices;
  std::function<bool()> isHeadphoneOutputConnected;
  std::function<int64_t(const std::string& path)> videoDurationMs;
  // Null when the device cannot be opened.
  std::function<std::unique_ptr<MicLevelMeter>(const std::string& deviceId)> openMicLevelMeter;
  std::function<std::unique_ptr<WebWindow>()> makeWebWindow;
  // How long the level preview waits between two levels.
  std::chrono::milliseconds micLevelInterval{80};

  // The implementations of this build.
  static RecorderPlatformServices production();
};

// Runs callbacks that point into an object until that object closes the gate. Closing waits
// for callbacks in flight on other threads, so no callback runs into a destroyed object.
class CallbackGate {
 public:
  // Runs `body` unless the gate is closed; false when it did not run.
  bool run(const std::function<void()>& body);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool open_ = true;
  std::vector<std::thread::id> inFlight_;
};

// The bridge between the application and the native recorder: serves the recorder channel
// (calls arrive on the platform thread, one at a time) and sends events back on it from any
// thread through one ordered queue that the platform thread drains.
class VorlaRecorderPlugin : public engine::Plugin {
 public:
  static constexpr const char* kRecorderChannel = "gg.vorla.brenvik.recorder";
  static constexpr const char* kWebViewChannel = "gg.vorla.brenvik.webview";

  // Serves `recorder`, which the host built for the run and keeps beyond the plug-in.
  static void RegisterWithRegistrar(engine::PluginRegistrar* registrar, VorlaRecorder& recorder);

  VorlaRecorderPlugin(engine::PluginRegistrar* registrar, VorlaRecorder& recorder, RecorderPlatformServices services);
  ~VorlaRecorderPlugin() override;

  void HandleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

  // Events, callable from any thread.
  void SendEventToApp(const std::string& method, engine::EncodableValue value);
  void SendWorkerEvent(WorkerEventData event);
  void SendTaskComplete(int32_t taskId, int64_t completedAt);
  void SendSegmentEvent(const std::string& eventName, const std::map<std::string, std::string>& properties);
  // With {"windowId": id} when the window was opened with one, else without arguments.
  void SendWebViewClosed(std::optional<int64_t> windowId = std::nullopt);

  void StartMicPreview(const std::string& deviceId);
  void StopMicPreview();

 private:
  // What the platform thread needs to deliver queued events; shared with the wake-up tasks so
  // a wake-up that runs after the plug-in is gone finds it closed.
  struct EventQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> items;
    bool closed = false;
    std::unique_ptr<engine::MethodChannel> recorderChannel;
    std::unique_ptr<engine::MethodChannel> webViewChannel;
  };

  void enqueue(std::function<void()> item, bool wake);
  static void DrainEventQueue(const std::shared_ptr<EventQueue>& queue);
  void closeGameWindowBeforeNextEvent();
  // Finds the call's handler (below) in a table by method name.
  void handle(const engine::MethodCall& call, engine::MethodResult& result);

  // One handler per method of the recorder channel; each replies on `result`.
  void onStartRecording(const engine::EncodableValue& args, engine::MethodResult& result);
  void onStopRecording(const engine::EncodableValue& args, engine::MethodResult& result);
  void onPauseRecording(const engine::EncodableValue& args, engine::MethodResult& result);
  void onResumeRecording(const engine::EncodableValue& args, engine::MethodResult& result);
  void onOpenGameUrl(const engine::EncodableValue& args, engine::MethodResult& result);
  void onOpenWebView(const engine::EncodableValue& args, engine::MethodResult& result);
  void onCloseWebView(const engine::EncodableValue& args, engine::MethodResult& result);
  void onSetOverlayTasks(const engine::EncodableValue& args, engine::MethodResult& result);
  void onCheckScreenCapturePermission(const engine::EncodableValue& args, engine::MethodResult& result);
  void onGetScreenSources(const engine::EncodableValue& args, engine::MethodResult& result);
  void onGetAudioInputDevices(const engine::EncodableValue& args, engine::MethodResult& result);
  void onIsHeadphoneOutputConnected(const engine::EncodableValue& args, engine::MethodResult& result);
  void onStartMicPreview(const engine::EncodableValue& args, engine::MethodResult& result);
  void onStopMicPreview(const engine::EncodableValue& args, engine::MethodResult& result);
  void onGetScreenPreview(const engine::EncodableValue& args, engine::MethodResult& result);
  void onSetOverlayVisible(const engine::EncodableValue& args, engine::MethodResult& result);
  void onShowHeadphoneWarning(const engine::EncodableValue& args, engine::MethodResult& result);
  void onHideHeadphoneWarning(const engine::EncodableValue& args, engine::MethodResult& result);
  void onInitializeRecovery(const engine::EncodableValue& args, engine::MethodResult& result);
  void onJoinChunkSound(const engine::EncodableValue& args, engine::MethodResult& result);
  void onIsBusyRecording(const engine::EncodableValue& args, engine::MethodResult& result);
  void onGetVideoDuration(const engine::EncodableValue& args, engine::MethodResult& result);

  void MicPreviewLoop(std::string deviceId);
  std::shared_ptr<WebWindow> webWindow(std::shared_ptr<WebWindow>& slot);

  engine::PluginRegistrar* registrar_;
  VorlaRecorder& recorder_;
  RecorderPlatformServices services_;
  engine::TaskRunner* platformRunner_;
  bool hasView_;
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<CallbackGate> gate_;

  std::mutex windowsMutex_;
  std::shared_ptr<WebWindow> gameWindow_;
  std::shared_ptr<WebWindow> webViewWindow_;

  std::thread micThread_;
  std::atomic<bool> micRunning_{false};
  std::mutex micWakeMutex_;
  std::condition_variable micWake_;
};
