#pragma once

// The two framings of a Socket.IO v5 connection over a WebSocket: every text frame is one
// Engine.IO v4 packet ("<type digit><data>"), and an Engine.IO message packet carries one
// Socket.IO packet ("<type>[<attachments>-][<namespace>,][<ack id>][<JSON>]").
//
// Decoding never throws: anything that is not a well-formed packet gives std::nullopt, so a
// misbehaving peer costs a log line, never the connection's state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace socketio {

using Json = nlohmann::ordered_json;

struct EnginePacket {
  enum class Type { open = 0, close = 1, ping = 2, pong = 3, message = 4, upgrade = 5, noop = 6 };
  Type type = Type::noop;
  std::string data;

  static std::optional<EnginePacket> decode(std::string_view frame);
  std::string encode() const;
  bool operator==(const EnginePacket&) const = default;
};

// What the server says in its open packet.
struct EngineHandshake {
  std::string sid;
  int64_t pingInterval = 0;  // ms between the server's pings
  int64_t pingTimeout = 0;   // ms the server waits for the pong

  // Absent unless the data is an object with a text "sid" and positive integer intervals.
  static std::optional<EngineHandshake> decode(std::string_view data);
};

struct SocketPacket {
  enum class Type { connect = 0, disconnect = 1, event = 2, ack = 3, connectError = 4, binaryEvent = 5, binaryAck = 6 };
  Type type = Type::event;
  std::string nsp = "/";
  std::optional<int64_t> ackId;
  std::optional<Json> data;
  int64_t attachments = 0;  // binary frames that follow a binary event or ack

  // Also checks that the payload suits the type: an event is a list whose first element is
  // the event's name (or a number), a connect carries an object or nothing, a connect error an
  // object or a text, an ack a list, and a disconnect nothing.
  static std::optional<SocketPacket> decode(std::string_view text);
  std::string encode() const;
  bool operator==(const SocketPacket&) const = default;
};

}  // namespace socketio
