/*
 * Decodes WebSocket frames on the reading thread and queues them for the owner in an inbox guarded
 * by a mutex. onFrame() turns a text frame into an item, lets `prepare` shrink or refuse an event,
 * and queues it; ended() queues the single item that marks the end of the connection. Both go
 * through SocketTransport::push(), which calls wake_ only when the inbox asks for it. The owner
 * takes items until the inbox is empty, which arms the next wake. stop() comes last, since it
 * schedules the object's deletion.
 */
#include "app/services/socket/socket_transport.h"

#include <QNetworkRequest>
#include <QWebSocket>

#include "app/utils/logger.h"

namespace socketio {

namespace {

void warnOfFrame(const std::string& text) { common_utils::logger().w("SocketIoClient: " + text); }

// Packets that only keep a connection alive: a flood of them may lose some.
bool isKeepAlive(const SocketInbox::Item& item) {
  // An item without a frame reports the end of the connection, so it must not count as one that
  // may be lost.
  if (!item.frame || !item.frame->engine) return false;
  switch (item.frame->engine->type) {
    case EnginePacket::Type::ping:
    case EnginePacket::Type::pong:
    case EnginePacket::Type::noop:
    case EnginePacket::Type::upgrade:
      return true;
    default:
      return false;
  }
}

bool isEventItem(const SocketInbox::Item& item) { return item.frame && item.frame->isEvent(); }

}  // namespace

DecodedFrame DecodedFrame::decode(const QString& frame) {
  DecodedFrame out;
  const std::string text = frame.toStdString();
  // The UTF-8 length, which onFrame() charges to an event when there is no `prepare`.
  out.bytes = text.size();
  out.engine = EnginePacket::decode(text);
  if (out.engine && out.engine->type == EnginePacket::Type::message) {
    out.socket = SocketPacket::decode(out.engine->data);
    out.engine->data.clear();  // kept in `socket`; only the open and ping packets read it
  }
  if (out.isEvent()) {
    // The data starts as the whole array: ["push_notification",{"id":7}] gives that name and
    // leaves [{"id":7}]. A name that is not a string is kept as its JSON text, so 5 becomes "5".
    Json& args = *out.socket->data;
    out.eventName = args[0].is_string() ? args[0].get<std::string>() : args[0].dump();
    args.erase(args.begin());
  }
  return out;
}

bool SocketInbox::push(Item item) {
  std::lock_guard lock(mutex_);
  // With 32 events waiting and a limit of 32, a new one makes 32 + 1 > 32, so the oldest goes and
  // 32 remain. The loop stops once no event is left, so a single event over the byte limit is
  // still queued, as the only one.
  if (isEventItem(item)) {
    // The newest events are what a tester should see; the oldest waiting give way.
    while (!items_.empty() && events_ > 0 &&
           (events_ + 1 > limits_.events || eventBytes_ + item.eventBytes > limits_.eventBytes)) {
      // Other packets may stand before the oldest event, so it is searched for and they keep their
      // places. The break is needed because erase() invalidates the iterator.
      for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (!isEventItem(*it)) continue;
        --events_;
        eventBytes_ -= it->eventBytes;
        ++dropped_[it->frame->eventName];
        items_.erase(it);
        break;
      }
    }
    ++events_;
    eventBytes_ += item.eventBytes;
  } else {
    // The limit turns away keep-alive packets only. Anything else, such as the end of the
    // connection, is queued beyond it, so others_ can exceed the limit.
    if (others_ >= limits_.others && isKeepAlive(item)) return false;
    ++others_;
  }
  items_.push_back(std::move(item));
  // True only for the first push since the owner found the inbox empty: three pushes before a
  // drain return true, false, false.
  return !std::exchange(wakePending_, true);
}

