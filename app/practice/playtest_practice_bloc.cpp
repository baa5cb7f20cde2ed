/*
 * Runs the wizard's logic: the constructor registers a handler for each event, and the handlers
 * emit copies of the state or queue further events with add. A microphone test takes a number,
 * starts the ticker and asks the recogniser to listen; results come back as events carrying that
 * number, and the sixth tick queues the stop that judges the last confidence. The handlers share
 * runningTest_, and starting and stopping compare it again after their await, since a reset or a
 * new test may have come in between. Speech initialisation has to set isAvailable before a test
 * can start.
 */
#include "app/practice/playtest_practice_bloc.h"

#include "app/utils/logger.h"

using common_utils::logger;

namespace {

// Awaits `task`; a failure is logged and answered with false. Handlers keep their own frames
// free of try blocks around awaits.
QCoro::Task<bool> succeeded(QCoro::Task<> task, std::string what) {
  // `what` is taken by value so that the coroutine keeps its own text across the await; close()
  // drops the returned task, and the stop may still fail later.
  try {
    co_await std::move(task);
    co_return true;
  } catch (const std::exception& e) {
    logger().w(what + e.what());
    co_return false;
  }
}

// An empty answer means "unknown", which is not the same as disconnected: the caller then leaves
// the state alone and still installs its listener.
QCoro::Task<std::optional<HeadsetState>> queryHeadset(HeadsetEventSource& headset) {
  try {
    co_return co_await headset.getCurrentState();
  } catch (const std::exception& e) {
    // A source that cannot answer now may still report later changes.
    logger().w(std::string("Headset state unknown: ") + e.what());
    co_return std::nullopt;
  }
}

// An exception counts as "not available", so the caller has a single answer to handle. Status
// reports are ignored.
QCoro::Task<bool> initialiseSpeech(SpeechToText& speech, SpeechToText::ErrorCallback onError) {
  try {
    co_return co_await speech.initialize(std::move(onError), [](const std::string&) {});
  } catch (const std::exception& e) {
    logger().e(std::string("Speech error: ") + e.what());
    co_return false;
  }
}

}  // namespace

// PracticeServices holds references and pointers, so the copy kept here shares the services, and
// they must outlive this object.
PlaytestPracticeBloc::PlaytestPracticeBloc(PracticeServices services, QObject* parent)
    : Bloc(PlaytestPracticeState{}, parent), services_(services) {
  on<PracticeInitEvent>([this](const PracticeInitEvent&, Emitter out) { return onInit(std::move(out)); });
  on<InitSpeech>([this](const InitSpeech&, Emitter out) { return onInitSpeech(std::move(out)); });
  on<NextStepPressed>([](const NextStepPressed&, Emitter out) -> QCoro::Task<> {
    // Steps run from 0 to 2: a press at step 1 gives 2, and a press at step 2 emits nothing.
    if (out.state().currentStep < 2) out(out.state().copyWith({.currentStep = out.state().currentStep + 1}));
    co_return;
  });
  on<ToggleHeadphonesConnected>([this](const ToggleHeadphonesConnected& e, Emitter out) -> QCoro::Task<> {
    // Only ticking the box is tracked; unticking changes the state without an analytics event.
    if (e.value) services_.analytics.trackPlaytestPractice("Playtest practice headphone validated");
    out(out.state().copyWith({.headphonesConnected = e.value}));
    co_return;
  });
  on<ToggleQuietSpaceFound>([this](const ToggleQuietSpaceFound& e, Emitter out) -> QCoro::Task<> {
    if (e.value) services_.analytics.trackPlaytestPractice("Playtest practice quiet space validated");
    out(out.state().copyWith({.quietSpaceFound = e.value}));
    co_return;
  });
  on<StartListening>([this](const StartListening&, Emitter out) { return onStartListening(std::move(out)); });
  on<UpdateElapsed>([](const UpdateElapsed& e, Emitter out) -> QCoro::Task<> {
    out(out.state().copyWith({.elapsed = e.elapsed}));
    co_return;
  });
  on<SpeechResultReceived>(
      [this](const SpeechResultReceived& e, Emitter out) { return onSpeechResult(e, std::move(out)); });
  on<StopListening>([this](const StopListening&, Emitter out) { return onStopListening(std::move(out)); });
  on<ResetListening>([this](const ResetListening&, Emitter out) { return onResetListening(std::move(out)); });
  on<HeadphonesConnectedStatus>([](const HeadphonesConnectedStatus& e, Emitter out) -> QCoro::Task<> {
    out(out.state().copyWith({.headsetState = e.state}));
    co_return;
  });
}

