// The recorder channel's calls: one handler per method, found through a table.
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/recorder/session_recovery.h"
#include "windows/vorla_recorder/vorla_recorder.h"
#include "windows/vorla_recorder/vorla_recorder_plugin.h"

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr const char* kTag = "Plugin";

// Calls from the application point left, events to it point right.
void LogCall(const std::string& text) {
  // The literal is split after \x90 because a hex escape takes every hex digit that follows it:
  // written together with "app: ", the escape would also swallow the "a". Adjacent literals are
  // joined only after their escapes are read.
  RecorderLog(kTag,
              "\xE2\x86\x90"
              "app: " +
                  text);
}

// Turns seconds into milliseconds and clamps to the int64_t limits, since signed overflow is
// undefined behaviour. The bounds are the limits divided by 1000, so the check comes before the
// multiplication: 9223372036854775 still gives 9223372036854775000, while 9223372036854776 gives
// the largest int64_t.
int64_t SaturatingTimes1000(int64_t seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / 1000;
  if (seconds > kMax) return std::numeric_limits<int64_t>::max();
  if (seconds < kMin) return std::numeric_limits<int64_t>::min();
  return seconds * 1000;
}

// For methods whose whole argument is one bare string instead of a map. An argument of another
// type reads as the empty string, so each caller decides what empty means: no duration lookup, no
// join, or monitor 0.
std::string StringArgument(const EncodableValue& value) {
  const auto* text = value.getIf<std::string>();
  return text ? *text : std::string();
}

// The last microphone diagnostics written to the log; the device dialog polls the list every
// few seconds and an unchanged picture is not worth another line.
std::mutex gDiagnosticsMutex;
// Guarded by gDiagnosticsMutex and shared by the whole process. It starts empty, so an empty
// diagnostics text is not logged as the first one.
std::string gLastDiagnostics;

using CallHandler = void (VorlaRecorderPlugin::*)(const EncodableValue&, engine::MethodResult&);

}  // namespace

// Looks the method name up and calls the matching member function on this object. The handler runs
// on the calling thread and must reply on `result` itself, because nothing is sent after it
// returns.
void VorlaRecorderPlugin::handle(const engine::MethodCall& call, engine::MethodResult& result) {
  // Built once, on the first call, and only read afterwards. A new channel method needs a handler
  // of the CallHandler signature and an entry here; without the entry the application gets
  // notImplemented.
  static const std::unordered_map<std::string, CallHandler> kHandlers{
      {"startRecording", &VorlaRecorderPlugin::onStartRecording},
      {"stopRecording", &VorlaRecorderPlugin::onStopRecording},
      {"pauseRecording", &VorlaRecorderPlugin::onPauseRecording},
      {"resumeRecording", &VorlaRecorderPlugin::onResumeRecording},
      {"openGameUrl", &VorlaRecorderPlugin::onOpenGameUrl},
      {"openWebView", &VorlaRecorderPlugin::onOpenWebView},
      {"closeWebView", &VorlaRecorderPlugin::onCloseWebView},
      {"setOverlayTasks", &VorlaRecorderPlugin::onSetOverlayTasks},
      {"checkScreenCapturePermission", &VorlaRecorderPlugin::onCheckScreenCapturePermission},
      {"getScreenSources", &VorlaRecorderPlugin::onGetScreenSources},
      {"getAudioInputDevices", &VorlaRecorderPlugin::onGetAudioInputDevices},
      {"isHeadphoneOutputConnected", &VorlaRecorderPlugin::onIsHeadphoneOutputConnected},
      {"startMicPreview", &VorlaRecorderPlugin::onStartMicPreview},
      {"stopMicPreview", &VorlaRecorderPlugin::onStopMicPreview},
      {"getScreenPreview", &VorlaRecorderPlugin::onGetScreenPreview},
      {"setOverlayVisible", &VorlaRecorderPlugin::onSetOverlayVisible},
      {"showHeadphoneWarning", &VorlaRecorderPlugin::onShowHeadphoneWarning},
      {"hideHeadphoneWarning", &VorlaRecorderPlugin::onHideHeadphoneWarning},
      {"initializeRecovery", &VorlaRecorderPlugin::onInitializeRecovery},
      {"joinChunkSound", &VorlaRecorderPlugin::onJoinChunkSound},
      {"isBusyRecording", &VorlaRecorderPlugin::onIsBusyRecording},
      {"getVideoDuration", &VorlaRecorderPlugin::onGetVideoDuration},
  };
  auto it = kHandlers.find(call.method);
  if (it == kHandlers.end()) return result.notImplemented();
  (this->*(it->second))(call.arguments, result);
}

