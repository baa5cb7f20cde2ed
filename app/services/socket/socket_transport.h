#pragma once

// The WebSocket of one connection attempt, kept on the reading thread of its SocketIoClient.
//
// Everything that costs in proportion to what the server sends happens there: taking the frames
// in, their text conversion, both packet framings, the JSON, and the preparation the owner asks
// for. What is left waits in a bounded inbox that the owner's thread drains; the reading thread
// wakes the owner once for whatever arrives until the owner has found the inbox empty, so a
// flood of frames costs the owner's thread one call per drain, not one per frame. When events
// come faster than the owner takes them, the oldest give way to the newest and are counted.

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services/socket/socket_io_packet.h"

class QWebSocket;

namespace socketio {

using Json = nlohmann::ordered_json;

// Runs on the reading thread for each event (its name and its arguments after the name); it may
// replace the arguments by the smaller form the owner needs, or return false to drop the event.
using PrepareEvent = std::function<bool(const std::string& name, Json& args)>;

// One text frame decoded: its Engine.IO packet (absent when it is none) and, for a message, the
// Socket.IO packet it carries (absent when it is none). For an event the packet's data holds the
// arguments after the name, which is in `eventName`.
struct DecodedFrame {
  std::optional<EnginePacket> engine;
  std::optional<SocketPacket> socket;
  std::string eventName;
  size_t bytes = 0;

  bool isEvent() const { return socket && socket->type == SocketPacket::Type::event; }
  static DecodedFrame decode(const QString& frame);
};

// What the reading thread hands to the owner, in the order it happened.
class SocketInbox {
 public:
  struct Item {
    std::optional<DecodedFrame> frame;  // absent: the WebSocket ended
    std::string endReason;
    bool endedOnError = false;  // the WebSocket reported an error (else it closed)
    bool tooBig = false;        // it closed on a message over the bound
    size_t eventBytes = 0;      // what an event holds while it waits
  };

  struct Limits {
    // Events (and their bytes) waiting for the owner; the oldest give way to a newer one.
    size_t events = 32;
    size_t eventBytes = 16 << 20;
    // Other packets waiting; past this, further pings, pongs and no-ops are dropped (only a
    // misbehaving server sends them faster than they are answered).
    size_t others = 256;
  };

  explicit SocketInbox(Limits limits) : limits_(limits) {}

  // Reading thread: queues `item`; true when the owner must be woken for it.
  bool push(Item item);

  // Owner: takes the next item, unless it is an event and `takeEvents` is false (`heldBack`
  // then tells so). When nothing is taken because the inbox is empty, the next push wakes the
  // owner again; when an event is held back, the owner must come back by itself.
  std::optional<Item> take(bool takeEvents, bool* heldBack = nullptr);
  // Owner: the events given way since the last call, by name.
  std::map<std::string, uint64_t> takeDropped();

 private:
  std::mutex mutex_;
  Limits limits_;
  std::deque<Item> items_;
  size_t events_ = 0;
  size_t eventBytes_ = 0;
  size_t others_ = 0;
  std::map<std::string, uint64_t> dropped_;
  bool wakePending_ = false;
};

// Lives on the reading thread from start() on; stop() ends it there.
class SocketTransport : public QObject {
  Q_OBJECT

 public:
  struct Settings {
    QUrl url;
    std::optional<QSslConfiguration> ssl;
    qint64 maxMessageBytes = 0;
    PrepareEvent prepare;
  };

  // `wake` is called on the reading thread when the owner must drain `inbox`.
  SocketTransport(Settings settings, std::shared_ptr<SocketInbox> inbox, std::function<void()> wake);

  // Both run on the reading thread (queued there by the owner).
  void start();
  void send(const QString& frame);
  // Ends the WebSocket (a close handshake when `graceful`) and deletes this object.
  void stop(bool graceful);

 private:
  void onFrame(const QString& frame);
  void ended(const std::string& reason, bool onError);
  void push(SocketInbox::Item item);

  Settings settings_;
  std::shared_ptr<SocketInbox> inbox_;
  std::function<void()> wake_;
  QWebSocket* ws_ = nullptr;
  bool ended_ = false;
};

}  // namespace socketio
