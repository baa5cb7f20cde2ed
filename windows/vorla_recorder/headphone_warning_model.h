#pragma once

#include <string>

#include "windows/vorla_recorder/unit_rect.h"

// The headphone warning's countdown, device poll and button, in the window's device pixels.
// Pure logic: the window feeds it timer ticks, presence answers and presses.
class HeadphoneWarningModel {
 public:
  enum class Outcome { None, Reconnected, UploadAndExit };

  static constexpr int kWidth = 380;
  static constexpr int kHeight = 530;
  static constexpr int kCountdownSeconds = 10;
  static constexpr int kCountdownIntervalMs = 1000;
  static constexpr int kPollIntervalMs = 2000;
  static constexpr UnitRect kButton{70, 466, 310, 512};

  static constexpr const char* kDisconnected = "Disconnected";
  static constexpr const char* kHeading = "Recording Paused";
  static constexpr const char* kExplanation =
      "Recording paused as headphones are disconnected. Reconnect to resume recording or upload "
      "the current recording and exit the app. Ensure headphones are connected for clear audio.";
  static constexpr const char* kNote = "Note: The recording will be lost if the app is closed or killed.";
  static constexpr const char* kButtonText = "Upload & Exit";

  // A fresh warning: 10 seconds to go, nothing pressed.
  void restart();
  // One second has passed. Returns false once the countdown has run out (its timer stops).
  bool countdownTick();
  // Whether a presence check is wanted now: only while counting down and not closing.
  bool wantsPoll() const { return !expired_ && !closing_; }
  // The answer of a presence check: a device back in time ends the warning.
  Outcome presence(bool present);
  // A press at `p`: after expiry, inside the button (edges included), ends the warning.
  Outcome press(UnitPoint p);
  bool handCursorAt(UnitPoint p) const { return expired_ && button_.containsInclusive(p); }
  // The owner closes the warning: neither the poll nor the button does anything any more.
  void close() { closing_ = true; }

  int countdown() const { return countdown_; }
  bool expired() const { return expired_; }
  bool closing() const { return closing_; }
  // "Reconnect within N s to resume..." while counting down; empty once the button shows.
  std::string bottomLine() const;
  UnitRect buttonRect() const { return button_; }

 private:
  int countdown_ = kCountdownSeconds;
  bool expired_ = false;
  bool closing_ = false;
  UnitRect button_{};
};
