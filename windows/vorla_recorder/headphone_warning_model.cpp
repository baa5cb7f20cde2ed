/*
 * Turns ticks, presence answers and presses into at most one outcome per restart: whichever ends
 * the warning sets closing_, and later answers and presses yield None.
 */
#include "windows/vorla_recorder/headphone_warning_model.h"

void HeadphoneWarningModel::restart() {
  countdown_ = kCountdownSeconds;
  expired_ = false;
  closing_ = false;
  button_ = {};
}

bool HeadphoneWarningModel::countdownTick() {
  if (expired_) return false;
  // Starting from 10, nine ticks return true and leave 1; the tenth sees before == 1 and expires.
  const int before = countdown_--;
  if (before <= 1) {
    // The number 0 is never shown: the button takes the line's place.
    expired_ = true;
    button_ = kButton;
    return false;
  }
  return true;
}

HeadphoneWarningModel::Outcome HeadphoneWarningModel::presence(bool present) {
  // An answer that arrives after expiry is ignored, even when the device is back.
  if (!present || !wantsPoll()) return Outcome::None;
  closing_ = true;
  return Outcome::Reconnected;
}

HeadphoneWarningModel::Outcome HeadphoneWarningModel::press(UnitPoint p) {
  if (!expired_ || closing_ || !button_.containsInclusive(p)) return Outcome::None;
  closing_ = true;
  return Outcome::UploadAndExit;
}

std::string HeadphoneWarningModel::bottomLine() const {
  if (expired_) return {};
  return "Reconnect within " + std::to_string(countdown_) + "s to resume...";
}
