/*
 * Pins how dates, numbers and JSON texts from outside are read, and how JSON is written to the
 * log. Input that is malformed, out of range or too deeply nested must end in an empty result, a
 * clamped number or a parse error, depending on the function. Log texts must hide secrets, stay
 * valid UTF-8 and keep within their limits.
 */
#include <gtest/gtest.h>

#include "app/utils/iso_date.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"

namespace {

// The first seven texts name the same moment apart from their fractions: 15:30 at +05:30 is 10:00
// UTC. Digits beyond milliseconds are cut, so .123456 adds 123. A date alone means local midnight,
// 15.5 hours before that moment. Hour 24, an impossible day, text after the zone and a dot without
// digits are refused.
TEST(IsoDate, ParsingTable) {
  struct Case {
    const char* text;
    std::optional<qint64> utcMs;
  };
  // Texts without a zone are local (Asia/Kolkata, +05:30 in these tests).
  const Case cases[] = {
      {"2024-03-01T10:00:00Z", 1709287200000},
      {"2024-03-01T10:00:00.5Z", 1709287200500},
      {"2024-03-01T10:00:00.123456z", 1709287200123},
      {"2024-03-01 15:30:00+05:30", 1709287200000},
      {"2024-03-01T04:00:00-0600", 1709287200000},
      {"2024-03-01T15:30", 1709287200000},
      {"20240301T153000", 1709287200000},
      {"2024-03-01", 1709231400000},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-03-01T24:00:00Z", std::nullopt},
      {"2024-03-01T10:00:00+25:00", std::nullopt},
      {"2024-03-01T10:00:00Zjunk", std::nullopt},
      {"2024-3-1", std::nullopt},
      {"2024-03-01T10:00:00.", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = iso_date::parse(c.text);
    ASSERT_EQ(got.has_value(), c.utcMs.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->toMSecsSinceEpoch(), *c.utcMs) << c.text;
    }
  }
  auto utc = iso_date::parse("2024-03-01T10:00:00.5Z");
  // Milliseconds are written with three digits even when zero, and only a UTC time gets the "Z"; a
  // local one carries no zone.
  EXPECT_EQ(iso_date::format(*utc), "2024-03-01T10:00:00.500Z");
  EXPECT_EQ(iso_date::format(*iso_date::parse("2024-03-01T15:30:00")), "2024-03-01T15:30:00.000");
}

TEST(JsonRead, NumberConversionsAreDefinedForEveryInput) {
  using namespace json_read;
  // A plain C++ cast of a real outside the int64 range, or of NaN, is undefined; these functions
  // clamp to the nearest limit and turn NaN into 0.
  EXPECT_EQ(truncateToInt64(1e300), INT64_MAX);
  EXPECT_EQ(truncateToInt64(-1e300), INT64_MIN);
  EXPECT_EQ(truncateToInt64(std::nan("")), 0);
  EXPECT_EQ(truncateToInt64(-3.9), -3);
  EXPECT_EQ(roundHalfAwayToInt64(INFINITY), INT64_MAX);
  EXPECT_EQ(roundHalfAwayToInt64(-0.5), -1);
  // An integer literal beyond int64 counts as a real.
  Json big = Json::parse("18446744073709551615");
  // The value is 2^64 - 1, which the JSON library can hold as an unsigned number, so the range has
  // to be checked as well as the kind.
  EXPECT_FALSE(isInt(big));
  EXPECT_EQ(typeName(big), "double");
  EXPECT_FALSE(asInt(&big).has_value());
  // Decimal text one past the int64 maximum is refused, not clamped as reals are.
  EXPECT_EQ(parseDecimalInt("9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(parseDecimalInt("9223372036854775808").has_value());
  EXPECT_FALSE(parseDecimalInt("+-1").has_value());
  // Too large a real becomes infinity, but hexadecimal and "nan", which strtod() would accept, are
  // refused.
  EXPECT_EQ(parseReal("1e999"), INFINITY);
  EXPECT_EQ(parseReal("-Infinity"), -INFINITY);
  EXPECT_FALSE(parseReal("0x10").has_value());
  EXPECT_FALSE(parseReal("nan").has_value());
}

TEST(JsonRead, LogTextsMaskSecrets) {
  Json body = Json::parse(R"({"refreshToken": "r1", "data": {"inviteCode": "ABC", "items": [{"apiKey": 1,
      "Password": "p"}], "name": "n"}, "secret_note": {"a": 1}})");
  // Keys are matched whatever their case and at any depth. The whole value is replaced, be it a
  // text, a number or an object, so nothing inside "secret_note" shows.
  EXPECT_EQ(
      json_read::dumpForLog(body),
      R"({"refreshToken":"***","data":{"inviteCode":"***","items":[{"apiKey":"***","Password":"***"}],"name":"n"},"secret_note":"***"})");
  EXPECT_EQ(json_read::dumpText(body), body.dump());
  // A lone 0xFF byte is not UTF-8, on which the library's plain dump() throws; here it becomes the
  // replacement character U+FFFD.
  EXPECT_EQ(json_read::dumpForLog(Json(std::string("\xff"))), "\"\xEF\xBF\xBD\"");
}