// Copies the argument map field by field into RecordingParams. Only an argument that is not a map
// is refused; a missing or mistyped entry falls back to the default given beside its key.
void VorlaRecorderPlugin::onStartRecording(const EncodableValue& args, engine::MethodResult& result) {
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
  // The application sends this one in seconds: 90 becomes 90000 ms, and a missing entry becomes 0.
  params.remainingTimeMs = SaturatingTimes1000(GetIntArg(*map, "remainingTime", 0));
  // Voice is recorded unless the application explicitly sends false.
  params.isVoiceRecordingEnabled = GetBoolArg(*map, "isVoiceRecordingEnabled", true);
  params.screenSourceId = GetStringArg(*map, "screenSourceId", "");
  params.micDeviceId = GetStringArg(*map, "micDeviceId", "");
  // Already in milliseconds, unlike remainingTime, so it is not scaled. The default of 600000 is
  // ten minutes.
  params.chunkDurationMs = GetIntArg(*map, "chunkDurationMs", 600000);
  // Only identifiers: the map carries the tester's tokens.
  LogCall("startRecording | reqId=" + params.reqId + " responseId=" + params.responseId +
          " remainingTimeMs=" + std::to_string(params.remainingTimeMs));
  // Must stay after the log line above: the parameters are moved from here and their strings can't
  // be relied on afterwards.
  recorder_.startScreenRecording(std::move(params));
  result.success(EncodableValue("started"));
}

// Calls the recorder directly on the thread that delivered the call, so the reply leaves only
// after stopScreenRecording has returned.
void VorlaRecorderPlugin::onStopRecording(const EncodableValue&, engine::MethodResult& result) {
  LogCall("stopRecording");
  recorder_.stopScreenRecording();
  result.success();
}

void VorlaRecorderPlugin::onPauseRecording(const EncodableValue&, engine::MethodResult& result) {
  LogCall("pauseRecording");
  recorder_.pauseScreenRecording();
  result.success();
}

void VorlaRecorderPlugin::onResumeRecording(const EncodableValue&, engine::MethodResult& result) {
  LogCall("resumeRecording");
  recorder_.resumeScreenRecording();
  result.success();
}

void VorlaRecorderPlugin::onOpenGameUrl(const EncodableValue& args, engine::MethodResult& result) {
  const auto* url = args.getIf<std::string>();
  if (!url || url->empty()) return result.error("BAD_ARGS", "Expected url string");
  LogCall("openGameUrl | url=" + *url);
  // No closing callback is passed, so this window's closing sends no event, unlike that of
  // onOpenWebView. A null window is skipped and the call still replies success.
  if (auto window = webWindow(gameWindow_)) window->Open(Utf8ToWide(*url), u"Vorla", nullptr, 0, 0);
  result.success();
}

void VorlaRecorderPlugin::onOpenWebView(const EncodableValue& args, engine::MethodResult& result) {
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
  // The presence of the key decides, not its value. With {"windowId": 7} the closing event carries
  // 7; without the key it carries no arguments; with a mistyped value it carries 0.
  if (map->count("windowId")) windowId = GetIntArg(*map, "windowId", 0);
  LogCall("openWebView | url=" + url + " title=" + title + " w=" + std::to_string(width) +
          " h=" + std::to_string(height));
  if (auto window = webWindow(webViewWindow_)) {
    // The callback holds its own reference to the gate, because it may run after the plug-in is
    // gone. It has to ask the gate before touching `this`; reaching the gate through the member
    // would already read the destroyed object.
    auto gate = gate_;
    window->Open(
        Utf8ToWide(url), Utf8ToWide(title),
        [this, gate, windowId] { gate->run([this, windowId] { SendWebViewClosed(windowId); }); }, width, height);
  }
  result.success();
}

