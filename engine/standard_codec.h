#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace engine {

// Malformed bytes: truncated input, an unknown type tag, a size past the end, nesting too deep,
// a map key that is not a string, or bytes left over after the value.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The standard message codec. Type byte, then the payload; sizes are one byte below 254,
// 254 + uint16 or 255 + uint32 (little endian). Doubles and typed numeric lists are aligned to
// their element size, counted from the start of the buffer.
class StandardMessageCodec {
 public:
  static std::vector<uint8_t> encode(const EncodableValue& value);
  static void encodeInto(const EncodableValue& value, std::vector<uint8_t>& out);
  // Throws CodecError on malformed input; never reads past `size`.
  static EncodableValue decode(const uint8_t* data, size_t size);
  static EncodableValue decode(const std::vector<uint8_t>& bytes) { return decode(bytes.data(), bytes.size()); }
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

// The decoded reply of a method call: a value, or an error with code, message and details.
struct MethodEnvelope {
  bool isError = false;
  EncodableValue value;
  std::string code;
  std::string message;
  EncodableValue details;
};

// The standard method codec: a call is the method name and the arguments; a reply is 0 and the
// value, or 1, the error code, the message (text or null) and the details.
class StandardMethodCodec {
 public:
  static std::vector<uint8_t> encodeMethodCall(const MethodCall& call);
  static MethodCall decodeMethodCall(const uint8_t* data, size_t size);
  static std::vector<uint8_t> encodeSuccessEnvelope(const EncodableValue& value);
  static std::vector<uint8_t> encodeErrorEnvelope(const std::string& code, const std::string& message,
                                                  const EncodableValue& details);
  static MethodEnvelope decodeEnvelope(const uint8_t* data, size_t size);
};

}  // namespace engine
