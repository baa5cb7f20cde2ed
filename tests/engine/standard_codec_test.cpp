#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>

using engine::CodecError;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::StandardMessageCodec;
using engine::StandardMethodCodec;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }

struct EncodeCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

std::vector<EncodeCase> encodeCases() {
  std::string s253(253, 'a'), s254(254, 'b'), s65535(65535, 'c'), s65536(65536, 'd');
  return {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32", EncodableValue(int32_t{-2}), {3, 0xfe, 0xff, 0xff, 0xff}},
      {"int64", EncodableValue(int64_t{1} << 40), {4, 0, 0, 0, 0, 0, 1, 0, 0}},
      // Tag at 0, then padding to 8, then the IEEE bytes of 1.5.
      {"double", EncodableValue(1.5), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"string", EncodableValue("hé"), {7, 3, 'h', 0xc3, 0xa9}},
      {"string253", EncodableValue(s253), cat({{7, 253}, Bytes(s253.begin(), s253.end())})},
      {"string254", EncodableValue(s254), cat({{7, 254, 254, 0}, Bytes(s254.begin(), s254.end())})},
      {"string65535", EncodableValue(s65535), cat({{7, 254, 0xff, 0xff}, Bytes(s65535.begin(), s65535.end())})},
      {"string65536", EncodableValue(s65536), cat({{7, 255, 0, 0, 1, 0}, Bytes(s65536.begin(), s65536.end())})},
      {"bytes", EncodableValue(Bytes{9, 8, 7}), {8, 3, 9, 8, 7}},
      // Tag, count, then padding up to a multiple of 4 from the buffer start.
      {"int32list", EncodableValue(std::vector<int32_t>{1, -1}), {9, 2, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {"int64list", EncodableValue(std::vector<int64_t>{7}), {10, 1, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
      {"float64list",
       EncodableValue(std::vector<double>{1.0}),
       {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"list", EncodableValue(EncodableList{EncodableValue(true), EncodableValue("x")}), {12, 2, 1, 7, 1, 'x'}},
      {"map", EncodableValue(EncodableMap{{"k", EncodableValue(int32_t{5})}}), {13, 1, 7, 1, 'k', 3, 5, 0, 0, 0}},
      // A double inside a list after an odd prefix: padding counts from the buffer start.
      {"alignedInList",
       EncodableValue(EncodableList{EncodableValue("ab"), EncodableValue(2.0)}),
       {12, 2, 7, 2, 'a', 'b', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}},
  };
}

}  // namespace

TEST(StandardMessageCodec, EncodesEachTypeToExactBytes) {
  for (const auto& c : encodeCases()) {
    SCOPED_TRACE(c.name);
    Bytes encoded = StandardMessageCodec::encode(c.value);
    EXPECT_EQ(encoded, c.bytes);
    EXPECT_EQ(StandardMessageCodec::decode(c.bytes), c.value);
  }
}

TEST(StandardMessageCodec, RoundTripsNestedStartRecordingMap) {
  EncodableMap params{
      {"responseId", EncodableValue("r-42")},
      {"requestId", EncodableValue(int32_t{17})},
      {"chunkDurationMs", EncodableValue(int64_t{600000})},
      {"remaining", EncodableValue(12.25)},
      {"withAudio", EncodableValue(true)},
      {"tasks", EncodableValue(EncodableList{EncodableValue(
                    EncodableMap{{"id", EncodableValue(int32_t{1})}, {"title", EncodableValue("Jump")}})})},
      {"pcm", EncodableValue(repeat(0x5a, 70000))},
      {"nothing", EncodableValue()},
  };
  EncodableValue value(params);
  EXPECT_EQ(StandardMessageCodec::decode(StandardMessageCodec::encode(value)), value);
}

TEST(StandardMessageCodec, KeepsInt32AndInt64Apart) {
  EXPECT_TRUE(StandardMessageCodec::decode(Bytes{3, 1, 0, 0, 0}).is<int32_t>());
  EXPECT_TRUE(StandardMessageCodec::decode(Bytes{4, 1, 0, 0, 0, 0, 0, 0, 0}).is<int64_t>());
  EXPECT_TRUE(std::isnan(
      StandardMessageCodec::decode(StandardMessageCodec::encode(EncodableValue(std::nan("")))).as<double>()));
}

TEST(StandardMessageCodec, RejectsMalformedInput) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"truncated int32", {3, 1, 0}},
      {"truncated int64", {4, 1, 0, 0, 0}},
      {"unknown tag", {5}},
      {"tag past the table", {14}},
      {"string size past the end", {7, 10, 'a'}},
      {"size prefix cut", {7, 254, 1}},
      {"huge uint32 size", {8, 255, 0xff, 0xff, 0xff, 0xff}},
      {"list count past the end", {12, 3, 1}},
      {"typed list past the end", {9, 200, 0, 0, 1, 0, 0, 0}},
      {"double padding missing", {6, 0, 0}},
      {"map with int key", {13, 1, 3, 1, 0, 0, 0, 0}},
      {"map value missing", {13, 1, 7, 1, 'k'}},
      {"trailing bytes", {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(StandardMessageCodec::decode(c.bytes), CodecError);
  }
}

TEST(StandardMessageCodec, RejectsNestingBeyondTheLimit) {
  Bytes deep;
  for (int i = 0; i < 100000; ++i) {
    deep.push_back(12);
    deep.push_back(1);
  }
  deep.push_back(0);
  EXPECT_THROW(StandardMessageCodec::decode(deep), CodecError);
}

TEST(StandardMethodCodec, EncodesCallsAndEnvelopes) {
  Bytes call = StandardMethodCodec::encodeMethodCall({"pause", EncodableValue()});
  EXPECT_EQ(call, (Bytes{7, 5, 'p', 'a', 'u', 's', 'e', 0}));
  auto decoded = StandardMethodCodec::decodeMethodCall(call.data(), call.size());
  EXPECT_EQ(decoded.method, "pause");
  EXPECT_TRUE(decoded.arguments.isNull());

  EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(true)), (Bytes{0, 1}));
  Bytes err = StandardMethodCodec::encodeErrorEnvelope("BAD_ARGS", "no id", EncodableValue());
  EXPECT_EQ(err, (Bytes{1, 7, 8, 'B', 'A', 'D', '_', 'A', 'R', 'G', 'S', 7, 5, 'n', 'o', ' ', 'i', 'd', 0}));
  auto env = StandardMethodCodec::decodeEnvelope(err.data(), err.size());
  EXPECT_TRUE(env.isError);
  EXPECT_EQ(env.code, "BAD_ARGS");
  EXPECT_EQ(env.message, "no id");

  Bytes nullMessage = StandardMethodCodec::encodeErrorEnvelope("E", "", EncodableValue());
  EXPECT_EQ(nullMessage, (Bytes{1, 7, 1, 'E', 0, 0}));
}

TEST(StandardMethodCodec, RejectsMalformedEnvelopesAndCalls) {
  std::vector<Bytes> envelopes = {{}, {2}, {0}, {1, 3, 1, 0, 0, 0, 0, 0}, {0, 1, 1}};
  for (const auto& b : envelopes) EXPECT_THROW(StandardMethodCodec::decodeEnvelope(b.data(), b.size()), CodecError);
  std::vector<Bytes> calls = {{}, {3, 1, 0, 0, 0, 0}, {7, 1, 'x'}};
  for (const auto& b : calls) EXPECT_THROW(StandardMethodCodec::decodeMethodCall(b.data(), b.size()), CodecError);
}
