#pragma once

// What every REST client of the process shares about the signed-in session: the one token
// refresh in flight, the sign-out in progress or already done, and the news that the session
// ended. The data layer never navigates or tracks: it announces the end through the signals
// below, and the composition root connects them to analytics, the socket and the navigator.

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "app/data/remote/shared_outcome.h"

class AuthSession : public QObject {
  Q_OBJECT
 public:
  // The refresh in flight, shared by every client that meets a 401 meanwhile.
  std::shared_ptr<SharedOutcome> pendingRefresh;
  // The sign-out in progress.
  std::shared_ptr<SharedOutcome> pendingSignOut;
  // The access token the store held right after the last sign-out. An expiry found while the
  // store still holds that same value belongs to the session already ended, so it signs out
  // nobody again; a new sign-in stores a new token and re-arms the sign-out.
  std::optional<std::optional<std::string>> tokenAfterSignOut;

 signals:
  // The signed-in tester is leaving (the profile logout, or the sign-out after expiry), before
  // their stored session goes: whatever works for them stops here.
  void leaving();
  // A tester has signed in: their tokens and user are stored.
  void signedIn();
  // The session expired and cannot be renewed; the store is about to be wiped. `loginType` is
  // the stored login type ("" when none).
  void signingOut(const std::string& loginType);
  // The store has been wiped: the tester must sign in again.
  void signedOut();
};
