#pragma once

// ISO-8601 date and time texts. g++ 12 has no std::chrono::parse, so this is our own small
// parser: "YYYY-MM-DD" (or "YYYYMMDD"), optionally followed by "T", "t" or a blank and a time
// "HH[:MM[:SS[.fraction]]]" (or "HHMMSS"), optionally followed by "Z" or an offset "±HH[:MM]".
// A text with a zone is that instant (held in UTC); one without is a local date and time.
// Dates and times that do not exist (31 February, 25:00) are refused.

#include <optional>
#include <string>
#include <string_view>

#include <QDateTime>

namespace iso_date {

std::optional<QDateTime> parse(std::string_view text);

// The local date and time `date` `time`. A time that a clock change skips (midnight of the
// first summer-time day in some zones) moves forward to the first time that exists, instead of
// giving an invalid value.
QDateTime localDateTime(const QDate& date, const QTime& time);

// "2024-01-02T03:04:05.000Z" for a UTC value, "2024-01-02T08:34:05.000" (no zone) for a local
// one; whole milliseconds.
std::string format(const QDateTime& value);

}  // namespace iso_date
