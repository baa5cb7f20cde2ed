#include "app/services/deep_link_handler.h"

#include <QUrl>
#include <QUrlQuery>

#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/log_masking.h"
#include "app/utils/logger.h"
#include "engine/method_channel.h"

using common_utils::logger;

namespace {

// The link's query as name -> value, "+" read as a space; absent names are absent.
std::optional<std::string> queryValue(const QUrl& url, const QString& name) {
  QString query = url.query(QUrl::FullyEncoded);
  query.replace('+', "%20");
  const QUrlQuery q(query);
  if (!q.hasQueryItem(name)) return std::nullopt;
  return q.queryItemValue(name, QUrl::FullyDecoded).toStdString();
}

// "/" and "" have no segments; "/a/" has "a" and "". Segments are percent-decoded.
std::vector<std::string> pathSegments(const QUrl& url) {
  QString path = url.path(QUrl::FullyEncoded);
  if (path.startsWith('/')) path.remove(0, 1);
  if (path.isEmpty()) return {};
  std::vector<std::string> out;
  for (const QString& part : path.split('/')) out.push_back(QUrl::fromPercentEncoding(part.toUtf8()).toStdString());
  return out;
}

// What an invite code can hold: letters, digits, "-" and "_", at most kMaxInviteCodeLength. A
// link is made by anybody, and the code is stored and later sent to the service as it is: a
// code with anything else (control bytes, "../", spaces) is no invite code.
constexpr size_t kMaxInviteCodeLength = 64;

bool isInviteCode(const std::string& code) {
  if (code.size() > kMaxInviteCodeLength) return false;
  for (const char c : code) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Fire and forget: the store writes are not waited for, and their failures stay here.
QCoro::Task<> storeInvite(SharedPrefsHelper& prefs, std::string code) {
  try {
    auto invite = prefs.setInviteCode(std::move(code));
    auto flag = prefs.isComingFromDeepLink(true);
    co_await std::move(invite);
    co_await std::move(flag);
  } catch (const std::exception& e) {
    logger().e(std::string("Could not store the invite code: ") + e.what());
  }
}

}  // namespace

// ---- host source ---------------------------------------------------------------------------

HostDeepLinkSource::HostDeepLinkSource(std::vector<std::string> arguments, engine::BinaryMessenger* messenger)
    : arguments_(std::move(arguments)),
      channel_(messenger ? std::make_unique<engine::MethodChannel>(messenger, kChannel) : nullptr) {}

HostDeepLinkSource::~HostDeepLinkSource() {
  if (channel_) channel_->setMethodCallHandler(nullptr);
}

QCoro::Task<std::optional<std::string>> HostDeepLinkSource::initialLink() {
  for (const std::string& argument : arguments_)
    if (argument.find("://") != std::string::npos) co_return argument;
  co_return std::nullopt;
}

void HostDeepLinkSource::listen(std::function<void(const std::string&)> onLink,
                                std::function<void(const std::string&)> onError) {
  if (!channel_) return;
  channel_->setMethodCallHandler(
      [onLink, onError](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        if (call.method != kLinkReceived) {
          result->notImplemented();
          return;
        }
        if (const auto* link = call.arguments.getIf<std::string>()) {
          result->success();
          onLink(*link);
        } else {
          result->error("BAD_ARGS", "linkReceived expects the link as text");
          onError("linkReceived without a link");
        }
      });
}

// ---- handler -------------------------------------------------------------------------------

DeepLinkHandler::DeepLinkHandler(std::shared_ptr<DeepLinkSource> source, SharedPrefsHelper& prefs,
                                 std::string webBaseUrl)
    : source_(std::move(source)), prefs_(prefs), webBaseUrl_(std::move(webBaseUrl)) {}

// The application's own scheme, or the scheme, host and port of the public web site.
bool DeepLinkHandler::isInviteSource(const QUrl& url) const {
  if (url.scheme() == kScheme) return true;
  if (webBaseUrl_.empty()) return false;
  const QUrl site(QString::fromStdString(webBaseUrl_), QUrl::StrictMode);
  return site.isValid() && !site.host().isEmpty() && url.scheme() == site.scheme() &&
         url.host().compare(site.host(), Qt::CaseInsensitive) == 0 && url.port(-1) == site.port(-1);
}

DeepLinkStreams& DeepLinkHandler::streams() {
  static DeepLinkStreams* instance = new DeepLinkStreams;  // lives for the whole process
  return *instance;
}

DeepLinkStreams& DeepLinkHandler::onForegroundInviteCode() { return streams(); }
DeepLinkStreams& DeepLinkHandler::onGoogleAuthCallback() { return streams(); }

QCoro::Task<> DeepLinkHandler::initDeepLinkListener() {
  auto source = source_;
  std::optional<std::string> initial;
  try {
    initial = co_await source->initialLink();
  } catch (const DeepLinkPlatformError& e) {
    logger().e(std::string("Could not read the starting link: ") + e.what());
  }
  if (initial) {
    if (!QUrl(QString::fromStdString(*initial), QUrl::StrictMode).isValid()) {
      // Qt's own error text quotes the whole link, sign-in code and all.
      logger().e("Malformed initial URI: " + log_masking::linkForLog(*initial));
    } else {
      _handleUri(*initial, false);
    }
  }
  // The handler lives as long as its subscription: start-up keeps it for the whole run.
  source->listen([this](const std::string& link) { _handleUri(link, true); },
                 [](const std::string& error) { logger().e("Error receiving link stream: " + error); });
}

void DeepLinkHandler::_handleUri(const std::string& uri, bool isForeground) {
  // The sign-in redirect carries an authorization code: its value never reaches the log.
  logger().d("🔗 Received URI: " + log_masking::linkForLog(uri));
  const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
  if (!url.isValid()) {
    // Qt's own error text quotes the whole link, sign-in code and all.
    logger().e("Malformed URI: " + log_masking::linkForLog(uri));
    return;
  }

  // The application's links name a host after "//": "voduzuru:auth/callback" would otherwise
  // read its path's last segment ("callback") as an invite code.
  if (url.scheme() == kScheme && url.host().isEmpty()) {
    logger().w("🔗 Ignored a " + std::string(kScheme) + " link without a host");
    return;
  }

  const auto code = queryValue(url, "code");
  const auto error = queryValue(url, "error");
  const QString path = url.path(QUrl::FullyDecoded);
  if (url.scheme() == kScheme && url.host() == "auth" && path == "/callback" && (code || error)) {
    // Passed on with its "state": the sign-in flow accepts only the state it sent.
    emit streams().googleAuthCallback(GoogleAuthCallback{code, error, queryValue(url, "state")});
    return;
  }

  // Anybody can make a link: only the application's own links and those of the invite address
  // may put a code in place (a file or web address elsewhere must not replace a waiting code).
  if (!isInviteSource(url)) {
    logger().w("🔗 Ignored a link that is neither of " + std::string(kScheme) + ":// nor of the invite address");
    return;
  }

  std::string invite;
  if (path == "/callback" || path == "/open-pc-app") {
    const auto value = queryValue(url, "invite_code");
    // The code is a credential of sorts (it joins the panel): logged masked, as in the link.
    logger().d(std::string("📥 Windows deep link invite code: ") + (value ? log_masking::kMask : "null"));
    if (!value || value->empty()) return;
    invite = *value;
  } else {
    const auto segments = pathSegments(url);
    if (segments.empty()) return;
    invite = segments.back();
    logger().d(std::string("📥 Extracted invite code: ") + log_masking::kMask);
    // A link ending in "/" has an empty last segment; it must not replace a code that waits.
    if (invite.empty()) {
      auto waiting = prefs_.keyValueStore()->getString(prefs_.inviteCode);
      if (waiting && !waiting->empty()) return;
    }
  }

  if (!isInviteCode(invite)) {
    logger().w("🔗 Ignored a link whose invite code holds more than letters, digits, \"-\" and \"_\" (" +
               std::to_string(invite.size()) + " bytes)");
    return;
  }
  storeInvite(prefs_, invite);
  if (isForeground) emit streams().foregroundInviteCode(invite);
}