void VorlaRecorderPlugin::onCloseWebView(const EncodableValue&, engine::MethodResult& result) {
  LogCall("closeWebView");
  std::shared_ptr<WebWindow> window;
  {
    // The lock covers only the copy of the pointer. Close then runs without windowsMutex_ held,
    // and the copy keeps the window alive during the call even if the slot changes meanwhile.
    std::lock_guard lock(windowsMutex_);
    window = webViewWindow_;
  }
  if (window) window->Close();
  result.success();
}

void VorlaRecorderPlugin::onSetOverlayTasks(const EncodableValue& args, engine::MethodResult& result) {
  const auto* list = args.getIf<EncodableList>();
  // Without a list the recorder is not called and its tasks stay as they are. An empty list is
  // different: it is passed on as an empty set of tasks.
  if (!list) return result.success();
  std::vector<OverlayTask> tasks;
  for (const auto& entry : *list) {
    const auto* map = entry.getIf<EncodableMap>();
    // Entries that are not maps are dropped and the rest keep their order, so a list of map,
    // string, map gives two tasks.
    if (!map) continue;
    OverlayTask task;
    task.id = static_cast<int32_t>(GetIntArg(*map, "id", 0));
    task.title = Utf8ToWide(GetStringArg(*map, "title", ""));
    task.isCompleted = GetBoolArg(*map, "isCompleted", false);
    tasks.push_back(std::move(task));
  }
  auto gate = gate_;
  // The inner lambda may capture by reference because the gate runs it before `run` returns, while
  // taskId and completedAt still exist.
  recorder_.setOverlayTasks(std::move(tasks), [this, gate](int32_t taskId, int64_t completedAt) {
    gate->run([&] { SendTaskComplete(taskId, completedAt); });
  });
  result.success();
}

void VorlaRecorderPlugin::onCheckScreenCapturePermission(const EncodableValue&, engine::MethodResult& result) {
  result.success(EncodableValue(services_.isCaptureAvailable ? services_.isCaptureAvailable() : false));
}

void VorlaRecorderPlugin::onGetScreenSources(const EncodableValue&, engine::MethodResult& result) {
  EncodableList list;
  // Calling an empty std::function throws, so each optional service is tested first. Here a
  // missing one gives an empty list, not an error.
  if (services_.screenSources) {
    for (const auto& source : services_.screenSources()) {
      list.emplace_back(EncodableMap{{"id", EncodableValue(source.id)},
                                     {"name", EncodableValue(source.name)},
                                     {"isPrimary", EncodableValue(source.isPrimary)}});
    }
  }
  result.success(EncodableValue(std::move(list)));
}

