#include "app/services/socket/socket_io_client.h"

#include <QFuture>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QtConcurrent/QtConcurrentRun>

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
  decoder_.setMaxThreadCount(1);
}

SocketIoClient::~SocketIoClient() {
  const QSignalBlocker quiet(this);
  close();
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
  ws_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  connect(ws_, &QWebSocket::textMessageReceived, this, &SocketIoClient::onFrame);
  connect(ws_, &QWebSocket::binaryMessageReceived, this, [](const QByteArray& bytes) {
    warn("dropped a binary frame of " + std::to_string(bytes.size()) + " bytes (binary events are not used)");
  });
  connect(ws_, &QWebSocket::disconnected, this, [this] { transportEnded("transport close"); });
  connect(ws_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this] {
    const std::string message = ws_ ? ws_->errorString().toStdString() : std::string("transport error");
    if (state_ == State::connected) emit error(message);
    transportEnded(message);
  });
  // Without these the whole of any message is taken into memory on this thread, however long.
  ws_->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
  ws_->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
  connectTimer_ = options_.clock->singleShot(options_.timeout, [this] { lost("timeout"); });
  // The WebSocket takes its TLS settings from itself, not from the request.
  if (options_.ssl) ws_->setSslConfiguration(*options_.ssl);
  ws_->open(QNetworkRequest(QUrl(QString::fromStdString(target_->engineUrl))));
}

SocketIoClient::Decoded SocketIoClient::decode(const QString& frame) {
  Decoded out;
  const std::string text = frame.toStdString();
  out.bytes = text.size();
  out.engine = EnginePacket::decode(text);
  if (out.engine && out.engine->type == EnginePacket::Type::message) {
    out.socket = SocketPacket::decode(out.engine->data);
    out.engine->data.clear();  // kept in `socket`; only the open and ping packets read it
  }
  return out;
}

void SocketIoClient::onFrame(const QString& frame) {
  auto slot = std::make_shared<std::optional<Decoded>>();
  inbox_.push_back(slot);
  if (frame.size() < kDecodeAsideChars) {
    *slot = decode(frame);
    drainInbox();
    return;
  }
  QtConcurrent::run(&decoder_, [frame] { return decode(frame); }).then(this, [this, slot](Decoded decoded) {
    *slot = std::move(decoded);
    drainInbox();
  });
}

void SocketIoClient::drainInbox() {
  if (draining_) return;  // the outer call goes on with the next frame
  draining_ = true;
  while (!inbox_.empty() && inbox_.front()->has_value()) {
    Decoded frame = std::move(**inbox_.front());
    inbox_.pop_front();
    onDecoded(std::move(frame));  // may drop the WebSocket, which empties the inbox
  }
  draining_ = false;
}

void SocketIoClient::onDecoded(Decoded frame) {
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
      onSocketPacket(std::move(*frame.socket));
      return;
    case EnginePacket::Type::pong:
    case EnginePacket::Type::upgrade:
    case EnginePacket::Type::noop:
      return;
  }
}

void SocketIoClient::onSocketPacket(SocketPacket packet) {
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
      Json args = std::move(*packet.data);
      const Json name = args[0];
      args.erase(args.begin());
      emit eventReceived(name.is_string() ? name.get<std::string>() : name.dump(), args, packet.ackId);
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

void SocketIoClient::transportEnded(const std::string& reason) {
  if (ws_ && ws_->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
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
  if (ws_) ws_->sendTextMessage(QString::fromStdString(frame));
}

void SocketIoClient::dropTransport(bool graceful) {
  connectTimer_.reset();
  heartbeatTimer_.reset();
  inbox_.clear();  // frames of the WebSocket that goes are not handled
  if (!ws_) return;
  QWebSocket* ws = ws_;
  ws_ = nullptr;
  ws->disconnect(this);
  if (graceful) {
    ws->flush();
    ws->close();
  } else {
    ws->abort();
  }
  ws->deleteLater();
}

}  // namespace socketio
