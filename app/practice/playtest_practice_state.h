/*
 * Defines the value the practice wizard shows and the events that ask for a new one. A handler
 * reads the current state, names the fields to change in copyWith and emits the copy. Events carry
 * only what the handler cannot read from the state.
 */
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/common/bloc.h"
#include "app/practice/headset_event_source.h"
#include "app/practice/speech_to_text.h"

// idle covers a test not yet started, a failed one and a reset one; a failure differs by its
// audioErrorMsg. Only a passed test becomes completed.
enum class ListeningState { idle, listening, completed };

// The practice wizard's state. Replaced, never changed: copyWith gives a copy in which every
// field not given keeps its value.
struct PlaytestPracticeState {
  int currentStep = 0;  // 0 checklist, 1 microphone test, 2 feedback examples
  // The checklist's tick, kept apart from headsetState, which follows the headset source.
  bool headphonesConnected = false;
  bool quietSpaceFound = false;
  std::chrono::milliseconds elapsed{0};
  // False until speech initialisation succeeds; StartListening does nothing while it is false.
  bool isAvailable = false;
  ListeningState listeningState = ListeningState::idle;
  std::string recognizedWords;
  HeadsetState headsetState = HeadsetState::disconnected;
  std::string audioErrorMsg;
  double confidence = 0;

  // An unset field means "keep", so false, 0 and "" can be set on purpose: {.audioErrorMsg = ""}
  // clears the message. Designated initialisers must name the fields in the order declared here.
  struct Changes {
    std::optional<int> currentStep = std::nullopt;
    std::optional<bool> headphonesConnected = std::nullopt;
    std::optional<bool> quietSpaceFound = std::nullopt;
    std::optional<std::chrono::milliseconds> elapsed = std::nullopt;
    std::optional<bool> isAvailable = std::nullopt;
    std::optional<ListeningState> listeningState = std::nullopt;
    std::optional<std::string> recognizedWords = std::nullopt;
    std::optional<HeadsetState> headsetState = std::nullopt;
    std::optional<std::string> audioErrorMsg = std::nullopt;
    std::optional<double> confidence = std::nullopt;
  };

  // A field added to the state and to Changes also needs its line here, or a value given for it is
  // silently lost.
  PlaytestPracticeState copyWith(const Changes& c) const {
    PlaytestPracticeState s = *this;
    bloc::assignIfSet(s.currentStep, c.currentStep);
    bloc::assignIfSet(s.headphonesConnected, c.headphonesConnected);
    bloc::assignIfSet(s.quietSpaceFound, c.quietSpaceFound);
    bloc::assignIfSet(s.elapsed, c.elapsed);
    bloc::assignIfSet(s.isAvailable, c.isAvailable);
    bloc::assignIfSet(s.listeningState, c.listeningState);
    bloc::assignIfSet(s.recognizedWords, c.recognizedWords);
    bloc::assignIfSet(s.headsetState, c.headsetState);
    bloc::assignIfSet(s.audioErrorMsg, c.audioErrorMsg);
    bloc::assignIfSet(s.confidence, c.confidence);
    return s;
  }
};

// Events of the practice wizard.
struct PracticeInitEvent {};
struct InitSpeech {};
struct NextStepPressed {};
struct ToggleHeadphonesConnected {
  bool value;
};
struct ToggleQuietSpaceFound {
  bool value;
};
struct StartListening {};
struct UpdateElapsed {
  std::chrono::milliseconds elapsed;
};
struct SpeechResultReceived {
  SpeechRecognitionResult result;
  uint64_t test = 0;  // the microphone test the result belongs to
};
struct StopListening {};
struct ResetListening {};
struct HeadphonesConnectedStatus {
  HeadsetState state;
};
