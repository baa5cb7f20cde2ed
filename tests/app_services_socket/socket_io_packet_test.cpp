#include <gtest/gtest.h>

#include "app/services/socket/reconnect_backoff.h"
#include "app/services/socket/socket_io_packet.h"

using namespace socketio;
using namespace std::chrono_literals;
using EType = EnginePacket::Type;
using SType = SocketPacket::Type;

TEST(SocketIoPacket, EngineFramesDecodeByTheirFirstDigit) {
  struct Case {
    const char* frame;
    std::optional<EnginePacket> expected;
  };
  const Case cases[] = {
      {"0{\"sid\":\"a\"}", EnginePacket{EType::open, "{\"sid\":\"a\"}"}},
      {"2", EnginePacket{EType::ping, ""}},
      {"3probe", EnginePacket{EType::pong, "probe"}},
      {"42[\"x\"]", EnginePacket{EType::message, "2[\"x\"]"}},
      {"6", EnginePacket{EType::noop, ""}},
      {"", std::nullopt},
      {"7", std::nullopt},
      {"b4AAA", std::nullopt},  // base64 framing belongs to long polling only
      {"hello", std::nullopt},
      {"{\"sid\":1}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(EnginePacket::decode(c.frame), c.expected);
    if (c.expected) {
      EXPECT_EQ(c.expected->encode(), c.frame);
    }
  }
}

TEST(SocketIoPacket, HandshakeNeedsASidAndPositiveIntervals) {
  auto ok = EngineHandshake::decode(
      R"({"sid":"s1","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sid, "s1");
  EXPECT_EQ(ok->pingInterval, 25000);
  EXPECT_EQ(ok->pingTimeout, 20000);
  for (const char* bad :
       {"", "[]", "{\"sid\":\"s\"}", R"({"sid":1,"pingInterval":1,"pingTimeout":1})",
        R"({"sid":"s","pingInterval":0,"pingTimeout":1})", R"({"sid":"s","pingInterval":"25000","pingTimeout":1})",
        R"({"sid":"s","pingInterval":2.5,"pingTimeout":1})", "{not json"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(EngineHandshake::decode(bad));
  }
}

TEST(SocketIoPacket, SocketPacketsDecodeNamespaceAckIdAndPayload) {
  struct Case {
    const char* text;
    SType type;
    std::string nsp;
    std::optional<int64_t> ackId;
    std::optional<Json> data;
    int64_t attachments = 0;
  };
  const Case cases[] = {
      {"0", SType::connect, "/", {}, {}},
      {"0{\"sid\":\"x\"}", SType::connect, "/", {}, Json{{"sid", "x"}}},
      {"0/admin,{\"sid\":\"x\"}", SType::connect, "/admin", {}, Json{{"sid", "x"}}},
      {"1", SType::disconnect, "/", {}, {}},
      {"1/t/a,", SType::disconnect, "/t/a", {}, {}},
      {"2[\"push_notification\",{\"a\":1}]", SType::event, "/", {}, Json::array({"push_notification", {{"a", 1}}})},
      {"212[\"e\"]", SType::event, "/", 12, Json::array({"e"})},
      {"2/t/a,7[\"e\",null]", SType::event, "/t/a", 7, Json::array({"e", nullptr})},
      {"3/t/a,7[]", SType::ack, "/t/a", 7, Json::array()},
      {"4{\"message\":\"refused\"}", SType::connectError, "/", {}, Json{{"message", "refused"}}},
      {"4\"Invalid namespace\"", SType::connectError, "/", {}, Json("Invalid namespace")},
      {"51-[\"e\",{\"_placeholder\":true,\"num\":0}]",
       SType::binaryEvent,
       "/",
       {},
       Json::array({"e", {{"_placeholder", true}, {"num", 0}}}),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = SocketPacket::decode(c.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, c.type);
    EXPECT_EQ(p->nsp, c.nsp);
    EXPECT_EQ(p->ackId, c.ackId);
    EXPECT_EQ(p->data, c.data);
    EXPECT_EQ(p->attachments, c.attachments);
    EXPECT_EQ(p->encode(), c.text);  // every case above is in canonical form
  }
}

TEST(SocketIoPacket, MalformedSocketPacketsAreRejected) {
  for (const char* bad : {
           "",            // nothing
           "7[\"e\"]",    // no such type
           "x",           // not a type digit
           "2",           // an event without its list
           "2{\"a\":1}",  // an event that is not a list
           "2[]",         // an event without a name
           "2[{}]",       // a name that is neither text nor number
           "2[\"e\"",     // cut short
           "0[1]",        // a connect with a list
           "1{}",         // a disconnect with data
           "4",           // a connect error without its reason
           "3",           // an ack without its list
           "5[\"e\"]",    // a binary event without its attachment count
           "5x-[\"e\"]",
           "21234567890123456[\"e\"]",  // an ack id beyond what the peer can count
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SocketPacket::decode(bad));
  }
}

TEST(SocketIoPacket, ConnectWithAuthEncodesForTheDefaultAndANamedNamespace) {
  SocketPacket p{SType::connect, "/", {}, Json{{"token", "t"}, {"platform", "pc"}}};
  EXPECT_EQ(EnginePacket({EType::message, p.encode()}).encode(), R"(40{"token":"t","platform":"pc"})");
  p.nsp = "/t/x";
  EXPECT_EQ(p.encode(), R"(0/t/x,{"token":"t","platform":"pc"})");
  EXPECT_EQ((SocketPacket{SType::disconnect, "/t/x", {}, {}}.encode()), "1/t/x,");
}

TEST(ReconnectBackoff, DoublesFromTheMinimumUpToTheCapWithASpreadOfHalf) {
  // r picks both the size of the spread (r * 0.5 * delay) and its direction (even tenth: down).
  struct Case {
    double r;
    std::vector<int64_t> delays;
  };
  const Case cases[] = {
      {0.0, {2000, 4000, 8000, 10000, 10000, 10000}},  {0.05, {1950, 3900, 7800, 10000, 10000, 10000}},
      {0.15, {2150, 4300, 8600, 10000, 10000, 10000}}, {0.99, {2990, 5980, 10000, 10000, 10000, 10000}},
      {0.8, {1200, 2400, 4800, 9600, 10000, 10000}},  // 16000 spread down to 9600, below the cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    ReconnectBackoff backoff({2000ms, 10000ms, 0.5}, [r = c.r] { return r; });
    std::vector<int64_t> got;
    for (size_t i = 0; i < c.delays.size(); ++i) got.push_back(backoff.next().count());
    EXPECT_EQ(got, c.delays);
    backoff.reset();
    EXPECT_EQ(backoff.next().count(), c.delays[0]);
  }
}

TEST(ReconnectBackoff, StaysAtTheCapAfterThousandsOfAttempts) {
  ReconnectBackoff backoff({2000ms, 10000ms, 0.5}, [] { return 0.35; });
  std::chrono::milliseconds last{};
  for (int i = 0; i < 5000; ++i) last = backoff.next();
  EXPECT_EQ(last, 10000ms);
}
