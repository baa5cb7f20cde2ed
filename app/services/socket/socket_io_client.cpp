#include "app/services/socket/socket_io_client.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include "app/utils/logger.h"

namespace socketio {

namespace {

void warn(const std::string& text) { common_utils::logger().w("SocketIoClient: " + text); }

std::function<double()> randomOrDefault(std::function<double()> random) {
  if (random) return random;
  return [] { return QRandomGenerator::global()->generateDouble(); };
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(const std::string& address, const std::string& path) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  QString wsScheme;
  if (scheme == "http" || scheme == "ws") {
    wsScheme = "ws";
  } else if (scheme == "https" || scheme == "wss") {
    wsScheme = "wss";
  } else {
    return std::nullopt;
  }
  QUrl engine;
  engine.setScheme(wsScheme);
  engine.setHost(url.host());
  engine.setPort(url.port());
  QString enginePath = QString::fromStdString(path);
  if (!enginePath.startsWith('/')) enginePath.prepend('/');
  if (!enginePath.endsWith('/')) enginePath.append('/');
  engine.setPath(enginePath);
  QUrlQuery query(url.query());
  query.addQueryItem("EIO", "4");
  query.addQueryItem("transport", "websocket");
  engine.setQuery(query);
  const QString nsp = url.path().isEmpty() ? QStringLiteral("/") : url.path();
  return SocketAddress{engine.toString(QUrl::FullyEncoded).toStdString(), nsp.toStdString()};
}

SocketIoClient::SocketIoClient(std::string address, Options options, QObject* parent)
    : QObject(parent),
      address_(std::move(address)),
      target_(SocketAddress::parse(address_, options.path)),
      options_(std::move(options)),
      backoff_({options_.reconnectionDelay, options_.reconnectionDelayMax, options_.randomizationFactor},
               randomOrDefault(options_.random)) {
  reader_.setObjectName("socket-reader");
  reader_.start();
}

SocketIoClient::~SocketIoClient() {
  const QSignalBlocker quiet(this);
  close();
  // The transport's stop is queued on the reader before this: it runs (and the WebSocket goes)
  // before the thread ends.
  // (The reader's dispatcher comes with its first moments: a client gone at once waits for it.)
  QAbstractEventDispatcher* reader = nullptr;
  while (reader_.isRunning() && !(reader = QAbstractEventDispatcher::instance(&reader_))) QThread::yieldCurrentThread();
  if (reader)
    QMetaObject::invokeMethod(
        reader, [] {}, Qt::BlockingQueuedConnection);
  reader_.quit();
  reader_.wait();
}

void SocketIoClient::open() {
  if (state_ != State::idle) return;
  backoff_.reset();
  reconnecting_ = false;
  attempt();
}

void SocketIoClient::close() {
  if (state_ == State::idle) return;
  const bool wasConnected = state_ == State::connected;
  if (wasConnected)
    send(EnginePacket{EnginePacket::Type::message,
                      SocketPacket{SocketPacket::Type::disconnect, target_->nsp, {}, {}}.encode()}
             .encode());
  state_ = State::idle;
  reconnectTimer_.reset();
  dropTransport(/*graceful=*/true);
  if (wasConnected) emit disconnected("io client disconnect");
}

void SocketIoClient::attempt() {
  state_ = State::opening;
  handshakeDone_ = false;
  if (!target_) {
    // Retrying cannot mend the address; the owner checks it before opening.
    state_ = State::idle;
    emit connectError("the address is not an http, https, ws or wss address");
    return;
  }
  dropTransport(/*graceful=*/false);
  SocketTransport::Settings settings;
  settings.url = QUrl(QString::fromStdString(target_->engineUrl));
  settings.ssl = options_.ssl;
  settings.maxMessageBytes = kMaxMessageBytes;
  settings.prepare = options_.prepare;
  inbox_ = std::make_shared<SocketInbox>(SocketInbox::Limits{});
  // The reader wakes this thread through a queued call that finds the inbox it was made for:
  // one of an attempt already dropped is left alone.
  QPointer<SocketIoClient> self(this);
  std::weak_ptr<SocketInbox> inbox = inbox_;
  transport_ = new SocketTransport(std::move(settings), inbox_, [self, inbox] {
    QMetaObject::invokeMethod(
        self.data(),
        [self, inbox] {
          if (self && !inbox.expired() && inbox.lock() == self->inbox_) self->drainInbox();
        },
        Qt::QueuedConnection);
  });
  transport_->moveToThread(&reader_);
  connectTimer_ = options_.clock->singleShot(options_.timeout, [this] { lost("timeout"); });
  QMetaObject::invokeMethod(transport_, &SocketTransport::start, Qt::QueuedConnection);
}

bool SocketIoClient::eventRoom() {
  const std::chrono::milliseconds now = options_.clock->now();
  if (!windowStart_ || now - *windowStart_ >= kEventWindow) {
    windowStart_ = now;
    windowEvents_ = 0;
  }
  return windowEvents_ < kEventsPerWindow;
}

void SocketIoClient::drainInbox() {
  if (draining_ || !inbox_) return;  // the outer call goes on with the next item
  draining_ = true;
  const std::shared_ptr<SocketInbox> inbox = inbox_;
  while (inbox == inbox_) {
    const bool room = !windowTimer_ && eventRoom();
    bool heldBack = false;
    std::optional<SocketInbox::Item> item = inbox->take(room, &heldBack);
    if (!item) {
      // An event waits for the next window (what comes after it waits behind it); otherwise
      // the inbox is empty and the reader wakes this thread for what comes next.
      if (heldBack && !windowTimer_)
        windowTimer_ = options_.clock->singleShot(*windowStart_ + kEventWindow - options_.clock->now(), [this] {
          windowTimer_.reset();
          drainInbox();
        });
      break;
    }
    if (item->frame && item->frame->isEvent()) ++windowEvents_;
    if (const std::map<std::string, uint64_t> dropped = inbox->takeDropped(); !dropped.empty()) {
      uint64_t total = 0;
      for (const auto& [name, count] : dropped) total += count;
      warn("dropped " + std::to_string(total) + " events that came faster than they are handled");
      // Only a connected namespace hands events on; a handler may close the client meanwhile.
      for (const auto& [name, count] : dropped)
        if (state_ == State::connected) emit eventsDropped(name, count);
      if (inbox != inbox_) break;
    }
    if (!item->frame) {
      if (item->endedOnError && state_ == State::connected) emit error(item->endReason);
      if (inbox == inbox_) transportEnded(item->endReason, item->tooBig);
      continue;
    }
    onDecoded(std::move(*item->frame));  // may drop the WebSocket, which ends the loop
  }
  draining_ = false;
}

void SocketIoClient::onDecoded(DecodedFrame frame) {
  if (!frame.engine) {
    warn("dropped a frame that is not an Engine.IO packet (" + std::to_string(frame.bytes) + " bytes)");
    return;
  }
  const std::string& data = frame.engine->data;
  switch (frame.engine->type) {
    case EnginePacket::Type::open: {
      if (state_ != State::opening || handshakeDone_) return;
      const auto handshake = EngineHandshake::decode(data);
      if (!handshake) {
        lost("the server's handshake is not valid");
        return;
      }
      handshakeDone_ = true;
      // The server pings every pingInterval and waits pingTimeout for the answer; a silence
      // longer than both together means the connection is gone, whatever TCP believes.
      heartbeatWindow_ = std::chrono::milliseconds(handshake->pingInterval + handshake->pingTimeout);
      resetHeartbeat();
      send(EnginePacket{EnginePacket::Type::message,
                        SocketPacket{SocketPacket::Type::connect, target_->nsp, {}, options_.auth}.encode()}
               .encode());
      return;
    }
    case EnginePacket::Type::ping:
      if (!handshakeDone_) return;
      send(EnginePacket{EnginePacket::Type::pong, data}.encode());
      resetHeartbeat();
      return;
    case EnginePacket::Type::close:
      lost("transport close");
      return;
    case EnginePacket::Type::message:
      if (!handshakeDone_) return;
      if (!frame.socket) {
        warn("dropped a message that is not a Socket.IO packet (" + std::to_string(frame.bytes) + " bytes)");
        return;
      }
      onSocketPacket(std::move(*frame.socket), frame.eventName);
      return;
    case EnginePacket::Type::pong:
    case EnginePacket::Type::upgrade:
    case EnginePacket::Type::noop:
      return;
  }
}

void SocketIoClient::onSocketPacket(SocketPacket packet, const std::string& eventName) {
  if (packet.nsp != target_->nsp) return;  // another namespace on a shared connection
  switch (packet.type) {
    case SocketPacket::Type::connect: {
      if (state_ != State::opening) return;
      state_ = State::connected;
      connectTimer_.reset();
      const bool wasReconnecting = reconnecting_;
      const int attempts = backoff_.attempts();
      reconnecting_ = false;
      backoff_.reset();
      emit connected();
      if (wasReconnecting && state_ == State::connected) emit reconnected(attempts);
      return;
    }
    case SocketPacket::Type::connectError: {
      const Json& data = *packet.data;
      std::string message = "refused by the server";
      if (data.is_string()) {
        message = data.get<std::string>();
      } else if (auto m = data.find("message"); m != data.end() && m->is_string()) {
        message = m->get<std::string>();
      }
      lost(message);
      return;
    }
    case SocketPacket::Type::disconnect:
      // The server ended the session; like any other loss, the next attempt may succeed (a
      // refreshed token, for one).
      lost("io server disconnect");
      return;
    case SocketPacket::Type::event: {
      if (state_ != State::connected) return;
      emit eventReceived(eventName, *packet.data, packet.ackId);
      return;
    }
    case SocketPacket::Type::binaryEvent:
    case SocketPacket::Type::binaryAck:
      warn("dropped a binary packet (binary events are not used)");
      return;
    case SocketPacket::Type::ack:
      return;  // this client asks for no acknowledgements
  }
}

void SocketIoClient::lost(const std::string& reason) {
  if (state_ != State::opening && state_ != State::connected) return;
  const bool wasConnected = state_ == State::connected;
  dropTransport(/*graceful=*/false);
  state_ = State::waiting;
  if (wasConnected) {
    emit disconnected(reason);
  } else {
    emit connectError(reason);
  }
  // A handler may have closed the client meanwhile.
  if (state_ == State::waiting) scheduleReconnect();
}

void SocketIoClient::transportEnded(const std::string& reason, bool tooBig) {
  if (tooBig) {
    warn("dropped a message over " + std::to_string(kMaxMessageBytes) + " bytes; connecting again");
    lost("message too big");
    return;
  }
  lost(reason);
}

void SocketIoClient::scheduleReconnect() {
  if (!options_.reconnection) {
    state_ = State::idle;
    return;
  }
  reconnecting_ = true;
  reconnectTimer_ = options_.clock->singleShot(backoff_.next(), [this] {
    if (state_ != State::waiting) return;
    emit reconnectAttempt(backoff_.attempts());
    if (state_ == State::waiting) attempt();
  });
}

void SocketIoClient::resetHeartbeat() {
  heartbeatTimer_ = options_.clock->singleShot(heartbeatWindow_, [this] { lost("ping timeout"); });
}

void SocketIoClient::send(const std::string& frame) {
  if (!transport_) return;
  QMetaObject::invokeMethod(
      transport_, [transport = transport_, text = QString::fromStdString(frame)] { transport->send(text); },
      Qt::QueuedConnection);
}

void SocketIoClient::dropTransport(bool graceful) {
  connectTimer_.reset();
  heartbeatTimer_.reset();
  windowTimer_.reset();
  inbox_.reset();  // what the WebSocket that goes brought is not handled
  if (!transport_) return;
  SocketTransport* transport = std::exchange(transport_, nullptr);
  QMetaObject::invokeMethod(
      transport, [transport, graceful] { transport->stop(graceful); }, Qt::QueuedConnection);
}

}  // namespace socketio
