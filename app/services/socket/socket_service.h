#pragma once

// The live notification channel: one Socket.IO connection to the service after sign-in that
// turns every "push_notification" message into a NotificationData on a broadcast signal.
//
// Unconnected until connect() finds a stored access token; from then on the socket reconnects
// by itself after every loss (2 s, doubling up to 10 s, spread by half), each attempt carrying
// the token stored at that moment, until disconnect().

#include <QCoroTask>
#include <QObject>
#include <QSslConfiguration>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/config/app_config.h"
#include "app/model/notification_model.h"
#include "app/utils/clock.h"

class SharedPrefsHelper;

namespace socketio {
class SocketIoClient;
}

class SocketService : public QObject {
  Q_OBJECT

 public:
  struct Options {
    Clock* clock = &Clock::system();
    // Numbers in [0, 1) for the reconnection delays' spread; empty uses the system generator.
    std::function<double()> random;
    // TLS settings for wss (tests trust their own authority this way); verification stays on.
    std::optional<QSslConfiguration> ssl;
  };

  // The settings at the time of a connect (null while none are selected).
  using ConfigSource = std::function<std::shared_ptr<const AppConfig>()>;

  // `store` gives the access token; `config` the socket address.
  SocketService(SharedPrefsHelper& store, std::shared_ptr<const AppConfig> config);
  SocketService(SharedPrefsHelper& store, std::shared_ptr<const AppConfig> config, Options options);
  // `config` is asked at each connect: the service may be built before the settings are read.
  SocketService(SharedPrefsHelper& store, ConfigSource config, Options options);
  ~SocketService() override;

  // Nothing when a socket exists, also one that is only reconnecting (or while another
  // connect is reading the token). Without a stored access token it logs an error and
  // stays unconnected.
  QCoro::Task<> connect();
  // Makes `callback` the one app subscription to notificationStream and `dropped` (when given)
  // the one to notificationsDropped, ending the previous ones.
  QMetaObject::Connection listen(std::function<void(const NotificationData&)> callback,
                                 std::function<void(int count)> dropped = {});
  // Ends the app subscriptions and the socket. Other subscribers stay subscribed and hear
  // nothing until the next connect. Safe to call from a notification handler.
  void disconnect();

  bool hasSocket() const { return socket_ != nullptr; }

  // The socket's address: AppConfig::socketUrl, or apiBaseUrl when that is not set, without
  // one trailing "/". A path left in it names the Socket.IO namespace.
  static std::string socketAddress(const AppConfig& config);
  // One "push_notification" message as a notification: customData given as a map is taken as
  // its JSON text, and a missing or null body or title reads as "". Throws
  // json_read::ModelParseError for anything else that NotificationData::fromJson refuses.
  static NotificationData parseNotification(const Json& message);
  // Run by the socket on its reading thread for each event: a message may be megabytes and a
  // server may send hundreds a second, so each "push_notification" is read into its cut form
  // there (as the JSON of the NotificationData) and only that reaches the app's thread; one
  // that cannot be read is logged and dropped, and so is any other event.
  static bool prepareEvent(const std::string& name, Json& args);

 signals:
  // Every parsed notification, to whoever listens at that moment; nothing is replayed.
  void notificationStream(const NotificationData& notification);
  // Notifications that came faster than the app takes them and gave way to newer ones unread
  // (see SocketIoClient::kEventsPerWindow): the app never hears of them otherwise.
  void notificationsDropped(int count);

 private:
  void onNotification(const Json& message);
  std::optional<std::string> currentToken();

  SharedPrefsHelper& store_;
  ConfigSource config_;
  Options options_;
  socketio::SocketIoClient* socket_ = nullptr;
  QMetaObject::Connection appSubscription_;
  QMetaObject::Connection appDropSubscription_;
  bool connecting_ = false;
  uint64_t generation_ = 0;  // moves on at every disconnect, so a connect in flight gives up
};
