/*
 * Runs one Google sign-in through the system browser and turns its outcome into a code, an error
 * or a cancellation. signInWithGoogleWindows makes a random state, listens for callbacks, opens
 * the authorization address and then waits; the matching callback or the timer settles a shared
 * Wait, whichever comes first. The order matters: listening has to begin before the browser opens.
 */
#include "app/account/google_sign_in.h"

#include <QDesktopServices>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <memory>

#include "app/data/remote/shared_outcome.h"
#include "app/services/deep_link_handler.h"
#include "app/utils/logger.h"

namespace account {

// Nothing is put between the two parts, so the base has to bring its own closing slash.
std::string googleSignInWindowsRedirectUri(const std::string& studioBaseUrl) { return studioBaseUrl + "open-the-app"; }

QUrl googleAuthorizationUrl(const std::string& authHost, const std::string& clientId, const std::string& redirectUri,
                            const std::string& state) {
  QString host = QString::fromStdString(authHost);
  while (host.endsWith('/')) host.chop(1);
  // Each value is encoded before joining, so an "&" or "=" inside one cannot split the query.
  auto enc = [](const std::string& v) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(v)));
  };
  const QString query = "client_id=" + enc(clientId) + "&redirect_uri=" + enc(redirectUri) +
                        "&response_type=code&scope=" + enc("openid email profile") +
                        "&access_type=offline&prompt=select_account&state=" + enc(state);
  return QUrl(host + "/o/oauth2/auth?" + query, QUrl::StrictMode);
}

std::string newSignInState() {
  // 32 bytes are filled as 8 numbers of 32 bits; in base64 without padding they make 43
  // characters.
  QByteArray bytes(32, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

namespace {

// An error is looked at before a code, so a callback with both counts as failed. An empty code is
// treated like none.
WindowsGoogleSignInResult fromCallback(const GoogleAuthCallback& callback) {
  if (callback.error) {
    if (*callback.error == "access_denied") return WindowsGoogleSignInResult::cancelled();
    return WindowsGoogleSignInResult::ofError(*callback.error);
  }
  if (callback.code && !callback.code->empty()) return WindowsGoogleSignInResult::ofCode(*callback.code);
  return WindowsGoogleSignInResult::ofError(kNoAuthorizationCode);
}

}  // namespace

QCoro::Task<WindowsGoogleSignInResult> signInWithGoogleWindows(std::string clientId, GoogleSignInOptions options) {
  DeepLinkStreams* callbacks = options.callbacks ? options.callbacks : &DeepLinkHandler::onGoogleAuthCallback();
  Clock& clock = options.clock ? *options.clock : Clock::system();
  const std::string state = options.makeState ? options.makeState() : newSignInState();
  const std::string authHost = options.authHost;
  const std::string redirectUri = options.redirectUri;

  // Shared by the callback, the timer and the waiting coroutine. The first settle wins and later
  // ones change nothing; the result is stored before done is finished, so the waiter finds it
  // there.
  struct Wait {
    SharedOutcome done;
    std::optional<WindowsGoogleSignInResult> result;
    void settle(WindowsGoogleSignInResult r) {
      if (result) return;
      result = std::move(r);
      done.finish();
    }
  };
  auto wait = std::make_shared<Wait>();
  // Listened to before the browser opens, so a very fast callback is not missed.
  QObject context;
  // context lives in the coroutine's frame, so the connection ends with the attempt.
  QObject::connect(callbacks, &DeepLinkStreams::googleAuthCallback, &context,
                   [wait, state](const GoogleAuthCallback& callback) {
                     // A callback of another attempt does not settle this one, which goes on
                     // waiting.
                     if (callback.state != state) {
                       common_utils::logger().w("Google sign-in: a callback of another attempt was ignored");
                       return;
                     }
                     wait->settle(fromCallback(callback));
                   });

  const QUrl url = googleAuthorizationUrl(authHost, clientId, redirectUri, state);
  const bool opened = options.openUrl ? options.openUrl(url) : QDesktopServices::openUrl(url);
  if (!opened) co_return WindowsGoogleSignInResult::ofError(kCouldNotOpenBrowser);

  // The time limit counts from the opened browser, not from the start of the call.
  auto timer =
      clock.singleShot(options.timeout, [wait] { wait->settle(WindowsGoogleSignInResult::ofError(kSignInTimedOut)); });
  co_await wait->done;
  co_return *wait->result;
}

}  // namespace account
