#pragma once

// Stand-ins for the practice wizard's platform services: a recogniser, a headset source and an
// analytics sink that the test drives by hand.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/practice/completion.h"
#include "app/practice/playtest_practice_bloc.h"

namespace testing_support {

class FakeSpeechToText : public SpeechToText {
 public:
  // initialize(): answers `available` at once unless holdInitialize is set (then the test
  // resolves `initAnswer`).
  bool available = true;
  bool holdInitialize = false;
  Completion<bool> initAnswer;
  ErrorCallback onError;

  // listen(): throws when failListen is set.
  bool failListen = false;
  int listenCalls = 0;
  int stopCalls = 0;
  ResultCallback onResult;
  // What stop() delivers before it completes, as a recogniser's final result does.
  std::optional<SpeechRecognitionResult> finalOnStop;
  std::optional<std::string> locale;

  QCoro::Task<bool> initialize(ErrorCallback error, StatusCallback) override {
    onError = std::move(error);
    if (!holdInitialize) co_return available;
    co_return co_await initAnswer;
  }
  std::optional<std::string> systemLocale() override { return locale; }
  QCoro::Task<> listen(std::chrono::milliseconds, std::chrono::milliseconds, std::string localeId,
                       ResultCallback result) override {
    ++listenCalls;
    lastLocale = localeId;
    if (failListen) throw SpeechListenError("error_no_microphone");
    onResult = std::move(result);
    co_return;
  }
  QCoro::Task<> stop() override {
    ++stopCalls;
    if (finalOnStop && onResult) onResult(*std::exchange(finalOnStop, std::nullopt));
    co_return;
  }

  void say(const std::string& words, double confidence) {
    SpeechRecognitionResult r;
    r.alternatives.push_back({words, confidence});
    onResult(r);
  }
  std::string lastLocale;
};

class FakeHeadsetSource : public HeadsetEventSource {
 public:
  std::optional<HeadsetState> current = HeadsetState::disconnected;  // nothing: the query fails
  bool holdQuery = false;
  Completion<bool> queryGate;
  std::function<void(HeadsetState)> listener;
  int queries = 0;

  QCoro::Task<HeadsetState> getCurrentState() override {
    ++queries;
    if (holdQuery) co_await queryGate;
    if (!current) throw HeadsetQueryError("no headset source");
    co_return *current;
  }
  void setListener(std::function<void(HeadsetState)> l) override { listener = std::move(l); }
  void report(HeadsetState s) {
    if (listener) listener(s);
  }
};

class RecordingAnalytics : public PracticeAnalytics {
 public:
  std::vector<std::string> events;  // "practice:<name>", "cta:<page>/<action>/<name>", "popup:<name>/<page>"
  void trackPlaytestPractice(const std::string& e) override { events.push_back("practice:" + e); }
  void trackCTAClicked(const std::string& page, const std::string& action,
                       const std::optional<std::string>& name) override {
    events.push_back("cta:" + page + "/" + action + "/" + name.value_or(""));
  }
  void trackViewedPopup(const std::string& name, const std::string& page) override {
    events.push_back("popup:" + name + "/" + page);
  }
  bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

// Everything a wizard needs, with fakes.
struct PracticeFakes {
  FakeSpeechToText speech;
  FakeHeadsetSource headset;
  DesktopPermissionService permissions;
  RecordingAnalytics analytics;
  ManualClock clock;
  PracticeServices services() { return {speech, headset, permissions, analytics, clock}; }
};

}  // namespace testing_support