// Copying, writing out and masking recurse once per level: too deep a text is refused before
// anything is built from it, and masking a value built deeper cuts it off instead of crashing.
TEST(JsonRead, NestingDeeperThanTheLimitIsRefusedAndNeverWalked) {
  const auto nested = [](size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(json_read::kMaxDepth), true},
      {nested(json_read::kMaxDepth + 1), false},
      {nested(30000), false},
      {"{\"a\":" + nested(json_read::kMaxDepth) + "}", false},
      // Brackets inside strings, escaped quotes included, are text, not nesting.
      {"{\"s\":\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // With false as the second argument a refusal comes back as a discarded value; without it the
    // same text throws. An object around kMaxDepth arrays is one level too many.
    EXPECT_EQ(json_read::parse(c.text, false).is_discarded(), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(json_read::parse(c.text), Json::parse(c.text));
    } else {
      EXPECT_THROW(json_read::parse(c.text), Json::parse_error);
    }
  }

  Json deep = Json::array();
  // Built by hand, since the parser refuses such a text. Each value is moved into the next, as a
  // copy would recurse through all the levels made so far.
  for (int i = 0; i < 30000; ++i) deep = Json::array({std::move(deep)});
  const std::string text = json_read::dumpForLog(deep);
  // kMaxDepth brackets on either side, with the quoted "…" in place of everything deeper.
  EXPECT_EQ(text.size(), 2 * json_read::kMaxDepth + std::string("\"…\"").size());
}

// Bodies of requests and answers hold personal data: they reach the log only when asked for,
// masked and cut short.
TEST(JsonRead, BodiesAreLoggedOnlyWhenAskedForMaskedAndCut) {
  auto& logger = common_utils::logger();
  // The logger is shared by the whole process, so its setting is kept here and put back at the
  // end.
  const bool before = logger.logsBodies();
  const Json body = {{"email", "ada@example.com"}, {"token", "t0k"}, {"bio", std::string(10000, 'x') + "é"}};
  logger.setLogBodies(false);
  EXPECT_EQ(json_read::bodyForLog(body).find("ada@example.com"), std::string::npos);
  EXPECT_EQ(json_read::bodyForLog(Json()), "null");
  logger.setLogBodies(true);
  const std::string logged = json_read::bodyForLog(body);
  EXPECT_NE(logged.find("ada@example.com"), std::string::npos);
  EXPECT_EQ(logged.find("t0k"), std::string::npos);
  // The 40 leaves room for the closing note that tells the full size.
  EXPECT_LT(logged.size(), common_utils::Logger::kMaxBodyChars + 40);
  EXPECT_NE(logged.find("bytes in all)"), std::string::npos);
  // A text body that holds JSON is masked as that JSON; a character is never cut in two.
  EXPECT_EQ(json_read::bodyForLog(Json(std::string(R"({"refreshToken":"r1"})"))), R"({"refreshToken":"***"})");
  // The "é" takes two bytes and begins at the last byte the limit allows, so the cut has to fall
  // before it, one byte short of the limit.
  const std::string accents =
      json_read::clipForLog(std::string(common_utils::Logger::kMaxBodyChars, 'a').substr(1) + "éé");
  EXPECT_EQ(accents.substr(0, common_utils::Logger::kMaxBodyChars - 1),
            std::string(common_utils::Logger::kMaxBodyChars - 1, 'a'));
  EXPECT_EQ(accents.substr(common_utils::Logger::kMaxBodyChars - 1, std::string("…").size()), "…");
  logger.setLogBodies(before);
}

}  // namespace
