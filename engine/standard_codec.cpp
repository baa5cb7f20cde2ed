/*
 * Writes and reads the binary form of codec values, method calls and reply envelopes. A value is a
 * tag byte followed by its payload; encodeInto appends it to a growing buffer and readValue takes
 * it back through a Reader, both recursing into lists and maps. Padding is counted from the start
 * of the message, so the parts of one message must go into one buffer and be read by one Reader.
 * Malformed input raises CodecError, and the public decoders also refuse bytes left over at the
 * end.
 */
#include "engine/standard_codec.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// These numbers are the wire format, so both sides must agree on them. The value 5 has no entry
// and is refused by readValue as unknown.
enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
};

// Deeper nesting than any real message; a hostile peer cannot exhaust the stack.
constexpr int kMaxDepth = 256;

template <typename T>
void putRaw(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the host is little endian, as the format
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Sizes take one, three or five bytes: 253 is the single byte 253, 300 is 254 followed by 2C 01 in
// hex, and 70000 is 255 followed by 70 11 01 00. The values 254 and 255 are markers, which is why
// the one-byte form stops at 253.
void putSize(std::vector<uint8_t>& out, size_t size) {
  if (size < 254) {
    out.push_back(static_cast<uint8_t>(size));
  } else if (size <= 0xffff) {
    out.push_back(254);
    putRaw<uint16_t>(out, static_cast<uint16_t>(size));
  } else {
    out.push_back(255);
    putRaw<uint32_t>(out, static_cast<uint32_t>(size));
  }
}

// The buffer must begin where the message begins. In a success envelope that holds a double, the
// kind and the tag fill bytes 0 and 1, six zeros follow, and the number starts at offset 8.
void align(std::vector<uint8_t>& out, size_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

template <typename T>
void putTypedList(std::vector<uint8_t>& out, const std::vector<T>& values) {
  putSize(out, values.size());
  // The padding comes after the size and is written even for an empty list, because typedList
  // skips it in either case. For a top-level list of three int32 the tag and size take two bytes,
  // two zeros follow, and the elements fill bytes 4 to 15.
  align(out, sizeof(T));
  if (!values.empty()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    out.insert(out.end(), bytes, bytes + values.size() * sizeof(T));
  }
}

void putString(std::vector<uint8_t>& out, const std::string& s) {
  putSize(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// A cursor over bytes that it does not own, so the message must outlive it. pos_ never passes
// size_, because reads check the remaining length through need before they advance.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t position() const { return pos_; }
  bool atEnd() const { return pos_ == size_; }

  uint8_t byte() {
    need(1);
    return data_[pos_++];
  }

  template <typename T>
  T raw() {
    need(sizeof(T));
    T value;
    // Copying avoids a misaligned read, since integers after a tag are not padded.
    std::memcpy(&value, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  size_t size() {
    uint8_t first = byte();
    if (first < 254) return first;
    if (first == 254) return raw<uint16_t>();
    return raw<uint32_t>();
  }

  void alignTo(size_t alignment) {
    // From position 9 with alignment 8 the remainder is 1, so 7 bytes are skipped to reach 16. The
    // content of the padding is not checked.
    size_t mod = pos_ % alignment;
    if (mod != 0) skip(alignment - mod);
  }

  void skip(size_t n) {
    need(n);
    pos_ += n;
  }

  // The pointer refers into the message itself, so callers copy the bytes out before the message
  // goes away.
  const uint8_t* take(size_t n) {
    need(n);
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  // Elements are checked against the bytes left before anything is allocated.
  template <typename T>
  std::vector<T> typedList() {
    size_t count = size();
    alignTo(sizeof(T));
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 10 bytes
    // left, at most two int32 fit, so a count of 3 is refused.
    if (count > (size_ - pos_) / sizeof(T)) throw CodecError("typed list runs past the end");
    std::vector<T> values(count);
    if (count) std::memcpy(values.data(), take(count * sizeof(T)), count * sizeof(T));
    return values;
  }

  std::string string() {
    size_t n = size();
    const uint8_t* p = take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }

 private:
  void need(size_t n) const {
    // Comparing with the remainder avoids a sum of pos_ and n that could wrap around for a huge n.
    if (n > size_ - pos_) throw CodecError("message truncated");
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The outermost value has depth 0 and items are one deeper than their container, so a value at
// depth 256 is still read and one at 257 is refused.
EncodableValue readValue(Reader& in, int depth) {
  if (depth > kMaxDepth) throw CodecError("nesting too deep");
  uint8_t tag = in.byte();
  switch (tag) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32:
      return EncodableValue(in.raw<int32_t>());
    case kInt64:
      return EncodableValue(in.raw<int64_t>());
    case kFloat64:
      // encodeInto pads before a double but not before an int64, so only this scalar aligns.
      in.alignTo(8);
      return EncodableValue(in.raw<double>());
    case kString:
      return EncodableValue(in.string());
    case kUInt8List: {
      size_t n = in.size();
      const uint8_t* p = in.take(n);
      return EncodableValue(std::vector<uint8_t>(p, p + n));
    }
    case kInt32List:
      return EncodableValue(in.typedList<int32_t>());
    case kInt64List:
      return EncodableValue(in.typedList<int64_t>());
    case kFloat64List:
      return EncodableValue(in.typedList<double>());
    case kList: {
      size_t n = in.size();
      EncodableList list;
      // Each element takes at least one byte; a count beyond that is a lie, not a reservation.
      list.reserve(std::min(n, static_cast<size_t>(4096)));
      // The count is not trusted: if it exceeds the items present, a nested read runs out of bytes
      // and throws.
      for (size_t i = 0; i < n; ++i) list.push_back(readValue(in, depth + 1));
      return EncodableValue(std::move(list));
    }
    case kMap: {
      size_t n = in.size();
      EncodableMap map;
      for (size_t i = 0; i < n; ++i) {
        EncodableValue key = readValue(in, depth + 1);
        // A key is read as a full tagged value and must be a string, as EncodableMap allows no
        // other key.
        if (!key.is<std::string>()) throw CodecError("map key is not a string");
        EncodableValue value = readValue(in, depth + 1);
        // When a key occurs twice, the later value wins.
        map.insert_or_assign(std::move(key.as<std::string>()), std::move(value));
      }
      return EncodableValue(std::move(map));
    }
    default:
      throw CodecError("unknown type tag " + std::to_string(tag));
  }
}

}  // namespace

// Appends without clearing, so that callers can place several values, or a kind byte, in front and
// keep the alignment right.
void StandardMessageCodec::encodeInto(const EncodableValue& value, std::vector<uint8_t>& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.push_back(kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(v ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out.push_back(kInt32);
          putRaw(out, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.push_back(kInt64);
          putRaw(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(kFloat64);
          align(out, 8);
          putRaw(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.push_back(kString);
          putString(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          out.push_back(kUInt8List);
          putSize(out, v.size());
          out.insert(out.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          out.push_back(kInt32List);
          putTypedList(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          out.push_back(kInt64List);
          putTypedList(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          out.push_back(kFloat64List);
          putTypedList(out, v);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out.push_back(kList);
          putSize(out, v.size());
          for (const auto& item : v) encodeInto(item, out);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out.push_back(kMap);
          putSize(out, v.size());
          for (const auto& [key, item] : v) {
            // Keys carry their own string tag, because readValue reads them like other values.
            out.push_back(kString);
            putString(out, key);
            encodeInto(item, out);
          }
        }
      },
      static_cast<const EncodableVariant&>(value));
}

std::vector<uint8_t> StandardMessageCodec::encode(const EncodableValue& value) {
  std::vector<uint8_t> out;
  encodeInto(value, out);
  return out;
}

EncodableValue StandardMessageCodec::decode(const uint8_t* data, size_t size) {
  if (size == 0) return EncodableValue();  // an empty message stands for null
  Reader in(data, size);
  EncodableValue value = readValue(in, 0);
  // The message must hold exactly one value, so leftover bytes count as an error.
  if (!in.atEnd()) throw CodecError("trailing bytes after the value");
  return value;
}

// The name and the arguments follow each other with nothing in between. The call "ping" with null
// arguments gives seven bytes: 7, 4, the four letters, and 0.
std::vector<uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  std::vector<uint8_t> out;
  StandardMessageCodec::encodeInto(EncodableValue(call.method), out);
  StandardMessageCodec::encodeInto(call.arguments, out);
  return out;
}

// Unlike decode, this does not accept an empty message: reading the name's tag throws.
MethodCall StandardMethodCodec::decodeMethodCall(const uint8_t* data, size_t size) {
  Reader in(data, size);
  EncodableValue name = readValue(in, 0);
  if (!name.is<std::string>()) throw CodecError("method name is not a string");
  EncodableValue args = readValue(in, 0);
  if (!in.atEnd()) throw CodecError("trailing bytes after the arguments");
  return MethodCall{std::move(name.as<std::string>()), std::move(args)};
}

std::vector<uint8_t> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) {
  // The leading 0 marks success. Even a null value gives two bytes, 0 and 0, so a success is never
  // mistaken for the empty reply.
  std::vector<uint8_t> out{0};
  StandardMessageCodec::encodeInto(value, out);
  return out;
}

std::vector<uint8_t> StandardMethodCodec::encodeErrorEnvelope(const std::string& code, const std::string& message,
                                                              const EncodableValue& details) {
  std::vector<uint8_t> out{1};
  StandardMessageCodec::encodeInto(EncodableValue(code), out);
  // An empty message is sent as null, and decodeEnvelope turns null back into an empty string, so
  // the caller sees no difference.
  StandardMessageCodec::encodeInto(message.empty() ? EncodableValue() : EncodableValue(message), out);
  StandardMessageCodec::encodeInto(details, out);
  return out;
}

// Callers must deal with an empty reply first, since here it throws as truncated.
MethodEnvelope StandardMethodCodec::decodeEnvelope(const uint8_t* data, size_t size) {
  Reader in(data, size);
  MethodEnvelope env;
  uint8_t kind = in.byte();
  if (kind == 0) {
    env.value = readValue(in, 0);
  } else if (kind == 1) {
    env.isError = true;
    EncodableValue code = readValue(in, 0);
    // Code, message and details are read in the order they were written; the type checks wait
    // until the first two are read.
    EncodableValue message = readValue(in, 0);
    if (!code.is<std::string>()) throw CodecError("error code is not a string");
    if (!message.isNull() && !message.is<std::string>()) throw CodecError("error message is neither text nor null");
    env.code = code.as<std::string>();
    if (message.is<std::string>()) env.message = message.as<std::string>();
    env.details = readValue(in, 0);
  } else {
    throw CodecError("unknown envelope kind " + std::to_string(kind));
  }
  if (!in.atEnd()) throw CodecError("trailing bytes after the envelope");
  return env;
}

}  // namespace engine
