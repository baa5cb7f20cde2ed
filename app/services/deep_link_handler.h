#pragma once

// Links that open the application: the Google sign-in redirect ("voduzuru://auth/callback")
// and studio invite links. The handler takes the link that started the process and every link
// the host forwards later, stores invite codes, and publishes two process-wide broadcast
// streams (Qt signals): invite codes that arrive while the application runs, and sign-in
// redirects. A signal emitted while nobody is connected is lost.

#include <QObject>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace engine

struct GoogleAuthCallback {
  std::optional<std::string> code;
  std::optional<std::string> error;
  // The redirect's "state", for the sign-in flow to match against the one it sent.
  std::optional<std::string> state;
  bool operator==(const GoogleAuthCallback&) const = default;
};

// The platform could not say how the process was started.
class SharedPrefsHelper;
class QUrl;

class DeepLinkPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where links come from: the starting link and a stream of later ones.
class DeepLinkSource {
 public:
  virtual ~DeepLinkSource() = default;
  // The link that started the process, if any; throws DeepLinkPlatformError when it cannot be read.
  virtual QCoro::Task<std::optional<std::string>> initialLink() = 0;
  // Later links and errors of the stream, for the rest of the run.
  virtual void listen(std::function<void(const std::string& link)> onLink,
                      std::function<void(const std::string& error)> onError) = 0;
};

// The host's source: the first start argument that is an address, and the links a later start
// hands over to this one ("linkReceived" on the channel "vorla/deep_links").
class HostDeepLinkSource : public DeepLinkSource {
 public:
  static constexpr const char* kChannel = "vorla/deep_links";
  static constexpr const char* kLinkReceived = "linkReceived";
  // Sent to the host when the start-up failed: it stops taking links that nobody would handle.
  static constexpr const char* kStartFailed = "startFailed";

  HostDeepLinkSource(std::vector<std::string> arguments, engine::BinaryMessenger* messenger);
  ~HostDeepLinkSource() override;
  QCoro::Task<std::optional<std::string>> initialLink() override;
  void listen(std::function<void(const std::string&)> onLink, std::function<void(const std::string&)> onError) override;

 private:
  std::vector<std::string> arguments_;
  std::unique_ptr<engine::MethodChannel> channel_;
};

class DeepLinkStreams : public QObject {
  Q_OBJECT
 signals:
  void foregroundInviteCode(const std::string& code);
  void googleAuthCallback(const GoogleAuthCallback& callback);
};

class DeepLinkHandler {
 public:
  // Invite codes are kept in `prefs`; `webBaseUrl` is the public web site whose links carry
  // them besides the application's own scheme ("" for none).
  DeepLinkHandler(std::shared_ptr<DeepLinkSource> source, SharedPrefsHelper& prefs, std::string webBaseUrl);

  // Handles the starting link (as not foreground), then listens to later links (as foreground).
  // A platform error or a malformed starting link is logged and listening still starts.
  QCoro::Task<> initDeepLinkListener();
  void _handleUri(const std::string& uri, bool isForeground = false);

  // The process-wide streams (created at first use, never closed).
  static DeepLinkStreams& onForegroundInviteCode();  // connect to foregroundInviteCode
  static DeepLinkStreams& onGoogleAuthCallback();    // connect to googleAuthCallback

  static constexpr const char* kScheme = "voduzuru";

 private:
  static DeepLinkStreams& streams();
  bool isInviteSource(const QUrl& url) const;

  std::shared_ptr<DeepLinkSource> source_;
  SharedPrefsHelper& prefs_;
  std::string webBaseUrl_;
};
