#pragma once

// Google sign-in through the system browser: the authorization address is opened in the
// default browser, the service's redirect page hands the outcome back as a
// "voduzuru://auth/callback" link, and the deep-link handler publishes it. A random `state`
// ties the callback to the attempt that started it; callbacks with another state are ignored.

#include <QCoroTask>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/utils/clock.h"

class DeepLinkStreams;

namespace account {

// Exactly one of a code, an error text, or cancelled.
struct WindowsGoogleSignInResult {
  enum class Kind { code, error, cancelled };
  Kind kind = Kind::cancelled;
  std::string text;  // the code, or the error text

  static WindowsGoogleSignInResult ofCode(std::string code) { return {Kind::code, std::move(code)}; }
  static WindowsGoogleSignInResult ofError(std::string error) { return {Kind::error, std::move(error)}; }
  static WindowsGoogleSignInResult cancelled() { return {Kind::cancelled, {}}; }
  bool operator==(const WindowsGoogleSignInResult&) const = default;
};

inline constexpr const char* kCouldNotOpenBrowser = "Could not open browser for sign-in";
inline constexpr const char* kNoAuthorizationCode = "No authorization code received";
inline constexpr const char* kSignInTimedOut = "Sign-in timed out";
inline constexpr std::chrono::seconds kSignInTimeout{300};

// studioBaseUrl + "open-the-app": the same text goes into the authorization address and into
// the login request.
std::string googleSignInWindowsRedirectUri(const std::string& studioBaseUrl);

// The authorization address: authHost + "/o/oauth2/auth" with client_id, redirect_uri,
// response_type "code", scope "openid email profile", access_type "offline",
// prompt "select_account" and state, every value percent-encoded (spaces as "%20").
QUrl googleAuthorizationUrl(const std::string& authHost, const std::string& clientId, const std::string& redirectUri,
                            const std::string& state);

// 256 random bits from the system's generator, base64url without padding.
std::string newSignInState();

struct GoogleSignInOptions {
  // Opens the address in the default browser; false when the platform did not open it.
  // QDesktopServices::openUrl when empty.
  std::function<bool(const QUrl&)> openUrl;
  // Where sign-in callbacks arrive; the deep-link handler's stream when null.
  DeepLinkStreams* callbacks = nullptr;
  Clock* clock = nullptr;  // the system clock when null
  std::chrono::milliseconds timeout = kSignInTimeout;
  std::function<std::string()> makeState;  // newSignInState when empty
  std::string authHost;                    // the configured Google authorization host
  std::string redirectUri;                 // googleSignInWindowsRedirectUri(the configured studio address)
};

// Runs the browser authorization. The callback stream is listened to before the browser opens;
// the first callback that carries this attempt's state decides:
//   error "access_denied" → cancelled; another error → that error; a code → the code;
//   neither → kNoAuthorizationCode; no matching callback in time → kSignInTimedOut.
// An exception of the opener is passed on to the caller.
QCoro::Task<WindowsGoogleSignInResult> signInWithGoogleWindows(std::string clientId, GoogleSignInOptions options = {});

}  // namespace account