// Has to be called here, because the base destructor can no longer reach this class's override.
// After an earlier close() it does nothing.
PlaytestPracticeBloc::~PlaytestPracticeBloc() { close(); }

// The order matters: the ticker goes first so that no tick queues another event, and the test
// number goes before the stop so that a late result matches no test. The stop is not awaited;
// `succeeded` uses nothing of this object, so it can finish after the wizard is gone.
void PlaytestPracticeBloc::close() {
  if (isClosed()) return;
  cancelTicker();
  if (runningTest_) {
    runningTest_.reset();
    // The recogniser belongs to the process: it must not go on listening for a closed wizard.
    succeeded(services_.speech.stop(), "Speech stop failed: ");
  }
  life_.end();
  Bloc::close();
}

std::function<void(HeadsetState)> PlaytestPracticeBloc::headsetListener() {
  return life_.guard([this](HeadsetState state) { add(HeadphonesConnectedStatus{state}); });
}

// The number is fixed when listening is asked for, not when a result arrives. A late result of
// test 1 that comes during test 2 still carries 1, and onSpeechResult drops it.
SpeechToText::ResultCallback PlaytestPracticeBloc::resultCallback(uint64_t test) {
  return life_.guard([this, test](const SpeechRecognitionResult& result) { add(SpeechResultReceived{result, test}); });
}

QCoro::Task<> PlaytestPracticeBloc::onInit(Emitter out) {
  services_.analytics.trackPlaytestPractice("Viewed Playtest Practice");
  // Runs beside the speech set-up, so a slow headset answer does not hold up the microphone
  // permission.
  handleHeadsetConnection();  // not awaited
  add(InitSpeech{});
  out(out.state());
  co_return;
}

QCoro::Task<> PlaytestPracticeBloc::handleHeadsetConnection() {
  // The source and the guarded listener are fetched before the await, because the wizard may be
  // gone when it ends. Nothing after the await may touch a member.
  HeadsetEventSource& headset = services_.headset;
  auto listener = headsetListener();
  const std::optional<HeadsetState> current = co_await queryHeadset(headset);
  if (current) listener(*current);
  headset.setListener(std::move(listener));
}

QCoro::Task<> PlaytestPracticeBloc::onInitSpeech(Emitter out) {
  PermissionStatus status = co_await out.guard(services_.permissions.requestMicrophone());
  // A plain denial is asked about once more, and the settings open only if that second answer is
  // permanentlyDenied. Initialisation goes on whatever the answer, so isAvailable depends on the
  // recogniser alone.
  if (status == PermissionStatus::denied) {
    status = co_await out.guard(services_.permissions.requestMicrophone());
    if (status == PermissionStatus::permanentlyDenied) co_await out.guard(services_.permissions.openAppSettings());
  }
  // Errors reset the test only while initialising; later ones are only logged.
  auto initialising = std::make_shared<bool>(true);
  // The flag is shared through a pointer because the recogniser can keep this callback after the
  // handler's frame has ended.
  auto onError = [initialising, out](const std::string& error) {
    logger().e("Speech error: " + error);
    if (!*initialising) return;
    out(out.state().copyWith({.elapsed = std::chrono::milliseconds(0),
                              .isAvailable = false,
                              .listeningState = ListeningState::idle,
                              .recognizedWords = "",
                              .audioErrorMsg = kAudioUnclear,
                              .confidence = 0.0}));
  };
  const bool available = co_await initialiseSpeech(services_.speech, onError);
  *initialising = false;
  // The await above has no out.guard, so the flag is cleared even when the wizard has closed
  // meanwhile; the check for that comes only afterwards.
  out.throwIfClosed();
  // Changes availability alone, so a message set by onError during initialisation stays in the
  // state.
  out(out.state().copyWith({.isAvailable = available}));
}