void VorlaRecorderPlugin::onGetAudioInputDevices(const EncodableValue&, engine::MethodResult& result) {
  CaptureDeviceList listing;
  if (services_.captureDevices) listing = services_.captureDevices();
  {
    // Held across the comparison, the update and the log line, so two callers with the same new
    // diagnostics can't both log them.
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
  result.success(EncodableValue(std::move(list)));
}

void VorlaRecorderPlugin::onIsHeadphoneOutputConnected(const EncodableValue&, engine::MethodResult& result) {
  result.success(EncodableValue(services_.isHeadphoneOutputConnected ? services_.isHeadphoneOutputConnected() : false));
}

void VorlaRecorderPlugin::onStartMicPreview(const EncodableValue& args, engine::MethodResult& result) {
  StartMicPreview(StringArgument(args));
  result.success();
}

void VorlaRecorderPlugin::onStopMicPreview(const EncodableValue&, engine::MethodResult& result) {
  StopMicPreview();
  result.success();
}

void VorlaRecorderPlugin::onGetScreenPreview(const EncodableValue& args, engine::MethodResult& result) {
  // Stays 0 when the argument is empty or not a string, and the capture service receives that 0 as
  // the monitor.
  uint64_t monitor = 0;
  // The conversion below reads leading digits and ignores the rest, so "12abc" gives 12. "abc"
  // throws std::invalid_argument and a number beyond 64 bits throws std::out_of_range, in both
  // cases before a reply is made.
  std::string id = StringArgument(args);
  // Like the standard unsigned conversion: text without a leading number is an error.
  if (!id.empty()) monitor = std::stoull(id);
  std::vector<uint8_t> png;
  if (services_.captureMonitorPng) png = services_.captureMonitorPng(monitor, 320);
  // Without a capture service the reply is a successful one holding an empty byte list.
  result.success(EncodableValue(std::move(png)));
}

void VorlaRecorderPlugin::onSetOverlayVisible(const EncodableValue& args, engine::MethodResult& result) {
  const auto* flag = args.getIf<bool>();
  // Anything but a bool counts as true, so a call without an argument shows the overlay.
  recorder_.setOverlayVisible(flag ? *flag : true);
  result.success();
}

void VorlaRecorderPlugin::onShowHeadphoneWarning(const EncodableValue& args, engine::MethodResult& result) {
  auto gate = gate_;
  // Lets the callbacks reach the recorder without going through `this`. The recorder outlives the
  // plug-in, but both callbacks still pass the gate, so neither acts on the recording once the
  // plug-in has closed it.
  VorlaRecorder* recorder = &recorder_;
  recorder_.showHeadphoneWarning(
      StringArgument(args), [gate, recorder] { gate->run([&] { recorder->stopScreenRecording(); }); },
      [this, gate, recorder] {
        // Recording is resumed before the event is queued, so the application hears of it only
        // after resumeScreenRecording has returned. Both steps share one gate run, so closing the
        // gate can't fall between them.
        gate->run([&] {
          recorder->resumeScreenRecording();
          SendEventToApp("onHeadphoneWarningResume", EncodableValue());
        });
      });
  result.success();
}

void VorlaRecorderPlugin::onHideHeadphoneWarning(const EncodableValue&, engine::MethodResult& result) {
  recorder_.hideHeadphoneWarning();
  result.success();
}

void VorlaRecorderPlugin::onInitializeRecovery(const EncodableValue&, engine::MethodResult& result) {
  EncodableList list;
  // Each recovered chunk becomes one map. The path is converted from wide text to UTF-8 and the
  // response id to an integer, the forms the channel reply uses.
  for (const auto& chunk : recorder_.initializeRecovery()) {
    list.emplace_back(
        EncodableMap{{"filePath", EncodableValue(WideToUtf8(chunk.filePath))},
                     {"gameName", EncodableValue(chunk.gameName)},
                     {"username", EncodableValue(chunk.username)},
                     {"responseId", EncodableValue(session_recovery::responseIdToInt64(chunk.responseId))},
                     {"requestId", EncodableValue(chunk.requestId)}});
  }
  result.success(EncodableValue(std::move(list)));
}

void VorlaRecorderPlugin::onJoinChunkSound(const EncodableValue& args, engine::MethodResult& result) {
  // A chunk whose sound a full disk kept apart is joined once its upload is due.
  const std::string path = StringArgument(args);
  // An empty path answers false without attempting a join, because the second operand is then not
  // evaluated.
  result.success(EncodableValue(!path.empty() && session_recovery::joinKeptSound(path)));
}

void VorlaRecorderPlugin::onIsBusyRecording(const EncodableValue&, engine::MethodResult& result) {
  result.success(EncodableValue(recorder_.isRecording()));
}

void VorlaRecorderPlugin::onGetVideoDuration(const EncodableValue& args, engine::MethodResult& result) {
  std::string path = StringArgument(args);
  // The reply stays 0 when the path is empty or no duration service is set, so the application
  // gets a number in these cases too, not an error.
  int64_t ms = 0;
  if (!path.empty() && services_.videoDurationMs) ms = services_.videoDurationMs(path);
  result.success(EncodableValue(ms));
}
