#pragma once

#include <memory>

#include "app/common/bloc.h"
#include "app/practice/permission_service.h"
#include "app/practice/playtest_practice_state.h"
#include "app/practice/practice_analytics.h"
#include "app/utils/clock.h"
#include "app/utils/lifetime.h"

class Navigator;
class NetworkImageCache;
class SharedPrefsHelper;

// What the practice wizard works with; the recogniser and the headset source belong to the
// process and outlive every wizard.
struct PracticeServices {
  SpeechToText& speech;
  HeadsetEventSource& headset;
  PermissionService& permissions;
  PracticeAnalytics& analytics;
  Clock& clock;
  // Where the speech test's status is kept; nothing is kept without one.
  SharedPrefsHelper* prefs = nullptr;
  // Where the wizard leads on; it stays put without one.
  Navigator* navigator = nullptr;
  // The game's picture in the request banner (the default game picture without one).
  NetworkImageCache* images = nullptr;
};

// The practice wizard's state holder: the checklist, the microphone test (the recogniser and a
// one-second ticker that ends the test after six seconds) and the headset state.
class PlaytestPracticeBloc : public Bloc<PlaytestPracticeState> {
 public:
  static constexpr std::chrono::milliseconds kTick{1000};
  static constexpr int kStopAtTick = 6;  // the shown time never passes 00:05
  static constexpr std::chrono::milliseconds kListenFor{30000};
  static constexpr std::chrono::milliseconds kPauseFor{5000};
  static constexpr double kPassConfidence = 0.6;  // a test passes above it
  static constexpr const char* kDefaultLocale = "en_US";
  static constexpr const char* kAudioUnclear = "Audio unclear. Please try again!";

  explicit PlaytestPracticeBloc(PracticeServices services, QObject* parent = nullptr);
  ~PlaytestPracticeBloc() override;

  // Ends a running test: the ticker stops and the recogniser is told to stop.
  void close() override;

 private:
  QCoro::Task<> onInit(Emitter out);
  QCoro::Task<> handleHeadsetConnection();
  QCoro::Task<> onInitSpeech(Emitter out);
  QCoro::Task<> onStartListening(Emitter out);
  QCoro::Task<> onSpeechResult(const SpeechResultReceived& event, Emitter out);
  QCoro::Task<> onStopListening(Emitter out);
  QCoro::Task<> onResetListening(Emitter out);

  std::function<void(HeadsetState)> headsetListener();
  SpeechToText::ResultCallback resultCallback(uint64_t test);
  void startTicker();
  void cancelTicker();
  void scheduleTick(int n);

  PracticeServices services_;
  std::unique_ptr<Clock::Timer> ticker_;
  // Cleared when the wizard closes; callbacks held by the process-wide services check it.
  Lifetime life_;
  // The running microphone test; results of any other are ignored.
  uint64_t lastTest_ = 0;
  std::optional<uint64_t> runningTest_;
};
