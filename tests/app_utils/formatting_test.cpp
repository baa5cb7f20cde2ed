/*
 * Pins the exact output of the text, number, duration, date and colour helpers, mostly through
 * tables of input and expected result. Helpers that report bad input through the logger are
 * watched with a LogCapture, created just before the calls whose lines are counted. Date results
 * are in local time and hold only when the process runs in Asia/Kolkata; the one test that changes
 * the zone puts it back.
 */
#include <gtest/gtest.h>

#include "app/utils/common_utils.h"
#include "app_utils/log_capture.h"

namespace {

using namespace common_utils;
using namespace std::chrono_literals;

// formatString capitalizes each word and lowers the rest, formatStatusString capitalizes only the
// first word, and capitalizeEachWord leaves the other letters alone, so "bUT" becomes "BUT". In
// genre titles "AND" turns into "&" and "OR" into a slash without spaces. substringAfterLast gives
// an empty text when there is no slash, not the whole input.
TEST(CommonUtilsText, WordFormatting) {
  struct Case {
    std::string (*fn)(const std::string&);
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {formatString, "NOT_APPROVED", "Not Approved"},
      {formatStatusString, "NOT_APPROVED", "Not approved"},
      {formatStatusString, "", ""},
      {formatString, "hello WORLD", "Hello World"},
      {formatGenreTitle, "ROLE_PLAYING_AND_ADVENTURE", "Role Playing & Adventure"},
      {formatGenreTitle, "RPG_OR_STRATEGY", "Rpg/Strategy"},
      {formatGenreTitle, "A__B", "A  B"},
      {capitalizeEachWord, "a bc", "A Bc"},
      {capitalizeEachWord, "ünited bUT", "Ünited BUT"},
      {substringAfterLast, "a/b/c", "c"},
      {substringAfterLast, "a/b/", ""},
      {substringAfterLast, "abc", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

// An empty word, from a doubled or leading underscore, ends the capitalizing: "ab" before it
// becomes "Ab", while "cd" after it stays as it was. Underscores still turn into spaces, and each
// call logs one line.
TEST(CommonUtilsText, EmptyWordStopsFormatStringWithALogLine) {
  LogCapture log;
  EXPECT_EQ(formatString("ab__cd EF"), "Ab  cd EF");
  EXPECT_EQ(formatString("_ab"), " ab");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].rfind("message ", 0), 0u);
}

// isNumeric takes ASCII digits only: a sign, an empty text and Arabic-Indic digits are refused,
// though Unicode counts the latter as digits.
TEST(CommonUtilsText, Validation) {
  for (auto [text, numeric] : std::initializer_list<std::pair<const char*, bool>>{
           {"12345", true}, {"12a", false}, {"", false}, {"-1", false}, {"١٢", false}})
    EXPECT_EQ(isNumeric(text), numeric) << text;

  struct Case {
    const char* email;
    bool valid;
  };
  // The part after the last dot needs more than one character and takes no digit: "io" passes, "c"
  // and "co1" don't.
  for (const Case& c : std::initializer_list<Case>{{"a.b+c@mail.example.com", true},
                                                   {"me@studio.online", true},
                                                   {"me@x.io", true},
                                                   {"me@x.c", false},
                                                   {"me@x.co1", false},
                                                   {"me@@x.com", false},
                                                   {"me x@y.com", false},
                                                   {"@y.com", false}})
    EXPECT_EQ(emailRegex.match(QString::fromUtf8(c.email)).hasMatch(), c.valid) << c.email;

  // Matched one character at a time, so a failure names the code of the character concerned.
  for (QChar ch : QStringLiteral("aZ09._-"))
    EXPECT_TRUE(allowedCharacters.match(QString(ch)).hasMatch()) << int(ch.unicode());
  for (QChar ch : QStringLiteral(" @é+/"))
    EXPECT_FALSE(allowedCharacters.match(QString(ch)).hasMatch()) << int(ch.unicode());
}

TEST(CommonUtilsText, Countries) {
  // Asserted, not just expected: the fixed indexes below would read past the end of a shorter
  // table.
  ASSERT_EQ(countries.size(), 73u);
  ASSERT_EQ(countryNames.size(), 73u);
  EXPECT_EQ(countries.front(), "INDIA");
  EXPECT_EQ(countries.back(), "TAIWAN");
  EXPECT_EQ(countryNames[16], "United Arab Emirates");
  EXPECT_EQ(countryNames[1], "United States");
}

TEST(CommonUtilsNumbers, FormattingTable) {
  struct IntCase {
    int64_t in;
    const char* number;
  };
  // Thousands are the largest unit, so 1234567 gives "1234.6K". 1250 is 1.25 thousand, an exact
  // half that rounds up to 1.3, and a whole result drops its ".0". Negative numbers are not
  // shortened.
  for (const IntCase& c : std::initializer_list<IntCase>{{999, "999"},
                                                         {1000, "1K"},
                                                         {1500, "1.5K"},
                                                         {12345, "12.3K"},
                                                         {1250, "1.3K"},
                                                         {1234567, "1234.6K"},
                                                         {-5000, "-5000"}})
    EXPECT_EQ(formatNumber(c.in), c.number) << c.in;

  // The unit is chosen before rounding: one byte short of a gigabyte is still counted in MB and
  // rounds to "1024.00 MB". 1152 bytes are exactly 1.125 KB, a half that rounds up to 1.13.
  for (const IntCase& c : std::initializer_list<IntCase>{{1023, "1023 B"},
                                                         {1536, "1.50 KB"},
                                                         {1152, "1.13 KB"},
                                                         {1048576, "1.00 MB"},
                                                         {1073741823, "1024.00 MB"},
                                                         {1073741824, "1.00 GB"},
                                                         {0, "0 B"}})
    EXPECT_EQ(formatFileSize(c.in), c.number) << c.in;

  struct RealCase {
    double in;
    const char* out;
  };
  // The input is in KB/s, and here too the unit comes before the rounding: 1023.996 stays in KB/s
  // though it prints as 1024.00.
  for (const RealCase& c : std::initializer_list<RealCase>{
           {1023.996, "1024.00 KB/s"}, {1024, "1.00 MB/s"}, {0, "0.00 KB/s"}, {0.125, "0.13 KB/s"}})
    EXPECT_EQ(formatSpeed(c.in), c.out) << c.in;

  // Exact halves round away from zero, on the negative side too. A result that rounds to zero
  // loses its minus sign.
  EXPECT_EQ(toStringAsFixed(-0.125, 2), "-0.13");
  EXPECT_EQ(toStringAsFixed(-0.001, 2), "0.00");
  EXPECT_EQ(toStringAsFixed(2.675, 2), "2.67");  // 2.675 is just below the half in binary

  // A range counts as its lower end, "< 10" as 0 and the open-ended "20+" as 25.
  EXPECT_EQ(getPlayHours("< 10 Hrs"), 0);
  EXPECT_EQ(getPlayHours("10-20 Hrs"), 10);
  EXPECT_EQ(getPlayHours("20+ Hrs"), 25);
}

// The round trip holds only below 60 hours, as 61 hours come out as "01". Fractions of a second
// are cut and negative durations show as zero. When parsing, an unreadable part counts as 0, so
// "1:x:5" is 3600 + 5 = 3605 seconds, and spaces around a part are ignored. Hours too large for
// the seconds to fit are held at the int64 maximum instead of wrapping.
TEST(CommonUtilsDurations, UploadRecordDurationsRoundTrip) {
  EXPECT_EQ(formatDurationForUploads(600s), "00:10:00");
  EXPECT_EQ(parseDurationFromUploads("00:10:00"), 600s);
  EXPECT_EQ(formatDurationForUploads(std::chrono::hours(61)), "01:00:00");  // hours modulo 60
  EXPECT_EQ(formatDurationForUploads(1999ms), "00:00:01");
  EXPECT_EQ(formatDurationForUploads(-5s), "00:00:00");
  EXPECT_EQ(parseDurationFromUploads("1:x:5"), 3605s);
  EXPECT_EQ(parseDurationFromUploads(" 2: 3 :4"), 7384s);
  EXPECT_EQ(parseDurationFromUploads("99999999999999999:0:0"), std::chrono::seconds(INT64_MAX));

  LogCapture log;
  // Anything but three parts gives zero and an error line, unlike an unreadable part among three.
  EXPECT_EQ(parseDurationFromUploads("10:00"), 0s);
  EXPECT_EQ(parseDurationFromUploads(""), 0s);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "Invalid duration format: 10:00");
  EXPECT_EQ(log.levels[0], LogLevel::error);
}

TEST(CommonUtilsDurations, FormattingTable) {
  struct Case {
    std::string (*fn)(int64_t);
    int64_t in;
    const char* out;
  };
  // Hours are not capped at two digits or turned into days: 400000 seconds are 111 hours and 400
  // seconds, shown as "111:06" with the last 40 seconds cut. formatDurationString shows two units
  // only, so 3661 loses its final second.
  for (const Case& c : std::initializer_list<Case>{{formatDuration, 3661, "01:01:01"},
                                                   {formatDuration, 360000, "100:00:00"},
                                                   {formatDurationHours, 5400, "01:30"},
                                                   {formatDurationHours, 400000, "111:06"},
                                                   {formatDurationString, 59, "00m 59s"},
                                                   {formatDurationString, 309, "05m 09s"},
                                                   {formatDurationString, 3661, "01h 01m"}})
    EXPECT_EQ(c.fn(c.in), c.out) << c.in;

  struct Remaining {
    std::chrono::milliseconds in;
    const char* out;
  };
  // 90061 seconds are 86400 + 3600 + 60 + 1, one of each unit. Less than a whole second gives an
  // empty text, not "00:00:00".
  for (const Remaining& c : std::initializer_list<Remaining>{{90061s, "1D 01:01:01"},
                                                             {3661s, "01:01:01"},
                                                             {61s, "00:01:01"},
                                                             {59s, "00:00:59"},
                                                             {0s, ""},
                                                             {999ms, ""},
                                                             {std::chrono::hours(24 * 12), "12D 00:00:00"}})
    EXPECT_EQ(formatRemainingDuration(c.in), c.out) << c.in.count();

  struct Break {
    std::optional<int64_t> in;
    const char* out;
  };
  // An absent break reads as 3 minutes, while a present one below a minute reads as "0 mins". 7500
  // seconds are two hours and 300 seconds, hence 5 minutes; after whole hours the minutes are left
  // out. Only hours have a singular form.
  for (const Break& c : std::initializer_list<Break>{{std::nullopt, "3 mins"},
                                                     {3600, "1 hr"},
                                                     {7500, "2 hrs 5 mins"},
                                                     {30, "0 mins"},
                                                     {3660, "1 hr 1 mins"},
                                                     {7200, "2 hrs"}})
    EXPECT_EQ(formatSessionBreak(c.in), c.out) << c.in.value_or(-1);
}

TEST(CommonUtilsDates, FormattingInLocalTime) {
  // 1998-11-05 09:34:00 UTC is 15:04 in Kolkata.
  EXPECT_EQ(formatDate("1998-11-05T09:34:00Z"), "03:04PM, 05 Nov '98");
  // A text without a zone is taken as local, and the hour after midnight shows as 12AM. The .999
  // in the next case is cut, not rounded into July.
  EXPECT_EQ(formatDate("2001-01-01T00:05:00"), "12:05AM, 01 Jan '01");
  EXPECT_EQ(formatDate("2024-06-30T23:59:59.999+05:30"), "11:59PM, 30 Jun '24");
  EXPECT_EQ(formatDateFromEpoch(910258440), "03:04PM, 05 Nov '98");
  // The day-first form that parseDob accepts is an error here, reported by an exception instead of
  // an empty result.
  EXPECT_THROW(formatDate("05/11/1998"), std::invalid_argument);
  EXPECT_THROW(formatDate(""), std::invalid_argument);

  EXPECT_EQ(getNextDay(QDateTime(QDate(2024, 2, 28), QTime(23, 0), Qt::LocalTime)), "29 Feb");
  EXPECT_EQ(getNextDay(QDateTime(QDate(2024, 12, 31), QTime(1, 0), Qt::LocalTime)), "01 Jan");
}

// Slashed dates are read day first, so "5/13/1998" fails for want of a thirteenth month. Days that
// don't exist, too few or too many parts and numbers too large for a date all give an empty
// result, never a date shifted to the nearest valid one.
TEST(CommonUtilsDates, ParseDob) {
  struct Case {
    std::optional<std::string> in;
    std::optional<QDate> date;
  };
  const Case cases[] = {
      {"05/11/1998", QDate(1998, 11, 5)}, {"5/1/2000", QDate(2000, 1, 5)}, {"1998-11-05", QDate(1998, 11, 5)},
      {"29/02/2000", QDate(2000, 2, 29)}, {"31/02/2000", std::nullopt},    {"5/13/1998", std::nullopt},
      {"5/x/1998", std::nullopt},         {"5/11", std::nullopt},          {"1/2/3/4", std::nullopt},
      {"tomorrow", std::nullopt},         {std::nullopt, std::nullopt},    {"99999999999/1/1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parseDob(c.in);
    ASSERT_EQ(got.has_value(), c.date.has_value()) << c.in.value_or("<absent>");
    if (got) {
      EXPECT_EQ(got->date(), *c.date);
      EXPECT_EQ(got->time(), QTime(0, 0));
      EXPECT_EQ(got->timeSpec(), Qt::LocalTime);
    }
  }
}

TEST(CommonUtilsDates, LocalMidnightSkippedByAClockChangeStillGivesThatDay) {
  // In São Paulo the clocks went from 00:00 to 01:00 on 11 October 1998.
  setenv("TZ", "America/Sao_Paulo", 1);
  // Makes the C library take up the changed TZ before the dates are parsed.
  tzset();
  auto dob = parseDob(std::string("11/10/1998"));
  auto iso = parseDob(std::string("1998-10-11"));
  // Put back before any assertion: a failed ASSERT leaves the test at once, and the tests after it
  // would run in the wrong zone.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  ASSERT_TRUE(dob && dob->isValid());
  EXPECT_EQ(dob->date(), QDate(1998, 10, 11));
  ASSERT_TRUE(iso && iso->isValid());
  EXPECT_EQ(iso->toMSecsSinceEpoch(), dob->toMSecsSinceEpoch());
}

TEST(CommonUtilsColours, StatusesAndUploadRows) {
  EXPECT_EQ(getStatusColor("NOT_APPROVED"), QColor("#BE524C"));
  EXPECT_EQ(getStatusColor("CLOSED"), QColor("#6D6D6D"));
  EXPECT_EQ(getStatusColor("INCOMPLETE"), QColor("#FFE17B"));
  EXPECT_EQ(getStatusColor("APPROVED"), QColor("#A0D49B"));
  // Full opacity is checked on its own, so a colour that has the right hue but is see-through
  // can't pass.
  EXPECT_EQ(getStatusColor("APPROVED").alpha(), 255);
  for (const char* idle : {"queued", "waitingForNetwork", "paused", "failed", "checking"}) {
    EXPECT_TRUE(isUploadRowIdle(idle)) << idle;
    EXPECT_EQ(uploadRowLabelColor(idle), QColor("#BE524C"));
  }
  EXPECT_FALSE(isUploadRowIdle("uploading"));
  EXPECT_EQ(uploadRowLabelColor("uploading"), QColor("#9061FF"));
}

TEST(CommonUtilsOther, RandomProfileImageComesFromTheSettings) {
  EXPECT_EQ(getRandomProfileImageUrl(), "");
  std::vector<std::string> urls;
  for (int i = 1; i <= 9; ++i) urls.push_back("https://assets.test/images/profile/" + std::to_string(i) + ".png");
  setProfileImageUrls(urls);
  // The pick is random, so only membership of the list is checked, over twenty draws.
  for (int i = 0; i < 20; ++i) EXPECT_NE(std::find(urls.begin(), urls.end(), getRandomProfileImageUrl()), urls.end());
  // The list outlives the test; emptying it keeps the first expectation true when the test is
  // repeated in one process.
  setProfileImageUrls({});
}

TEST(CommonUtilsOther, IpAddressIsNeverLoopback) {
  auto ip = getIpAddress();
  // A machine without a usable network may give no address, which passes. One that is given must
  // have the three dots of IPv4 and be neither loopback nor link-local (169.254).
  if (ip) {
    EXPECT_NE(ip->rfind("127.", 0), 0u);
    EXPECT_NE(ip->rfind("169.254.", 0), 0u);
    EXPECT_EQ(std::count(ip->begin(), ip->end(), '.'), 3);
  }
}

}  // namespace
