/*
 * Turns text frames into typed packets and back, in two layers. A frame is first split by
 * EnginePacket into a type digit and its data; the data of an open packet then goes to
 * EngineHandshake, and that of a message packet to SocketPacket. Nothing is shared between calls,
 * and malformed input comes back as std::nullopt. Encoding does not check that the payload suits
 * the type.
 */
#include "app/services/socket/socket_io_packet.h"

#include "app/utils/json_read.h"

namespace socketio {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Positive integer with at most 15 digits (exact in a double, which is what the peer has).
std::optional<int64_t> positiveInt(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  const auto n = v.get<int64_t>();
  if (n <= 0) return std::nullopt;
  return n;
}

bool payloadFits(SocketPacket::Type type, const std::optional<Json>& data) {
  using T = SocketPacket::Type;
  switch (type) {
    case T::connect:
      return !data || data->is_object();
    case T::disconnect:
      return !data;
    case T::connectError:
      return data && (data->is_object() || data->is_string());
    case T::event:
    case T::binaryEvent:
      // The emptiness test must precede [0], since indexing past the end of a const array is
      // undefined.
      return data && data->is_array() && !data->empty() && ((*data)[0].is_string() || (*data)[0].is_number());
    case T::ack:
    case T::binaryAck:
      return data && data->is_array();
  }
  return false;
}

}  // namespace

std::optional<EnginePacket> EnginePacket::decode(std::string_view frame) {
  // The range check is what makes the cast below yield a declared Type.
  if (frame.empty() || frame[0] < '0' || frame[0] > '6') return std::nullopt;
  return EnginePacket{static_cast<Type>(frame[0] - '0'), std::string(frame.substr(1))};
}

std::string EnginePacket::encode() const {
  return std::string(1, static_cast<char>('0' + static_cast<int>(type))) + data;
}

std::optional<EngineHandshake> EngineHandshake::decode(std::string_view data) {
  const Json json = json_read::parse(data, /*allowExceptions=*/false);
  // Text that does not parse ends here too, as a discarded value is not an object.
  if (!json.is_object()) return std::nullopt;
  const auto sid = json.find("sid");
  const auto interval = json.find("pingInterval");
  const auto timeout = json.find("pingTimeout");
  if (sid == json.end() || !sid->is_string() || interval == json.end() || timeout == json.end()) return std::nullopt;
  const auto i = positiveInt(*interval);
  const auto t = positiveInt(*timeout);
  if (!i || !t) return std::nullopt;
  return EngineHandshake{sid->get<std::string>(), *i, *t};
}

// Reads left to right with one index, each optional part moving it on: 51-/chat,12["a"] gives
// binaryEvent, 1 attachment, namespace "/chat", ack id 12 and the list.
std::optional<SocketPacket> SocketPacket::decode(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
  SocketPacket p;
  p.type = static_cast<Type>(text[0] - '0');
  size_t i = 1;
  if (p.type == Type::binaryEvent || p.type == Type::binaryAck) {
    const size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    // At most six digits, so std::stoll cannot overflow and throw.
    if (i == start || i - start > 6 || i >= text.size() || text[i] != '-') return std::nullopt;
    p.attachments = std::stoll(std::string(text.substr(start, i - start)));
    ++i;
  }
  if (i < text.size() && text[i] == '/') {
    // Without a comma the namespace runs to the end: "0/chat" is a connect with no payload.
    const size_t comma = text.find(',', i);
    const size_t end = comma == std::string_view::npos ? text.size() : comma;
    p.nsp = std::string(text.substr(i, end - i));
    i = comma == std::string_view::npos ? text.size() : comma + 1;
  }
  // Leading digits can only be an ack id, because no type accepts a bare number as payload.
  if (i < text.size() && isDigit(text[i])) {
    const size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i - start > 15) return std::nullopt;
    p.ackId = std::stoll(std::string(text.substr(start, i - start)));
  }
  if (i < text.size()) {
    Json data = json_read::parse(text.substr(i), /*allowExceptions=*/false);
    if (data.is_discarded()) return std::nullopt;
    p.data = std::move(data);
  }
  // SocketIoClient dereferences the data of events and connect errors unchecked, relying on this
  // test.
  if (!payloadFits(p.type, p.data)) return std::nullopt;
  return p;
}

std::string SocketPacket::encode() const {
  std::string out(1, static_cast<char>('0' + static_cast<int>(type)));
  if (type == Type::binaryEvent || type == Type::binaryAck) out += std::to_string(attachments) + "-";
  if (!nsp.empty() && nsp != "/") out += nsp + ",";
  if (ackId) out += std::to_string(*ackId);
  // Invalid UTF-8 is replaced, where the default handler would throw.
  if (data) out += data->dump(-1, ' ', false, Json::error_handler_t::replace);
  return out;
}

}  // namespace socketio
