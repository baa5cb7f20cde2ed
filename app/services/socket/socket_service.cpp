/*
 * Keeps one Socket.IO client for the app's notifications and passes what arrives on to a Qt
 * signal. connect() reads the token, checks settings and address, then builds the client and wires
 * its signals before opening it. Each notification is parsed twice: prepareEvent() reduces it on
 * the client's reading thread, then onNotification() parses the reduced JSON again and emits
 * notificationStream. disconnect() raises generation_, which is how a connect() still waiting for
 * the token learns that it was called off.
 */
#include "app/services/socket/socket_service.h"

#include <algorithm>
#include <climits>

#include "app/config/constants.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/log_masking.h"
#include "app/services/socket/socket_io_client.h"
#include "app/utils/logger.h"

namespace {

using namespace std::chrono_literals;

common_utils::Logger& log() { return common_utils::logger(); }

// A missing token is sent as JSON null, so the key is present either way: without one the result
// is {"token":null,"platform":"pc"}.
Json authFor(const std::optional<std::string>& token) {
  return Json{{"token", token ? Json(*token) : Json()}, {"platform", "pc"}};
}

}  // namespace

SocketService::SocketService(SharedPrefsHelper& store, std::shared_ptr<const AppConfig> config)
    : SocketService(store, std::move(config), Options{}) {}

SocketService::SocketService(SharedPrefsHelper& store, std::shared_ptr<const AppConfig> config, Options options)
    : SocketService(store, ConfigSource([config = std::move(config)] { return config; }), std::move(options)) {}

SocketService::SocketService(SharedPrefsHelper& store, ConfigSource config, Options options)
    : store_(store), config_(std::move(config)), options_(std::move(options)) {}

// The app's callbacks are cut off first, so nothing that happens while the client is being deleted
// can reach them.
SocketService::~SocketService() {
  QObject::disconnect(appSubscription_);
  QObject::disconnect(appDropSubscription_);
  delete socket_;
}