QCoro::Task<> PlaytestPracticeBloc::onStartListening(Emitter out) {
  if (!out.state().isAvailable) co_return;
  startTicker();
  // Numbers start at 1, so an event with the default test 0 matches no test. The number is set
  // before listen is called, so that even the earliest result finds its test running.
  const uint64_t test = ++lastTest_;
  runningTest_ = test;
  // A test is judged on its own results only.
  out(out.state().copyWith({.confidence = 0.0}));
  const std::string locale = services_.speech.systemLocale().value_or(kDefaultLocale);
  const bool listening = co_await out.guard(
      succeeded(services_.speech.listen(kListenFor, kPauseFor, locale, resultCallback(test)), "Speech error: "));
  if (!listening) {
    // If the test was reset or replaced during the await, the failure is no longer its business
    // and the newer state must stay.
    if (runningTest_ != test) co_return;
    // Listening never started: the test failed.
    cancelTicker();
    runningTest_.reset();
    out(out.state().copyWith({.elapsed = std::chrono::milliseconds(0),
                              .listeningState = ListeningState::idle,
                              .recognizedWords = "",
                              .audioErrorMsg = kAudioUnclear,
                              .confidence = 0.0}));
    co_return;
  }
  if (runningTest_ != test) co_return;  // reset or restarted meanwhile
  out(out.state().copyWith(
      {.listeningState = ListeningState::listening, .recognizedWords = "", .audioErrorMsg = "", .confidence = 0.0}));
}

QCoro::Task<> PlaytestPracticeBloc::onSpeechResult(const SpeechResultReceived& event, Emitter out) {
  // A result of an ended test would show "Recording" with nothing left to end it.
  if (runningTest_ != event.test) co_return;
  // Only the first alternative counts. A result without alternatives gives empty words and
  // confidence 0.0, which cannot pass.
  const auto& alternatives = event.result.alternatives;
  out(out.state().copyWith({.listeningState = ListeningState::listening,
                            .recognizedWords = alternatives.empty() ? std::string() : alternatives.front().words,
                            .audioErrorMsg = "",
                            .confidence = alternatives.empty() ? 0.0 : alternatives.front().confidence}));
}

QCoro::Task<> PlaytestPracticeBloc::onStopListening(Emitter out) {
  // Remembers which test is being stopped, while runningTest_ stays set during the await so that
  // onSpeechResult still accepts the final result. Without a running test the recogniser is told
  // to stop, but the state stays as it is.
  const std::optional<uint64_t> test = runningTest_;
  // The final result comes before the stop ends; a failing stop is ignored.
  co_await out.guard(succeeded(services_.speech.stop(), "Speech stop failed: "));
  if (!test || runningTest_ != test) co_return;  // reset or restarted meanwhile
  runningTest_.reset();
  // The limit itself fails: 0.6 is unclear, 0.61 passes. A test without any result keeps the 0.0
  // set at its start and fails too.
  if (out.state().confidence > kPassConfidence) {
    services_.analytics.trackPlaytestPractice("Playtest practice mic test successful");
    out(out.state().copyWith({.listeningState = ListeningState::completed}));
  } else {
    cancelTicker();
    out(out.state().copyWith({.elapsed = std::chrono::milliseconds(0),
                              .listeningState = ListeningState::idle,
                              .recognizedWords = "",
                              .audioErrorMsg = kAudioUnclear}));
  }
}

QCoro::Task<> PlaytestPracticeBloc::onResetListening(Emitter out) {
  cancelTicker();
  // Dropped before the stop, unlike in onStopListening, so that a final result delivered by the
  // stop cannot bring the listening state back.
  runningTest_.reset();
  co_await out.guard(succeeded(services_.speech.stop(), "Speech stop failed: "));
  out(out.state().copyWith({.elapsed = std::chrono::milliseconds(0),
                            .listeningState = ListeningState::idle,
                            .recognizedWords = "",
                            .audioErrorMsg = ""}));
}

void PlaytestPracticeBloc::startTicker() {
  cancelTicker();
  scheduleTick(1);
}

void PlaytestPracticeBloc::cancelTicker() { ticker_.reset(); }

// Each tick is a single shot that schedules the next. Ticks 1 to 5 report 1000 to 5000 ms; tick 6
// reports no time and queues StopListening instead.
void PlaytestPracticeBloc::scheduleTick(int n) {
  ticker_ = services_.clock.singleShot(kTick, [this, n] {
    if (isClosed()) return;
    if (n < kStopAtTick) {
      scheduleTick(n + 1);
      add(UpdateElapsed{n * kTick});
    } else {
      ticker_.reset();
      add(StopListening{});
    }
  });
}
