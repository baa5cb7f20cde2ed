#pragma once

// A Socket.IO v5 client (Engine.IO v4) over a single WebSocket: the handshake with an auth
// payload, the server's heartbeat, one namespace, events from the server, and reconnection
// with back-off after every loss until close().
//
// It runs on the thread that owns it and delivers its signals there. The WebSocket itself lives
// on a reading thread of the client's own (SocketTransport), which takes every frame in, decodes
// it and prepares its event, so that neither a message of megabytes nor hundreds of messages a
// second hold the owner's thread; packets still reach the owner in the order they came. Events
// reach it at a bounded rate: at most kEventsPerWindow in each kEventWindow, the newest of those
// that came meanwhile (the older ones give way, are counted in the log and told by eventsDropped).
// Every wait (connect time-out, heartbeat, back-off, event window) goes through the injected
// clock. Frames are never logged: the namespace connect frame carries the auth, which holds a
// bearer token.

#include <QObject>
#include <QSslConfiguration>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services/socket/reconnect_backoff.h"
#include "app/services/socket/socket_io_packet.h"
#include "app/services/socket/socket_transport.h"
#include "app/utils/clock.h"

namespace socketio {

using Json = nlohmann::ordered_json;

// Where a Socket.IO address leads: the Engine.IO WebSocket address and the namespace. As with
// every Socket.IO client, a path in the address names the namespace, not a folder of the
// server: "https://host/chat" joins namespace "/chat" at "wss://host/socket.io/".
struct SocketAddress {
  std::string engineUrl;
  std::string nsp;

  // Absent for an address that is not http, https, ws or wss with a host.
  static std::optional<SocketAddress> parse(const std::string& address, const std::string& path = "/socket.io");
};

class SocketIoClient : public QObject {
  Q_OBJECT

 public:
  // The largest message (and frame) taken from the server, as for the service's REST answers.
  // A WebSocket cannot skip the rest of a longer one and read on, so the connection closes
  // with "message too big" before more of it is read; the message is dropped and the client
  // connects again as after any loss.
  static constexpr qint64 kMaxMessageBytes = 4 << 20;
  // However fast a server sends events, the owner's thread handles at most this many in each
  // window; what comes meanwhile waits (the newest SocketInbox::Limits::events of it).
  static constexpr int kEventsPerWindow = 4;
  static constexpr std::chrono::milliseconds kEventWindow{200};

  struct Options {
    std::string path = "/socket.io";
    // Sent with the namespace connect; absent sends none.
    std::optional<Json> auth;
    bool reconnection = true;  // without a limit on attempts
    std::chrono::milliseconds reconnectionDelay{1000};
    std::chrono::milliseconds reconnectionDelayMax{5000};
    double randomizationFactor = 0.5;
    // For each attempt, from opening the WebSocket to the namespace's answer.
    std::chrono::milliseconds timeout{20000};
    Clock* clock = &Clock::system();
    // Numbers in [0, 1) for the back-off's spread; empty uses the system generator.
    std::function<double()> random;
    // TLS settings for wss (tests add their own authority this way); verification stays on.
    std::optional<QSslConfiguration> ssl;
    // Run on the reading thread for each event before it waits for the owner (see PrepareEvent).
    PrepareEvent prepare;
  };

  // The address must satisfy SocketAddress::parse (checked by open()).
  SocketIoClient(std::string address, Options options, QObject* parent = nullptr);
  ~SocketIoClient() override;

  // Starts connecting; nothing while already connected, connecting or waiting to reconnect.
  void open();
  // Leaves the namespace, closes the connection and stops reconnecting.
  void close();
  // Used from the next namespace connect on (a reconnectAttempt handler may set it).
  void setAuth(std::optional<Json> auth) { options_.auth = std::move(auth); }

  bool isConnected() const { return state_ == State::connected; }
  // Connected, connecting or waiting to reconnect.
  bool isActive() const { return state_ != State::idle; }
  const std::string& address() const { return address_; }

 signals:
  void connected();
  void disconnected(const std::string& reason);
  // An attempt failed: refused by the namespace, time-out, transport or TLS failure.
  void connectError(const std::string& message);
  // The transport of a live connection failed (disconnected follows).
  void error(const std::string& message);
  // Before each reconnection attempt, counting from 1.
  void reconnectAttempt(int attempt);
  void reconnected(int attempt);
  // An event from the server: its name, its arguments, and the id it expects an answer to.
  void eventReceived(const std::string& name, const Json& args, std::optional<int64_t> ackId);
  // Events of `name` that gave way to newer ones before this thread could take them (see
  // kEventsPerWindow): they never reach eventReceived.
  void eventsDropped(const std::string& name, uint64_t count);

 private:
  enum class State { idle, opening, connected, waiting };

  void attempt();
  // Handles what waits in the inbox, in order, up to an event over the window's share.
  void drainInbox();
  // Whether the current event window has room for one more event.
  bool eventRoom();
  void onDecoded(DecodedFrame frame);
  void onSocketPacket(SocketPacket packet, const std::string& eventName);
  // The connection or attempt ended without close(): report it and schedule the next attempt.
  void lost(const std::string& reason);
  // The WebSocket ended by itself: `reason` unless it closed on a message over the bound.
  void transportEnded(const std::string& reason, bool tooBig);
  void scheduleReconnect();
  void resetHeartbeat();
  void send(const std::string& frame);
  // Ends the WebSocket (a close handshake when `graceful`) and cancels its timers.
  void dropTransport(bool graceful);

  std::string address_;
  std::optional<SocketAddress> target_;
  Options options_;
  ReconnectBackoff backoff_;
  State state_ = State::idle;
  bool reconnecting_ = false;
  bool handshakeDone_ = false;
  std::chrono::milliseconds heartbeatWindow_{0};
  // The live attempt's WebSocket (on the reading thread) and what it hands over.
  SocketTransport* transport_ = nullptr;
  std::shared_ptr<SocketInbox> inbox_;
  std::unique_ptr<Clock::Timer> connectTimer_;
  std::unique_ptr<Clock::Timer> heartbeatTimer_;
  std::unique_ptr<Clock::Timer> reconnectTimer_;
  std::unique_ptr<Clock::Timer> windowTimer_;  // the drain held back by the event window
  std::optional<std::chrono::milliseconds> windowStart_;
  int windowEvents_ = 0;
  bool draining_ = false;
  QThread reader_;
};

}  // namespace socketio