std::string SocketService::socketAddress(const AppConfig& config) {
  std::string address = config.socketUrl.empty() ? config.apiBaseUrl : config.socketUrl;
  // back() needs a non-empty string, hence the first test. Just one slash goes: a value ending in
  // "//" keeps the other.
  if (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

QCoro::Task<> SocketService::connect() {
  if (socket_ || connecting_) co_return;
  // Taken before the coroutine suspends. If disconnect() runs during the token read, generation_
  // goes from, say, 0 to 1, the copy stays 0, and the comparison below ends this connect.
  const uint64_t generation = generation_;
  connecting_ = true;
  std::optional<std::string> token;
  try {
    token = co_await store_.getAuthToken();
  } catch (const std::exception& e) {
    log().e(std::string("SocketService: cannot read the access token: ") + e.what());
  }
  // A failed read arrives here as well, with no token. Left set, the flag would turn away every
  // later connect().
  connecting_ = false;
  if (socket_ || generation != generation_) co_return;
  if (!token || token->empty()) {
    log().e("SocketService: no stored access token; the notification socket stays unconnected");
    co_return;
  }
  // Asked for after the token read, so the settings used are those selected at this moment; an
  // empty source counts as no configuration.
  const auto config = config_ ? config_() : nullptr;
  if (!config) {
    log().e("SocketService: no configuration; the notification socket stays unconnected");
    co_return;
  }
  const std::string address = socketAddress(*config);
  if (!socketio::SocketAddress::parse(address)) {
    log().e("SocketService connect error: not a socket address: " + log_masking::maskUrl(address));
    co_return;
  }

  socketio::SocketIoClient::Options o;
  o.auth = authFor(token);
  o.reconnection = true;
  o.reconnectionDelay = 2000ms;
  o.reconnectionDelayMax = 10000ms;
  o.randomizationFactor = 0.5;
  o.timeout = 20000ms;
  o.clock = options_.clock;
  o.random = options_.random;
  o.ssl = options_.ssl;
  // A static function, because the client runs it on its reading thread, where this object's
  // members must not be touched.
  o.prepare = &SocketService::prepareEvent;
  socket_ = new socketio::SocketIoClient(address, std::move(o), this);

  using Client = socketio::SocketIoClient;
  QObject::connect(socket_, &Client::connected, this, [] { log().d("SocketService: connected"); });
  QObject::connect(socket_, &Client::disconnected, this,
                   [](const std::string& reason) { log().d("SocketService: disconnected (" + reason + ")"); });
  QObject::connect(socket_, &Client::reconnected, this,
                   [](int attempt) { log().d("SocketService: reconnected at attempt " + std::to_string(attempt)); });
  QObject::connect(socket_, &Client::error, this,
                   [](const std::string& error) { log().e("SocketService error: " + error); });
  QObject::connect(socket_, &Client::connectError, this,
                   [](const std::string& error) { log().e("SocketService connect error: " + error); });
  // A reconnection after a token refresh must present the new token, not the one of connect().
  QObject::connect(socket_, &Client::reconnectAttempt, this, [this](int attempt) {
    log().d("SocketService: reconnect attempt " + std::to_string(attempt));
    if (socket_) socket_->setAuth(authFor(currentToken()));
  });
  QObject::connect(socket_, &Client::eventReceived, this,
                   [this](const std::string& name, const Json& args, std::optional<int64_t>) {
                     // prepareEvent() has left one element in the arguments. An empty list would
                     // become null, which parseNotification() refuses and onNotification() logs.
                     if (name == "push_notification") onNotification(args.empty() ? Json() : args[0]);
                   });
  QObject::connect(socket_, &Client::eventsDropped, this, [this](const std::string& name, uint64_t count) {
    // The count has 64 bits and the signal takes an int, so a larger count is reported as INT_MAX
    // instead of wrapping round.
    if (name == "push_notification") emit notificationsDropped(int(std::min<uint64_t>(count, INT_MAX)));
  });

  // The address only: the auth holds the bearer token.
  log().d("SocketService: connecting to " + log_masking::maskUrl(address));
  // Opened last, once the handlers above are in place, so that no early signal is missed.
  socket_->open();
}

// The returned connection covers `callback` alone; the `dropped` one ends with the next listen()
// or disconnect(). Without `dropped` an empty connection is stored, which is harmless to
// disconnect later.
QMetaObject::Connection SocketService::listen(std::function<void(const NotificationData&)> callback,
                                              std::function<void(int count)> dropped) {
  QObject::disconnect(appSubscription_);
  QObject::disconnect(appDropSubscription_);
  appSubscription_ = QObject::connect(this, &SocketService::notificationStream, this, std::move(callback));
  appDropSubscription_ = dropped
                             ? QObject::connect(this, &SocketService::notificationsDropped, this, std::move(dropped))
                             : QMetaObject::Connection();
  return appSubscription_;
}

void SocketService::disconnect() {
  QObject::disconnect(appSubscription_);
  QObject::disconnect(appDropSubscription_);
  appSubscription_ = {};
  appDropSubscription_ = {};
  // Raised before the early return below, because a connect() that is still reading the token has
  // no socket yet and must be stopped too.
  ++generation_;
  if (!socket_) return;
  socketio::SocketIoClient* socket = socket_;
  // Cleared before close(), so that whatever close() sets off already sees no socket, and a nested
  // disconnect() returns early.
  socket_ = nullptr;
  socket->close();
  socket->deleteLater();  // this may run inside one of its own signals
}

// Reads without suspending, so the reconnectAttempt handler can set the auth before it returns.
// After a failed read that attempt carries a null token.
std::optional<std::string> SocketService::currentToken() {
  try {
    return store_.getAuthTokenSync();
  } catch (const std::exception& e) {
    log().e(std::string("SocketService: cannot read the access token: ") + e.what());
    return std::nullopt;
  }
}

NotificationData SocketService::parseNotification(const Json& message) {
  if (!message.is_object())
    throw json_read::JsonTypeError("push_notification: expected Map, got " + json_read::typeName(message));
  // Works on a copy and leaves the caller's message as it was. For example
  // {"customData":{"id":7},"title":null} gets the text of {"id":7} as customData and "" for both
  // title and body; a customData that is already text passes unchanged.
  Json copy = message;
  if (auto custom = copy.find("customData"); custom != copy.end() && custom->is_object())
    *custom = json_read::dumpText(*custom);
  for (const char* key : {"body", "title"}) {
    if (auto it = copy.find(key); it == copy.end() || it->is_null()) copy[key] = "";
  }
  return NotificationData::fromJson(copy);
}

bool SocketService::prepareEvent(const std::string& name, Json& args) {
  if (name != "push_notification") return false;  // of no use here
  try {
    // Wrapped in an array of one, because the eventReceived handler reads the notification as
    // args[0].
    args = Json::array({parseNotification(args.empty() ? Json() : args[0]).toJson()});
  } catch (const std::exception& e) {
    log().e(std::string("SocketService: notification parse error: ") + e.what());
    return false;
  }
  return true;
}

// Parse errors are caught here because this runs from a signal handler, and Qt does not support
// exceptions leaving one. The log line names type and id, not the title or body.
void SocketService::onNotification(const Json& message) {
  std::optional<NotificationData> notification;
  try {
    notification = parseNotification(message);
  } catch (const std::exception& e) {
    log().e(std::string("SocketService: notification parse error: ") + e.what());
    return;
  }
  log().d("SocketService: parsed notification type=" + std::to_string(notification->customData.type) +
          " id=" + std::to_string(notification->customData.id));
  emit notificationStream(*notification);
}