std::optional<SocketInbox::Item> SocketInbox::take(bool takeEvents, bool* heldBack) {
  std::lock_guard lock(mutex_);
  if (heldBack) *heldBack = false;
  if (items_.empty()) {
    // Cleared under the same lock that saw the inbox empty, so a push cannot slip in between and
    // go without a wake.
    wakePending_ = false;
    return std::nullopt;
  }
  // The held event stays in front and everything behind it waits too, which keeps the order.
  // wakePending_ stays set, so new pushes do not wake the owner meanwhile.
  if (!takeEvents && isEventItem(items_.front())) {
    if (heldBack) *heldBack = true;
    return std::nullopt;
  }
  Item item = std::move(items_.front());
  items_.pop_front();
  if (isEventItem(item)) {
    --events_;
    eventBytes_ -= item.eventBytes;
  } else {
    --others_;
  }
  return item;
}

std::map<std::string, uint64_t> SocketInbox::takeDropped() {
  std::lock_guard lock(mutex_);
  return std::exchange(dropped_, {});
}

SocketTransport::SocketTransport(Settings settings, std::shared_ptr<SocketInbox> inbox, std::function<void()> wake)
    : settings_(std::move(settings)), inbox_(std::move(inbox)), wake_(std::move(wake)) {}

void SocketTransport::start() {
  // Created here and not in the constructor, so that the WebSocket belongs to the thread that runs
  // start().
  ws_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  connect(ws_, &QWebSocket::textMessageReceived, this, &SocketTransport::onFrame);
  connect(ws_, &QWebSocket::binaryMessageReceived, this, [](const QByteArray& bytes) {
    warnOfFrame("dropped a binary frame of " + std::to_string(bytes.size()) + " bytes (binary events are not used)");
  });
  connect(ws_, &QWebSocket::disconnected, this, [this] { ended("transport close", /*onError=*/false); });
  connect(ws_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
          [this] { ended(ws_->errorString().toStdString(), /*onError=*/true); });
  // Without these the whole of any message is taken into memory, however long.
  ws_->setMaxAllowedIncomingFrameSize(settings_.maxMessageBytes);
  ws_->setMaxAllowedIncomingMessageSize(settings_.maxMessageBytes);
  // The WebSocket takes its TLS settings from itself, not from the request.
  if (settings_.ssl) ws_->setSslConfiguration(*settings_.ssl);
  ws_->open(QNetworkRequest(settings_.url));
}

void SocketTransport::send(const QString& frame) {
  if (ws_ && !ended_) ws_->sendTextMessage(frame);
}

void SocketTransport::stop(bool graceful) {
  // Set before closing, so that an end the owner asked for is not queued as a lost connection;
  // frames and sends that come later are ignored.
  ended_ = true;
  if (ws_) {
    ws_->disconnect(this);
    if (graceful) {
      ws_->flush();
      ws_->close();
    } else {
      ws_->abort();
    }
  }
  deleteLater();  // the WebSocket with it
}

void SocketTransport::onFrame(const QString& frame) {
  if (ended_) return;
  SocketInbox::Item item;
  item.frame = DecodedFrame::decode(frame);
  if (item.frame->isEvent()) {
    if (settings_.prepare) {
      Json& args = *item.frame->socket->data;
      if (!settings_.prepare(item.frame->eventName, args)) return;
      // Measured after `prepare`, since that is what waits in memory: a 2 MB frame cut to 300
      // bytes counts as 300. Invalid UTF-8 is replaced, because dump() would otherwise throw.
      item.eventBytes = args.dump(-1, ' ', false, Json::error_handler_t::replace).size();
    } else {
      item.eventBytes = item.frame->bytes;
    }
  }
  push(std::move(item));
}

void SocketTransport::ended(const std::string& reason, bool onError) {
  if (ended_) return;
  ended_ = true;  // the first report of an end is the one told
  SocketInbox::Item item;
  item.endReason = reason;
  item.endedOnError = onError;
  item.tooBig = ws_ && ws_->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData;
  push(std::move(item));
}

void SocketTransport::push(SocketInbox::Item item) {
  if (inbox_->push(std::move(item))) wake_();
}

}  // namespace socketio
